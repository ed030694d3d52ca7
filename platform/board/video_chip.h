// The adapter's chip, for the board's own parts and for the tests that set or look at its
// registers directly. Not for a display: a display reads the screen view (screen_view.h),
// and the chip's header is not on the frontends' include path.
#pragma once
#include "platform/board/video.h"
#include "platform/chips/vga.h"

namespace vpc {

struct VideoChip {
    static Vga& of(Video& v) { return *v.vga_; }
    static const Vga& of(const Video& v) { return *v.vga_; }
};

} // namespace vpc
