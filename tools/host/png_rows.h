// A PNG decoded a row at a time, each row handed on as 8-bit RGBA, so that the whole image is
// never in memory.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "tools/host/source_reduce.h"

namespace host {

enum class PngRows {
    Done,       // every row was given to the reducer
    Failed,     // the file is damaged; `error` says how
    Interlaced, // its rows come in passes over the whole image: decode it another way
};

// `bytes` must start with the PNG signature, and its dimensions must have been checked.
PngRows decode_png_rows(std::span<const uint8_t> bytes, int factor, RgbaImage& out,
                        std::string& error);

} // namespace host
