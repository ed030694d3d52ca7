// A display that breaks the walls, for the check's own test: it reads a chip the board's
// headers expose, and reaches the board's private side by a relative path. Never compiled.
#include "platform/board/video.h"
#include "platform/chips/uart16550.h"
#include "../board/video_impl.h"
