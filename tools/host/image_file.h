// Image files opened and read with bounds: without blocking, regular files only, at most
// kMaxFileBytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// An image file open for reading, or -1 with `error` saying why: it cannot be opened, it is
// not a regular file (a FIFO, a device, a folder, a socket), it is empty or larger than
// kMaxFileBytes. `size` is its size.
int open_image_file(const std::string& path, uint64_t& size, std::string& error);

// The whole of an image file, as open_image_file allows it.
bool read_image_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

} // namespace host
