// A push button for the 80 x 25 colour text screen: a one-row face with a drop shadow one
// cell wide, drawn normal (1), focused (2) or pressed (3). The module keeps no state.
#pragma once
#include <cstdint>

#include "platform/pc.h"

namespace dos {

// One button. Positions are 1-based screen columns and rows of the face's first cell;
// colours are the 16 text colours (backgrounds 0-7). The shadow falls as on the numeric
// keypad: 1 down-left, 2 down, 3 down-right, 4 left, 6 right, 7 up-left, 8 up, 9 up-right;
// 5, or any value outside 1-9, gives none. d_b_col must be the colour of the surface around
// the button: a pressed button paints the cells it leaves with it.
struct button_info {
    char* text_string;
    int16_t x;
    int16_t y;
    int16_t f_col;
    int16_t b_col;
    int16_t d_f_col;
    int16_t d_b_col;
    int16_t direction;
};

// Draws the button in `state` with the console's colours and cursor; the caller hides the
// mouse pointer around the call. Leaves the colours at f_col on b_col and the cursor just
// after the face.
void display_button(const button_info* bi, int16_t state);

} // namespace dos
