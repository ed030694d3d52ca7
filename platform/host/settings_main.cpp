// vistrel-settings: prints the machine's table of settings, for the README (--markdown), as
// --help shows it (--text) or for a manual page (--roff). Built with the programs, not
// installed: the README's table is checked against it, and manual pages are made from it.
#include <cstdio>

#include "platform/host/settings.h"

int main(int argc, char** argv) {
    return vpc::print_settings(argc, argv, stdout, stderr);
}
