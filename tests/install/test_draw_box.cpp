// The installer's framed boxes on a fresh board: the three frames, the colours of frame and
// interior, and the boxes too small to have an inside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/install.h"
#include "platform/board/dos.h"
#include "platform/board/machine.h"
#include "platform/board/video.h"
#include "support/fresh_machine.h"

using testing_support::TempDir;
using testing_support::test_config;

namespace {

class DrawBox : public ::testing::Test {
protected:
    DrawBox() {
        for (uint16_t off = 0; off < 80 * 25 * 2; off += 2)
            dos::pokeb(0xB800, off, '.');
    }
    // Columns `left`..`right` of `row` (1-based) as bytes.
    std::string chars(int left, int right, int row) const {
        std::string s;
        for (int c = left; c <= right; ++c)
            s += static_cast<char>(m.video->cell_char(c - 1, row - 1));
        return s;
    }
    uint8_t attr(int col, int row) const { return m.video->cell_attr(col - 1, row - 1); }
    TempDir dir;
    vpc::Machine m{test_config(dir.path())};
};

struct FrameCase {
    int16_t type;
    std::string top, middle, bottom; // columns 9-14 of rows 2-4 for a box (10,2)-(13,4)
};

std::ostream& operator<<(std::ostream& os, const FrameCase& c) {
    return os << "frame type " << c.type;
}

class DrawBoxFrames : public DrawBox, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(DrawBoxFrames, FrameCharactersAndColours) {
    const FrameCase& c = GetParam();
    dos::draw_box(10, 2, 13, 4, 14, 1, 3, c.type);
    EXPECT_EQ(chars(9, 14, 1), "......");
    EXPECT_EQ(chars(9, 14, 2), c.top);
    EXPECT_EQ(chars(9, 14, 3), c.middle);
    EXPECT_EQ(chars(9, 14, 4), c.bottom);
    EXPECT_EQ(chars(9, 14, 5), "......");
    for (int col = 10; col <= 13; ++col) {
        EXPECT_EQ(attr(col, 2), 0x1E) << col;
        EXPECT_EQ(attr(col, 4), 0x1E) << col;
    }
    EXPECT_EQ(attr(10, 3), 0x1E);
    EXPECT_EQ(attr(13, 3), 0x1E);
    // The inside: blanks in the box colour on the interior's background.
    EXPECT_EQ(attr(11, 3), 0x3E);
    EXPECT_EQ(attr(12, 3), 0x3E);
    // The colours left in force are the frame's.
    EXPECT_EQ(m.dos->text_attr, 0x1E);
}

INSTANTIATE_TEST_SUITE_P(
    Types, DrawBoxFrames,
    ::testing::Values(FrameCase{1, ".\xDA\xC4\xC4\xBF.", ".\xB3  \xB3.", ".\xC0\xC4\xC4\xD9."},
                      FrameCase{2, ".\xC9\xCD\xCD\xBB.", ".\xBA  \xBA.", ".\xC8\xCD\xCD\xBC."},
                      FrameCase{3, ".\xDC\xDC\xDC\xDC.", ".\xDB  \xDB.", ".\xDB\xDC\xDC\xDB."}),
    [](const auto& param_info) { return "type_" + std::to_string(param_info.param.type); });

TEST_F(DrawBox, TwoColumnsWideHasOnlyCornersAndVerticals) {
    dos::draw_box(10, 2, 11, 5, 14, 1, 1, 1);
    EXPECT_EQ(chars(9, 12, 2), ".\xDA\xBF.");
    EXPECT_EQ(chars(9, 12, 3), ".\xB3\xB3.");
    EXPECT_EQ(chars(9, 12, 4), ".\xB3\xB3.");
    EXPECT_EQ(chars(9, 12, 5), ".\xC0\xD9.");
}

TEST_F(DrawBox, TwoRowsHighHasOnlyTopAndBottom) {
    dos::draw_box(10, 2, 14, 3, 14, 1, 1, 2);
    EXPECT_EQ(chars(9, 15, 1), ".......");
    EXPECT_EQ(chars(9, 15, 2), ".\xC9\xCD\xCD\xCD\xBB.");
    EXPECT_EQ(chars(9, 15, 3), ".\xC8\xCD\xCD\xCD\xBC.");
    EXPECT_EQ(chars(9, 15, 4), ".......");
}

} // namespace
