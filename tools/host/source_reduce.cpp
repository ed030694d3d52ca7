/*
 * Shrinks an RGBA picture by a whole factor as its rows arrive, averaging each block in linear
 * light, so only one row of block sums is held besides the result. Rows go to add_row() from the
 * top down, and take() comes last because it moves the result out. With a factor of 1 the rows are
 * copied unchanged, alpha included.
 */
#include "tools/host/source_reduce.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/host/linear_light.h"

namespace host {

int source_reduction(int width, int height) {
    // The smaller ratio wins, so a reduced side keeps at least four times its target: 9 times
    // kPictureWidth by 8 times kMaxRows gives 2.
    return std::max(1, std::min(width / (4 * kPictureWidth), height / (4 * kMaxRows)));
}

SourceReducer::SourceReducer(int width, int height, int factor)
    : width_(width), height_(height), factor_(std::max(1, factor)) {
    // Rounded up so a partial block still gets a pixel: width 10 with factor 4 gives 3.
    out_.width = (width_ + factor_ - 1) / factor_;
    out_.height = (height_ + factor_ - 1) / factor_;
    out_.rgba.reserve(static_cast<size_t>(out_.width) * out_.height * 4);
    if (factor_ > 1) sums_.assign(static_cast<size_t>(out_.width) * 3, 0.0f);
}

void SourceReducer::add_row(const uint8_t* rgba) {
    if (rows_in_ >= height_) return;
    ++rows_in_;
    if (factor_ == 1) {
        out_.rgba.insert(out_.rgba.end(), rgba, rgba + static_cast<size_t>(width_) * 4);
        return;
    }
    const std::array<float, 256>& lin = linear_table();
    const uint8_t* p = rgba;
    for (int x = 0; x < width_; ++x, p += 4) {
        float* s = &sums_[static_cast<size_t>(x / factor_) * 3];
        // Weighting by alpha blends the pixel over black.
        const float a = p[3] * (1.0f / 255);
        s[0] += lin[p[0]] * a;
        s[1] += lin[p[1]] * a;
        s[2] += lin[p[2]] * a;
    }
    if (++block_rows_ == factor_ || rows_in_ == height_) emit_block_row();
}

void SourceReducer::emit_block_row() {
    for (int bx = 0; bx < out_.width; ++bx) {
        // The last block may be narrower: with width 10 and factor 4, block 2 averages 10 - 8 = 2
        // columns.
        const int cols = std::min(width_, (bx + 1) * factor_) - bx * factor_;
        const float n = static_cast<float>(cols * block_rows_);
        for (int c = 0; c < 3; ++c) {
            const double v = std::clamp(
                static_cast<double>(sums_[static_cast<size_t>(bx) * 3 + c] / n), 0.0, 1.0);
            out_.rgba.push_back(static_cast<uint8_t>(std::lround(linear_to_srgb(v) * 255)));
        }
        out_.rgba.push_back(255);
    }
    std::fill(sums_.begin(), sums_.end(), 0.0f);
    block_rows_ = 0;
}

RgbaImage SourceReducer::take() {
    // Rows a short file did not give stay black.
    out_.rgba.resize(static_cast<size_t>(out_.width) * out_.height * 4, 0);
    return std::move(out_);
}

} // namespace host
