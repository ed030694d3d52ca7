// The built-in pictures of --demo, made by the host itself so that nothing else is needed.
#pragma once
#include <string>
#include <vector>

#include "tools/host/picture.h"

namespace host {

// The built-in pictures in the order they are served, by name.
constexpr int kDemoCount = 4;
const char* demo_name(int n);
// Built-in picture `n`, fitted and quantized as a file would be (the test card is made as a
// 256-colour picture directly).
IndexedPicture demo_picture(int n, Framing framing);

// Full-colour images that go through the same fitting and quantizing as a file.
RgbaImage demo_gradients();
RgbaImage demo_colour_wheel();
RgbaImage demo_fractal();

// A test card: a 16 × 16 grid of cells, one for each of the 256 palette entries in order
// (entry 16 × row + column), on entry 0; its palette is the 16 text colours, a 6 × 6 × 6
// colour cube and 24 greys.
IndexedPicture demo_test_card();

// Where the cell of palette entry `n` of the test card lies: its top-left pixel.
int test_card_cell_x(int n);
int test_card_cell_y(int n);

} // namespace host
