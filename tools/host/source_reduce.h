// A decoded image taken in row by row and kept reduced by a whole factor: blocks of
// factor × factor pixels averaged in linear light and laid on black. With factor 1 the rows
// are kept as they come.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/host/picture.h"

namespace host {

class SourceReducer {
public:
    SourceReducer(int width, int height, int factor);

    // The next of the image's rows, `width` pixels of 8-bit RGBA.
    void add_row(const uint8_t* rgba);
    // The image, once every row has been added.
    RgbaImage take();

private:
    void emit_block_row();

    int width_, height_, factor_;
    int rows_in_ = 0;    // rows added so far
    int block_rows_ = 0; // of the block row being summed
    std::vector<float> sums_;
    RgbaImage out_;
};

} // namespace host
