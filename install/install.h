// The installer: one text screen with a title box, the destination field and the Accept and
// Reject buttons, operated by keyboard or mouse; Accept creates the directory and runs the
// archive extractor on "vistrel.zip" with that directory as its target.
#pragma once
#include <cstdint>

#include "platform/pc.h"
#include "progs/lib/button/button.h"
#include "progs/mouse/mou.h"

namespace dos {

constexpr int NAME_BYTES = 100; // the destination buffer: 99 characters and the NUL
constexpr int LABEL_BYTES = 80; // each button's label buffer
constexpr int FIELD_COLUMN = 3; // the directory field: columns 3-78 of row 13
constexpr int FIELD_ROW = 13;
constexpr int FIELD_WIDTH = 76;

// 0 the directory field has the focus, 1 Accept, 2 Reject.
extern int16_t current_item;
extern button_info button1;
extern button_info button2;
extern char top[81];
// The name typed, ending in a backslash after every entry; main obtains and releases it.
extern char* destination;

int main();

// The screen and the focus.
void draw_box(int16_t left_x, int16_t left_y, int16_t right_x, int16_t right_y, int16_t box_color,
              int16_t frame_color, int16_t back_color, int16_t frame_type);
void draw_screen();
void next_item();
void last_item();

// The flow.
void input_directory(char* destination);
[[noreturn]] void copy_files(char* destination);
void pause(float len);
[[noreturn]] void quit(int16_t error);

} // namespace dos
