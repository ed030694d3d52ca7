// The mouse driver's input side is the board's (platform/board/mouse_input.h); the frontends
// feed it.
#pragma once
#include "platform/board/mouse_input.h"
