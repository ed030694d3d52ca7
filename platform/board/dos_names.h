// DOS names on the host file system: the mapping of the machine's DOS, and of the host
// programs it starts, which map the DOS names of their command tail themselves.
#pragma once
#include <string>

namespace vpc {

// The host path of `dos_name`, with drive C: behind the host folder `drive_c` and `cwd` the
// DOS current directory on C: (from its root). A drive letter other than C: gives an empty
// path. Backslashes and slashes both separate; each existing component is found whatever its
// case (a new one keeps the case given); ".." never climbs above the drive.
std::string dos_to_host_path(const std::string& drive_c, const std::string& cwd,
                             const std::string& dos_name);

} // namespace vpc
