// The button widget on a fresh board: the shadow of each direction, the blanks a pressed
// button leaves, the faces of the three states, the colours and cursor it leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/board/dos.h"
#include "platform/board/machine.h"
#include "platform/board/video.h"
#include "progs/lib/button/button.h"
#include "support/fresh_machine.h"

using testing_support::TempDir;
using testing_support::test_config;

namespace {

// The button of the table: label "Ok" (a face of 6 cells) at column 5, row 3, light red on
// blue, its shadow light grey on black.
constexpr int16_t kX = 5, kY = 3;
constexpr uint8_t kFaceAttr = 0x1C, kShadowAttr = 0x07;
// The picture: columns 3-12 of rows 1-5.
constexpr int kLeft = 3, kTop = 1, kWidth = 10, kHeight = 5;
constexpr uint8_t kFiller = '.', kFillerAttr = 0x02;

class ButtonTest : public ::testing::Test {
protected:
    ButtonTest() {
        // A surface the button's blanks stand out on.
        for (uint16_t off = 0; off < 80 * 25 * 2; off += 2) {
            dos::pokeb(0xB800, off, kFiller);
            dos::pokeb(0xB800, static_cast<uint16_t>(off + 1), kFillerAttr);
        }
    }
    dos::button_info button(int16_t direction, const char* label = "Ok") {
        label_ = label;
        return {label_.data(), kX, kY, 12, 1, 7, 0, direction};
    }
    // One character a cell: '.' untouched, 'F' face, 'l' lower half block, 'u' upper half
    // block, 'b' full block, '_' blank in the shadow's colours, '?' anything else.
    std::vector<std::string> picture() const {
        std::vector<std::string> rows;
        for (int r = 0; r < kHeight; ++r) {
            std::string s;
            for (int c = 0; c < kWidth; ++c) {
                const unsigned col = kLeft - 1 + c, row = kTop - 1 + r;
                const uint8_t ch = m.video->cell_char(col, row);
                const uint8_t at = m.video->cell_attr(col, row);
                char k = '?';
                if (ch == kFiller && at == kFillerAttr)
                    k = '.';
                else if (at == kFaceAttr)
                    k = 'F';
                else if (at == kShadowAttr)
                    k = ch == 0xDC   ? 'l'
                        : ch == 0xDF ? 'u'
                        : ch == 0xDB ? 'b'
                        : ch == ' '  ? '_'
                                     : '?';
                s += k;
            }
            rows.push_back(s);
        }
        return rows;
    }
    std::string face_text(int col, int row, int n) const {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += static_cast<char>(m.video->cell_char(col - 1 + i, row - 1));
        return s;
    }
    TempDir dir;
    vpc::Machine m{test_config(dir.path())};
    std::string label_;
};

struct ShadowCase {
    int16_t direction;
    std::vector<std::string> shown;   // states 1 and 2
    std::vector<std::string> pressed; // state 3 drawn over state 2
    int face_col, face_row;           // where the pressed face stands
};

std::ostream& operator<<(std::ostream& os, const ShadowCase& c) {
    return os << "direction " << c.direction;
}

const ShadowCase kShadows[] = {
    {1,
     {"..........", "..........", ".lFFFFFF..", ".uuuuuu...", ".........."},
     {"..........", "..........", ".FFFFFF_..", ".______...", ".........."},
     4,
     3},
    {2,
     {"..........", "..........", "..FFFFFF..", "..uuuuuu..", ".........."},
     {"..........", "..........", "..______..", "..FFFFFF..", ".........."},
     5,
     4},
    {3,
     {"..........", "..........", "..FFFFFFl.", "...uuuuuu.", ".........."},
     {"..........", "..........", ".._FFFFFF.", "...______.", ".........."},
     6,
     3},
    {4,
     {"..........", "..........", ".bFFFFFF..", "..........", ".........."},
     {"..........", "..........", ".FFFFFF_..", "..........", ".........."},
     4,
     3},
    {5,
     {"..........", "..........", "..FFFFFF..", "..........", ".........."},
     {"..........", "..........", "..FFFFFF..", "..........", ".........."},
     5,
     3},
    {6,
     {"..........", "..........", "..FFFFFFb.", "..........", ".........."},
     {"..........", "..........", ".._FFFFFF.", "..........", ".........."},
     6,
     3},
    {7,
     {"..........", ".llllll...", ".uFFFFFF..", "..........", ".........."},
     {"..........", ".______...", ".FFFFFF_..", "..........", ".........."},
     4,
     3},
    {8,
     {"..........", "..llllll..", "..FFFFFF..", "..........", ".........."},
     {"..........", "..FFFFFF..", "..______..", "..........", ".........."},
     5,
     2},
    {9,
     {"..........", "...llllll.", "..FFFFFFu.", "..........", ".........."},
     {"..........", "...______.", ".._FFFFFF.", "..........", ".........."},
     6,
     3},
    // Outside 1-9: no shadow, as 5.
    {0,
     {"..........", "..........", "..FFFFFF..", "..........", ".........."},
     {"..........", "..........", "..FFFFFF..", "..........", ".........."},
     5,
     3},
    {10,
     {"..........", "..........", "..FFFFFF..", "..........", ".........."},
     {"..........", "..........", "..FFFFFF..", "..........", ".........."},
     5,
     3},
};

class ButtonShadow : public ButtonTest, public ::testing::WithParamInterface<ShadowCase> {};

TEST_P(ButtonShadow, ShadowAndPressedBlanks) {
    const ShadowCase& c = GetParam();
    const dos::button_info b = button(c.direction);
    dos::display_button(&b, 1);
    EXPECT_EQ(picture(), c.shown) << "state 1";
    EXPECT_EQ(face_text(kX, kY, 6), "  Ok  ");
    dos::display_button(&b, 2);
    EXPECT_EQ(picture(), c.shown) << "state 2";
    EXPECT_EQ(face_text(kX, kY, 6), "> Ok <");
    dos::display_button(&b, 3);
    EXPECT_EQ(picture(), c.pressed) << "state 3";
    EXPECT_EQ(face_text(c.face_col, c.face_row, 6), "> Ok <");
    // The cursor stands just after the face, the colours are the face's.
    EXPECT_EQ(dos::wherex(), c.face_col + 6);
    EXPECT_EQ(dos::wherey(), c.face_row);
    EXPECT_EQ(m.dos->text_attr, kFaceAttr);
    // Back from pressed to focused: exactly as a button drawn focused only.
    dos::display_button(&b, 2);
    EXPECT_EQ(picture(), c.shown) << "state 2 after 3";
    EXPECT_EQ(face_text(kX, kY, 6), "> Ok <");
}

INSTANTIATE_TEST_SUITE_P(Directions, ButtonShadow, ::testing::ValuesIn(kShadows),
                         [](const auto& param_info) {
                             return "direction_" + std::to_string(param_info.param.direction);
                         });

TEST_F(ButtonTest, EmptyLabelGivesAFaceOfFourCells) {
    const dos::button_info b = button(5, "");
    dos::display_button(&b, 1);
    EXPECT_EQ(face_text(kX, kY, 5), "    .");
    dos::display_button(&b, 2);
    EXPECT_EQ(face_text(kX, kY, 5), ">  <.");
}

TEST_F(ButtonTest, AcceptAsTheInstallerDrawsIt) {
    std::string label = "Accept";
    const dos::button_info b{label.data(), 25, 17, 12, 1, 7, 0, 1};
    dos::display_button(&b, 1);
    EXPECT_EQ(face_text(25, 17, 10), "  Accept  ");
    EXPECT_EQ(m.video->cell_char(23, 16), 0xDC);
    for (unsigned col = 23; col <= 32; ++col) {
        EXPECT_EQ(m.video->cell_char(col, 17), 0xDF) << col;
        EXPECT_EQ(m.video->cell_attr(col, 17), kShadowAttr) << col;
    }
    EXPECT_EQ(m.video->cell_char(33, 17), kFiller);
    dos::display_button(&b, 3);
    EXPECT_EQ(face_text(24, 17, 10), "> Accept <");
    EXPECT_EQ(m.video->cell_char(33, 16), ' ');
    EXPECT_EQ(m.video->cell_attr(33, 16), kShadowAttr);
}

} // namespace
