// The BIOS services the machine installs in its vectors besides video (video_bios.cpp).
#pragma once

namespace vpc {

// Int 16h: read a key (waiting), test for one, the shift flags.
void keyboard_bios();
// Int 1Ah: the tick count since midnight.
void timer_bios();

} // namespace vpc
