// Pictures read back out of what a program wrote to its terminal: sixel images and images of
// the kitty graphics protocol, decoded into pixels, with where the cursor put them.
#pragma once
#include <string>
#include <vector>

#include "x_server.h"

namespace e2e {

struct DecodedImage {
    enum Kind { None, Sixel, Kitty } kind = None;
    unsigned w = 0, h = 0;
    std::vector<Rgb> px;
    std::vector<bool> set;  // sixel: which pixels the image drew
    int row = -1, col = -1; // 1-based cell of the last cursor move before it
};

// The last complete image in `out` (sixel or kitty), decoded; kind None when there is none.
DecodedImage last_image(const std::string& out);

} // namespace e2e
