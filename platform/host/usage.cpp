#include "platform/host/usage.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/host/line_backend.h"
#include "platform/host/settings.h"

namespace vpc {

namespace {

// Where the descriptions of the settings begin, and the width the text keeps to.
constexpr int kColumn = 23;
constexpr int kWidth = 92;

// The keys the displays take for themselves; every other key goes to the program.
const char kDisplayKeys[] =
    R"(Keys of the displays (all others go to the program):
  the window           Alt+Enter full screen; Ctrl+Alt+S a screenshot PNG in the current
                       folder; closing the window ends the program (exit code 143)
  the terminal         Ctrl-] then q quit, s screenshot, b Ctrl-Break, ? the list,
                       Ctrl-] sends Ctrl-]; Ctrl-Z suspends, as in a shell
)";

// A path as a shell takes it: in single quotes where it holds anything but the plain
// characters of a file name.
std::string shell_word(const std::string& s) {
    if (s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./+"
                            "@%:,") == std::string::npos)
        return s;
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The picture host where this program's build or installation puts it: beside the program
// (the distribution's folder), or in the build tree's tools/host. Empty when neither holds it.
std::string host_beside(const std::filesystem::path& self) {
    std::error_code ec;
    for (const char* rel : {"vistrel-host", "../tools/host/vistrel-host"}) {
        const std::filesystem::path p = self.parent_path() / rel;
        if (::access(p.c_str(), X_OK) == 0)
            return std::filesystem::weakly_canonical(p, ec).string();
    }
    return {};
}

// The first run, with the paths of this program and of its picture host as they are on this
// machine, so that the lines work as printed, from any folder.
std::string first_run(const ProgramUsage& usage) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string host = ec ? std::string() : host_beside(self);
    std::string s = "A first run";
    if (host.empty()) {
        s += std::string(", with the picture host vistrel-host on the PATH (it was not found "
                         "beside ") +
             (ec ? usage.name : self.c_str()) + "):\n";
        s += "  printf '3F8\\n4\\n19200\\n0\\n' > vistrel.cfg\n  PC_COM1='exec:vistrel-host "
             "--demo' " +
             (ec ? std::string(usage.name) : shell_word(self.string())) + "\n";
        return s;
    }
    s += ", in an empty folder, with the picture host built beside the program:\n";
    s += "  printf '3F8\\n4\\n19200\\n0\\n' > vistrel.cfg\n";
    // The exec: line is split at blanks; a host path with blanks is left to the PATH.
    const std::string line = host.find(' ') == std::string::npos
                                 ? "exec:" + host + " --demo"
                                 : std::string("exec:vistrel-host --demo");
    s += "  PC_COM1=" + shell_word(line) + " " + shell_word(self.string()) + "\n";
    return s;
}

} // namespace

int answer_usage_request(int argc, char** argv, const ProgramUsage& usage) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", usage.name, VISTREL_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            const std::string environment =
                "The machine is set up from the environment:\n" + settings_text(kColumn, kWidth) +
                "\nThe lines behind PC_COM1 ... PC_COM4:\n" + line_usage_text(2);
            std::printf("Usage: %s [--help | --version]\n\n%s\n\n%s\n%s\n%s\n\n%s\n"
                        "More in the README: the configuration file, the lines, the monitor.\n",
                        usage.name, usage.what, environment.c_str(), kDisplayKeys, usage.exit_codes,
                        usage.example
                            ? (std::string("A first run:\n  ") + usage.example + "\n").c_str()
                            : first_run(usage).c_str());
            return 0;
        }
    }
    if (argc > 1) {
        // The program would start without a word about them: a misspelt --help, a file name
        // given as if it were read.
        std::fprintf(stderr,
                     "%s: '%s' is not an option: %s takes no arguments, only --help and "
                     "--version (its settings are PC_ variables of the environment; %s --help "
                     "lists them)\n",
                     usage.name, argv[1], usage.name, usage.name);
        return 2;
    }
    return kRunTheProgram;
}

} // namespace vpc
