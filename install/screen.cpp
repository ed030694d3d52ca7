// The installer's screen: the framed title, the box with the directory field, the two
// buttons, and the keyboard focus among the field and the buttons.
#include <cstring>

#include "install/install.h"

namespace dos {

int16_t current_item = 1;
button_info button1;
button_info button2;
char top[81];

namespace {

struct frame_chars {
    char upper_left, upper_right, lower_left, lower_right, horizontal, vertical;
};

constexpr frame_chars FRAMES[3] = {
    {'\xDA', '\xBF', '\xC0', '\xD9', '\xC4', '\xB3'}, // single line
    {'\xC9', '\xBB', '\xC8', '\xBC', '\xCD', '\xBA'}, // double line
    {'\xDC', '\xDC', '\xDB', '\xDB', '\xDC', '\xDB'}, // solid
};

void put(int col, int row, char ch) {
    gotoxy(col, row);
    cprintf("%c", ch);
}

// The focus as the field markers and the looks of the buttons show it.
void show_focus() {
    const bool field = current_item == 0;
    put(2, FIELD_ROW, field ? '>' : ' ');
    put(79, FIELD_ROW, field ? '<' : ' ');
    display_button(&button1, current_item == 1 ? 2 : 1);
    display_button(&button2, current_item == 2 ? 2 : 1);
}

void set_button(button_info& b, int16_t x, const char* label) {
    std::strcpy(b.text_string, label);
    b.x = x;
    b.y = 17;
    b.f_col = 12;
    b.b_col = 1;
    b.d_f_col = 7;
    b.d_b_col = 0;
    b.direction = 1;
}

} // namespace

// Every character is placed on its own; the interior blanks keep box_color as their text
// colour. A frame type other than 1, 2 or 3 draws the single line.
void draw_box(int16_t left_x, int16_t left_y, int16_t right_x, int16_t right_y, int16_t box_color,
              int16_t frame_color, int16_t back_color, int16_t frame_type) {
    MOUHIDE();
    const frame_chars& f = FRAMES[frame_type >= 1 && frame_type <= 3 ? frame_type - 1 : 0];
    textcolor(box_color);
    textbackground(frame_color);
    put(left_x, left_y, f.upper_left);
    for (int x = left_x + 1; x < right_x; ++x)
        put(x, left_y, f.horizontal);
    put(right_x, left_y, f.upper_right);
    for (int y = left_y + 1; y < right_y; ++y) {
        textbackground(frame_color);
        put(left_x, y, f.vertical);
        textbackground(back_color);
        for (int x = left_x + 1; x < right_x; ++x)
            put(x, y, ' ');
        textbackground(frame_color);
        put(right_x, y, f.vertical);
    }
    textbackground(frame_color);
    put(left_x, right_y, f.lower_left);
    for (int x = left_x + 1; x < right_x; ++x)
        put(x, right_y, f.horizontal);
    put(right_x, right_y, f.lower_right);
    MOUSHOW();
}

// Run once at start with the pointer hidden. Accept has the focus: it is drawn focused and
// no field markers are written.
void draw_screen() {
    textbackground(0);
    clrscr();

    std::strcpy(top, "Halvorn Technologies: ");
    std::strcat(top, "Vistrel");
    std::strcat(top, " Installation");
    const auto h = static_cast<int16_t>((std::strlen(top) + 1) / 2);
    draw_box(static_cast<int16_t>(39 - h), 6, static_cast<int16_t>(41 + h), 8, 14, 1, 1, 1);
    textcolor(12);
    gotoxy(41 - h, 7);
    cprintf("%s", top);

    draw_box(1, 11, 80, 14, 14, 1, 1, 1);
    textcolor(15);
    gotoxy(FIELD_COLUMN, 12);
    cprintf("Instalation Directory: ");
    textcolor(7);
    gotoxy(FIELD_COLUMN, FIELD_ROW);
    for (int i = 0; i < FIELD_WIDTH; ++i)
        cprintf("%c", 0xB0);

    set_button(button1, 25, "Accept");
    set_button(button2, 45, "Reject");
    display_button(&button1, 2);
    display_button(&button2, 1);
}

void next_item() {
    MOUHIDE();
    current_item = static_cast<int16_t>((current_item + 1) % 3);
    show_focus();
    MOUSHOW();
}

void last_item() {
    MOUHIDE();
    current_item = static_cast<int16_t>(current_item - 1);
    if (current_item == -1) current_item = 2;
    show_focus();
    MOUSHOW();
}

} // namespace dos
