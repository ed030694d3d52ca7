// Where each member of a zip archive lies in the file, read from the archive's central
// directory and from the local header each entry points at. libzip does not tell these
// offsets, and the check against archives that make many members out of one stored stream
// needs them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace unzip {

struct member_extent {
    std::string name;         // the raw bytes the directory holds, NULs and all
    uint64_t header_offset;   // where the member's local header begins
    uint64_t data_end;        // one past the end of its compressed data
    uint64_t compressed_size; // as the directory declares them
    uint64_t size;
};

// The members in directory order, the order in which libzip numbers them. False, with `why`
// set, when the directory or a local header cannot be read or points outside the file.
bool read_layout(const std::string& path, std::vector<member_extent>& out, std::string& why);

} // namespace unzip
