// Writes an RGB picture (8 bits a component, row after row) as a PNG file.
#pragma once
#include <cstdint>
#include <string>

namespace vpc {

bool write_png(const std::string& path, const uint8_t* rgb, unsigned width, unsigned height,
               std::string& error);

// The name a display's screenshot takes in the current directory: screenshot-DATE-TIME.png,
// in local time.
std::string screenshot_name();

} // namespace vpc
