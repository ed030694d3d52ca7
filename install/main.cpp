// The installer as a host program: the machine boots from the environment and runs it.
#include "install/install.h"
#include "platform/host/installed_paths.h"
#include "platform/host/run.h"

int main() {
    // Installed, the extractor and its archive are found where the package put them.
    vpc::put_installed_helpers_on_path();
    // The installer's last words stay readable in a window until it is closed.
    return vpc::run_program(dos::main, true);
}
