// The pictures the quality benchmark converts, made by code so that every run sees the same:
// each a kind of picture people show, with what makes that kind hard for 256 colours.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace quality {

struct Scene {
    std::string name;
    int w = 0, h = 0;
    std::vector<uint8_t> rgb; // w × h × 3, sRGB
};

// A landscape photograph (smooth sky, textured hills, fine branches), a face of skin tones
// on a soft background, a line drawing on paper, a logo of flat colours and a night scene of
// dark gradients with a few lights.
std::vector<Scene> make_scenes();

} // namespace quality
