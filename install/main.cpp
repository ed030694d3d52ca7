// The installer as a host program: the machine boots from the environment and runs it.
#include <cstring>

#include "install/install.h"
#include "platform/host/installed_paths.h"
#include "platform/host/run.h"
#include "platform/host/usage.h"

int main(int argc, char** argv) {
    // Named as it was started: `install` in the distribution folder, `vistrel-install` where
    // the package put it.
    const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    const char* name = slash ? slash + 1 : argc > 0 ? argv[0] : "install";
    const vpc::ProgramUsage usage = {
        name,
        R"(The installer of the vistrel terminal, a DOS program of its time on a small virtual PC.
It shows one screen: a field for the destination directory and the buttons Accept and
Reject (Tab, Enter, the letters A and R, or the mouse). Accept makes the directory on
drive C: (the current directory) and unpacks "vistrel.zip" into it with PKUNZIP.EXE,
both found in the current directory, or where the package installed them. It takes no
other arguments.)",
        R"(Exit codes: 0 installed or rejected, 1 the directory could not be made or the files
could not be unpacked (the screen says which), 70 when the machine itself cannot start.)",
        "vistrel-install   (then c:\\vistrel, Enter, Enter: the terminal in ./vistrel)",
    };
    const int answered = vpc::answer_usage_request(argc, argv, usage);
    if (answered != vpc::kRunTheProgram) return answered;
    // Installed, the extractor and its archive are found where the package put them.
    vpc::put_installed_helpers_on_path();
    // The installer's last words stay readable in a window until it is closed.
    return vpc::run_program(dos::main, true);
}
