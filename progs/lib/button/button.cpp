// The push button: a face of the label framed by blanks or by ">" and "<", and a shadow of
// half and full blocks. A pressed button moves one cell into its shadow, and the cells it
// leaves are blanked in the surface's colour.
#include "progs/lib/button/button.h"

#include <cstring>

namespace dos {

namespace {

constexpr char LOWER_HALF = static_cast<char>(0xDC);
constexpr char UPPER_HALF = static_cast<char>(0xDF);
constexpr char FULL_BLOCK = static_cast<char>(0xDB);
constexpr char BLANK = ' ';

void cell(int col, int row, char ch) {
    gotoxy(col, row);
    cprintf("%c", ch);
}

// A run of n cells going right from (col, row), after one cursor placement.
void run(int col, int row, int n, char ch) {
    gotoxy(col, row);
    for (int i = 0; i < n; ++i)
        cprintf("%c", ch);
}

} // namespace

void display_button(const button_info* bi, int16_t state) {
    const int n = static_cast<int>(std::strlen(bi->text_string)) + 4;
    int direction = bi->direction;
    if (direction < 1 || direction > 9) direction = 5;

    int px = bi->x;
    int py = bi->y;
    if (state == 3) {
        // Toward the shadow; a diagonal shadow moves the face sideways only.
        if (direction == 1 || direction == 4 || direction == 7) px = bi->x - 1;
        if (direction == 3 || direction == 6 || direction == 9) px = bi->x + 1;
        if (direction == 2) py = bi->y + 1;
        if (direction == 8) py = bi->y - 1;
    }

    textcolor(bi->d_f_col);
    textbackground(bi->d_b_col);
    if (state != 3) {
        switch (direction) {
        case 1:
            cell(px - 1, py, LOWER_HALF);
            run(px - 1, py + 1, n, UPPER_HALF);
            break;
        case 2:
            run(px, py + 1, n, UPPER_HALF);
            break;
        case 3:
            cell(px + n, py, LOWER_HALF);
            run(px + 1, py + 1, n, UPPER_HALF);
            break;
        case 4:
            cell(px - 1, py, FULL_BLOCK);
            break;
        case 6:
            cell(px + n, py, FULL_BLOCK);
            break;
        case 7:
            cell(px - 1, py, UPPER_HALF);
            run(px - 1, py - 1, n, LOWER_HALF);
            break;
        case 8:
            run(px, py - 1, n, LOWER_HALF);
            break;
        case 9:
            cell(px + n, py, UPPER_HALF);
            run(px + 1, py - 1, n, LOWER_HALF);
            break;
        default:
            break;
        }
    } else {
        // Exactly the cells the shadow and face of states 1 and 2 held that the moved face
        // does not cover.
        switch (direction) {
        case 1:
            cell(px + n, py, BLANK);
            run(px, py + 1, n, BLANK);
            break;
        case 2:
            run(px, py - 1, n, BLANK);
            break;
        case 3:
            cell(px - 1, py, BLANK);
            run(px, py + 1, n, BLANK);
            break;
        case 4:
            cell(px + n, py, BLANK);
            break;
        case 6:
            cell(px - 1, py, BLANK);
            break;
        case 7:
            cell(px + n, py, BLANK);
            run(px, py - 1, n, BLANK);
            break;
        case 8:
            run(px, py + 1, n, BLANK);
            break;
        case 9:
            cell(px - 1, py, BLANK);
            run(px, py - 1, n, BLANK);
            break;
        default:
            break;
        }
    }

    gotoxy(px, py);
    textcolor(bi->f_col);
    textbackground(bi->b_col);
    if (state == 1)
        cprintf("  %s  ", bi->text_string);
    else
        cprintf("> %s <", bi->text_string);
}

} // namespace dos
