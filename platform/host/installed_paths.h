// Where an installed program finds what was installed with it: the folders under the prefix
// it was installed to, found at run time from the program's own path (/proc/self/exe), so that
// no folder of the build is written into the programs and a package can be installed under
// any prefix. In the build tree none of them is there and the programs go on as they do there.
#pragma once
#include <string>

namespace vpc {

// The folder `relative` to the one that holds the running program ("../share/vistrel/fonts"
// from <prefix>/bin), made absolute; empty when there is no such folder.
std::string folder_beside_program(const std::string& relative);

// The console fonts installed with the programs (<prefix>/share/vistrel/fonts), or empty.
std::string installed_font_dir();

// The installed programs' own helpers (<prefix>/libexec/vistrel: the extractor PKUNZIP.EXE and
// the archive it unpacks) put first on PATH, where DOS looks for a program to start; nothing
// when they are not installed.
void put_installed_helpers_on_path();

} // namespace vpc
