// The mouse library on a fresh board with the resident driver: set-up on each adapter, the
// event queue and its full-queue tone, the hide counter, the conditional hide, the freeze and
// the attribute cursor. Pointer changes come in as the host's, through the driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/board/machine.h"
#include "platform/board/mouse_driver.h"
#include "platform/board/video.h"
#include "progs/mouse/mou.h"
#include "progs/mouse/mou_private.h"
#include "support/fresh_machine.h"
#include "support/named_case.h"

using testing_support::TempDir;
using testing_support::test_config;
namespace mp = dos::mou_private;

namespace {

constexpr int kLeft = 0, kRight = 1;

vpc::MachineConfig config(const std::string& drive, bool mouse = true,
                          vpc::VideoKind video = vpc::VideoKind::Vga, bool desqview = false) {
    vpc::MachineConfig cfg = test_config(drive);
    cfg.mouse = mouse;
    cfg.video = video;
    cfg.desqview = desqview;
    return cfg;
}

// The attribute cursor's tests run on the MCGA: a colour text screen of 16-line characters
// like the VGA's, without the EGA and VGA character generator the arrow pointer needs.
class MouTest : public ::testing::Test {
protected:
    explicit MouTest(bool mouse = true) : m(config(dir.path(), mouse, vpc::VideoKind::Mcga)) {
        mp::reset();
    }
    ~MouTest() override { mp::reset(); }

    // Safe points until the driver has handed every change to the event routine.
    void deliver() {
        for (int i = 0; i < 100 && m.mouse && !m.mouse->settled(); ++i)
            dos::inp(0x80);
    }
    // The pointer onto the middle of cell (col, row).
    void point_at(int col, int row) {
        m.mouse->move(col * 8 + 4, row * 16 + 8);
        deliver();
    }
    void click(int which = kLeft) {
        m.mouse->button(which, true);
        deliver();
        m.mouse->button(which, false);
        deliver();
    }
    uint8_t attr(int col, int row) const {
        return m.video->cell_attr(static_cast<unsigned>(col), static_cast<unsigned>(row));
    }
    void set_attr(int col, int row, uint8_t a) {
        dos::pokeb(0xB800, static_cast<uint16_t>((row * 80 + col) * 2 + 1), a);
    }
    std::vector<vpc::MachineEvent> tones() {
        std::vector<vpc::MachineEvent> out;
        for (const auto& e : m.take_events())
            if (e.kind == vpc::MachineEvent::Tone) out.push_back(e);
        return out;
    }

    TempDir dir;
    vpc::Machine m;
};

class MouNoDriver : public MouTest {
protected:
    MouNoDriver() : MouTest(false) {}
};

TEST_F(MouNoDriver, EveryEntryPointDoesNothing) {
    dos::MOUINIT();
    EXPECT_EQ(dos::mouseinstalled, 0);
    EXPECT_EQ(dos::MOUCHECK(), 0);
    dos::minforectype rec{0x1234, 7, 8, 9};
    dos::MOUGET(&rec);
    dos::MOUPREVIEW(&rec);
    EXPECT_EQ(rec.buttonstat, 0x1234);
    EXPECT_EQ(rec.cx, 7);
    dos::MOUHIDE();
    dos::MOUHIDE();
    dos::MOUSHOW();
    EXPECT_EQ(dos::mousehidden, 0);
    dos::MOUCONDITIONALHIDE(0, 0, 79, 24);
    EXPECT_EQ(mp::conditionalhidemouse, 0);
    EXPECT_EQ(dos::MOUBUTTONSTATUS(), 0);
    dos::MOUDEINIT();
    EXPECT_EQ(attr(0, 0), 0x07) << "no cursor is ever drawn";
}

// The screen geometry MOUINIT reads from the BIOS, and the ranges it gives the driver.
struct GeometryCase {
    vpc::VideoKind video;
    uint16_t vseg, mrows, mcols, points;
    int16_t maxx, maxy;
    uint16_t egavga; // 1: the arrow pointer on the EGA's and VGA's colour text screens
};

std::ostream& operator<<(std::ostream& os, const GeometryCase& c) {
    return os << vpc::video_kind_name(c.video);
}

class MouGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(MouGeometry, InitReadsTheScreenAndSetsTheRanges) {
    const GeometryCase& c = GetParam();
    TempDir dir;
    vpc::Machine m(config(dir.path(), true, c.video));
    mp::reset();
    dos::MOUINIT();
    EXPECT_EQ(dos::mouseinstalled, 0xFFFF);
    EXPECT_EQ(mp::vseg, c.vseg);
    EXPECT_EQ(mp::mrows, c.mrows);
    EXPECT_EQ(mp::mcols, c.mcols);
    EXPECT_EQ(mp::points, c.points);
    EXPECT_EQ(mp::maxx, c.maxx);
    EXPECT_EQ(mp::maxy, c.maxy);
    EXPECT_EQ(mp::egavga, c.egavga);
    EXPECT_EQ(mp::desqview, 0);
    EXPECT_EQ(dos::mousex, 0);
    EXPECT_EQ(dos::mousey, 0);
    EXPECT_EQ(mp::mousefreeze, 0);
    // The driver holds the pointer within the ranges: the far corner is the last cell.
    m.mouse->move(10000, 10000);
    for (int i = 0; i < 10; ++i)
        dos::inp(0x80);
    EXPECT_EQ(dos::mousex, c.mcols - 1);
    EXPECT_EQ(dos::mousey, c.mrows - 1);
    mp::reset();
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, MouGeometry,
    ::testing::Values(GeometryCase{vpc::VideoKind::Vga, 0xB800, 25, 80, 16, 639, 399, 1},
                      GeometryCase{vpc::VideoKind::Ega, 0xB800, 25, 80, 14, 639, 349, 1},
                      GeometryCase{vpc::VideoKind::Mcga, 0xB800, 25, 80, 16, 639, 399, 0},
                      // No row count in the data area: 25 rows of 8 lines are taken.
                      GeometryCase{vpc::VideoKind::Cga, 0xB800, 25, 80, 8, 639, 199, 0},
                      GeometryCase{vpc::VideoKind::Mda, 0xB000, 25, 80, 8, 639, 199, 0}),
    [](const auto& param_info) {
        return std::string(vpc::video_kind_name(param_info.param.video));
    });

TEST(MouDesqview, ProbeAnsweredSetsTheFlag) {
    TempDir dir;
    vpc::Machine m(config(dir.path(), true, vpc::VideoKind::Vga, true));
    mp::reset();
    dos::MOUINIT();
    EXPECT_EQ(mp::desqview, 1);
    EXPECT_EQ(mp::egavga, 0);
    mp::reset();
}

TEST_F(MouTest, NothingIsDrawnUntilTheFirstMovementOrShow) {
    dos::MOUINIT();
    EXPECT_EQ(mp::saved, 0);
    EXPECT_EQ(attr(0, 0), 0x07);
    dos::MOUHIDE();
    dos::MOUSHOW();
    EXPECT_EQ(attr(0, 0), 0x70) << "a hide and show before any movement draws at 0, 0";
    EXPECT_EQ(mp::saved, 1);
}

TEST_F(MouTest, ClicksQueuePressAndReleaseMovementAloneNothing) {
    dos::MOUINIT();
    point_at(30, 10);
    EXPECT_EQ(dos::mousex, 30);
    EXPECT_EQ(dos::mousey, 10);
    EXPECT_EQ(dos::MOUCHECK(), 0) << "a movement alone queues nothing";
    dos::pokeb(0x40, 0x17, 0x05); // right Shift and Ctrl held
    click(kLeft);
    point_at(31, 11);
    click(kRight);
    // A movement and a press together: one event, without the movement bit.
    m.mouse->move(5 * 8, 2 * 16);
    m.mouse->button(kLeft, true);
    deliver();
    struct Want {
        uint16_t buttonstat;
        int16_t cx, cy;
    } want[] = {{2, 30, 10}, {4, 30, 10}, {8, 31, 11}, {16, 31, 11}, {2, 5, 2}};
    for (const auto& w : want) {
        ASSERT_EQ(dos::MOUCHECK(), 1);
        dos::minforectype rec{};
        dos::MOUPREVIEW(&rec);
        EXPECT_EQ(rec.buttonstat, w.buttonstat) << "preview";
        rec = {};
        dos::MOUGET(&rec);
        EXPECT_EQ(rec.buttonstat, w.buttonstat);
        EXPECT_EQ(rec.cx, w.cx) << w.buttonstat;
        EXPECT_EQ(rec.cy, w.cy) << w.buttonstat;
        EXPECT_EQ(rec.shiftstate, 0x05);
    }
    EXPECT_EQ(dos::MOUCHECK(), 0);
}

TEST_F(MouTest, EmptyQueueGivesTheCurrentCellAndNullDropsTheOldest) {
    dos::MOUINIT();
    point_at(12, 7);
    dos::pokeb(0x40, 0x17, 0x40);
    dos::minforectype rec{99, 99, 99, 99};
    dos::MOUGET(&rec);
    EXPECT_EQ(rec.buttonstat, 0);
    EXPECT_EQ(rec.cx, 12);
    EXPECT_EQ(rec.cy, 7);
    EXPECT_EQ(rec.shiftstate, 0x40);
    EXPECT_EQ(dos::MOUCHECK(), 0);
    click(kLeft);
    dos::MOUGET(nullptr); // the press is dropped
    dos::MOUGET(&rec);
    EXPECT_EQ(rec.buttonstat, 4);
    EXPECT_EQ(dos::MOUCHECK(), 0);
}

// With 15 events pending the 16th is dropped with a 1760 Hz tone of 10 ms; the 15 stay in
// order, and once one is taken the next event finds room again.
TEST_F(MouTest, FullQueueDropsTheSixteenthWithATone) {
    dos::MOUINIT();
    tones();
    for (int i = 0; i < 8; ++i) {
        point_at(i, i);
        click(i % 2 ? kRight : kLeft);
    }
    const auto t = tones();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].hz, 1760u);
    EXPECT_EQ(t[0].ms, 10u);
    for (int n = 0; n < 15; ++n) {
        dos::minforectype rec{};
        ASSERT_EQ(dos::MOUCHECK(), 1) << n;
        dos::MOUGET(&rec);
        const int pair = n / 2;
        const uint16_t press = pair % 2 ? 8 : 2;
        EXPECT_EQ(rec.buttonstat, n % 2 ? press * 2 : press) << "event " << n;
        EXPECT_EQ(rec.cx, pair) << "event " << n;
        if (n == 0) {
            click(kLeft); // room for one: the press goes in, the release is dropped
            EXPECT_EQ(tones().size(), 1u);
        }
    }
    dos::minforectype rec{};
    dos::MOUGET(&rec);
    EXPECT_EQ(rec.buttonstat, 2) << "the press queued after the first was taken";
    EXPECT_EQ(rec.cx, 7);
    EXPECT_EQ(dos::MOUCHECK(), 0);
}

TEST_F(MouTest, HideCounterNestsAndTheCursorFollowsThePointer) {
    dos::MOUINIT();
    point_at(10, 3);
    EXPECT_EQ(attr(10, 3), 0x70);
    point_at(11, 3);
    EXPECT_EQ(attr(10, 3), 0x07) << "erased where it was";
    EXPECT_EQ(attr(11, 3), 0x70);
    dos::MOUHIDE();
    dos::MOUHIDE();
    EXPECT_EQ(dos::mousehidden, 2);
    EXPECT_EQ(attr(11, 3), 0x07);
    point_at(12, 3);
    EXPECT_EQ(attr(12, 3), 0x07) << "no cursor while hidden";
    EXPECT_EQ(dos::mousex, 12) << "the cell is followed all the same";
    dos::MOUSHOW();
    EXPECT_EQ(attr(12, 3), 0x07) << "one show is not enough after two hides";
    dos::MOUSHOW();
    EXPECT_EQ(attr(12, 3), 0x70);
    dos::MOUSHOW(); // at 0 with nothing armed: nothing changes
    EXPECT_EQ(dos::mousehidden, 0);
    EXPECT_EQ(attr(12, 3), 0x70);
    EXPECT_EQ(mp::saved, 1);
}

// The conditional hide: the region widened by two cells on every side (never below 0),
// hidden at once when the pointer is in it, else armed until the pointer moves in or a show
// drops it.
struct ConditionalCase {
    const char* what;
    int start_col, start_row;
    bool hidden_first; // a MOUHIDE before the call
    int16_t x1, y1, x2, y2;
    int move_col, move_row; // a movement after the call, -1 for none
    bool show_before_move;  // the paired MOUSHOW comes before the movement
    uint16_t conx1, cony1, conx2, cony2;
    uint16_t hidden_after_call, armed_after_call;
    uint16_t hidden_at_end; // after the movement and the paired MOUSHOW
};

NAMED_CASE_PRINTER(ConditionalCase, what)

class MouConditional : public MouTest, public ::testing::WithParamInterface<ConditionalCase> {};

TEST_P(MouConditional, HidesNowOrWhenThePointerComesNear) {
    const ConditionalCase& c = GetParam();
    dos::MOUINIT();
    point_at(c.start_col, c.start_row);
    if (c.hidden_first) dos::MOUHIDE();
    dos::MOUCONDITIONALHIDE(c.x1, c.y1, c.x2, c.y2);
    if (!c.hidden_first) {
        EXPECT_EQ(mp::conx1, c.conx1);
        EXPECT_EQ(mp::cony1, c.cony1);
        EXPECT_EQ(mp::conx2, c.conx2);
        EXPECT_EQ(mp::cony2, c.cony2);
    }
    EXPECT_EQ(dos::mousehidden, c.hidden_after_call);
    EXPECT_EQ(mp::conditionalhidemouse, c.armed_after_call);
    if (c.show_before_move) dos::MOUSHOW();
    if (c.move_col >= 0) point_at(c.move_col, c.move_row);
    if (!c.show_before_move) dos::MOUSHOW();
    EXPECT_EQ(dos::mousehidden, c.hidden_at_end);
    EXPECT_EQ(mp::conditionalhidemouse, 0);
    // Shown again exactly when the counter is back at 0: the cursor is on the pointer's cell.
    EXPECT_EQ(attr(dos::mousex, dos::mousey), c.hidden_at_end ? 0x07 : 0x70);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, MouConditional,
    ::testing::Values(ConditionalCase{"near_hides_at_once", 9, 4, false, 10, 5, 20, 5, -1, -1,
                                      false, 8, 3, 22, 7, 1, 0, 0},
                      ConditionalCase{"far_arms_then_moving_in_hides", 40, 4, false, 10, 5, 20, 5,
                                      22, 7, false, 8, 3, 22, 7, 0, 1, 0},
                      ConditionalCase{"moving_in_while_armed_leaves_it_hidden_until_the_show", 40,
                                      4, false, 10, 5, 20, 5, 8, 3, false, 8, 3, 22, 7, 0, 1, 0},
                      ConditionalCase{"just_outside_stays_shown", 40, 4, false, 10, 5, 20, 5, 23, 7,
                                      false, 8, 3, 22, 7, 0, 1, 0},
                      ConditionalCase{"show_first_only_disarms", 40, 4, false, 10, 5, 20, 5, 15, 5,
                                      true, 8, 3, 22, 7, 0, 1, 0},
                      ConditionalCase{"clamped_at_zero", 40, 20, false, 1, 1, 5, 5, -1, -1, false,
                                      0, 0, 7, 7, 0, 1, 0},
                      ConditionalCase{"while_hidden_does_nothing", 9, 4, true, 10, 5, 20, 5, -1, -1,
                                      false, 0, 0, 0, 0, 1, 0, 0}),
    testing_support::CaseName());

// A case the table cannot show: while armed and entered, the hide is held until the show.
TEST_F(MouTest, PointerEnteringAnArmedRegionHidesTheCursorThere) {
    dos::MOUINIT();
    point_at(40, 4);
    dos::MOUCONDITIONALHIDE(10, 5, 20, 5);
    point_at(21, 6);
    EXPECT_EQ(dos::mousehidden, 1);
    EXPECT_EQ(attr(21, 6), 0x07);
    EXPECT_EQ(attr(40, 4), 0x07);
    dos::MOUSHOW();
    EXPECT_EQ(attr(21, 6), 0x70);
}

TEST_F(MouTest, ButtonDuringAFreezeKeepsTheCellOfTheLastUpdate) {
    dos::MOUINIT();
    point_at(3, 4);
    ++mp::mousefreeze;
    m.mouse->move(50 * 8, 20 * 16);
    m.mouse->button(kLeft, true);
    deliver();
    --mp::mousefreeze;
    EXPECT_EQ(dos::mousex, 3) << "the movement is lost";
    dos::minforectype rec{};
    dos::MOUGET(&rec);
    EXPECT_EQ(rec.buttonstat, 2);
    EXPECT_EQ(rec.cx, 3);
    EXPECT_EQ(rec.cy, 4);
    EXPECT_EQ(attr(3, 4), 0x70) << "the cursor stays where it was";
}

TEST_F(MouTest, AttributeCursorSwapsColoursAndErasingPutsThemBack) {
    struct Case {
        uint8_t before, drawn;
    } cases[] = {{0x07, 0x70}, {0x1E, 0x61}, {0x8F, 0x78}, {0x70, 0x07}, {0xFF, 0x7F}};
    dos::MOUINIT();
    point_at(0, 0);
    for (const auto& c : cases) {
        set_attr(40, 12, c.before);
        point_at(40, 12);
        EXPECT_EQ(attr(40, 12), c.drawn) << std::hex << int(c.before);
        EXPECT_EQ(m.video->cell_char(40, 12), ' ');
        point_at(0, 0);
        EXPECT_EQ(attr(40, 12), c.before) << std::hex << int(c.before);
    }
}

TEST_F(MouTest, DeinitHidesAndStopsTheEventRoutine) {
    dos::MOUINIT();
    point_at(6, 6);
    dos::MOUDEINIT();
    EXPECT_EQ(attr(6, 6), 0x07);
    EXPECT_EQ(dos::mousehidden, 1);
    EXPECT_EQ(dos::mouseinstalled, 0xFFFF);
    point_at(9, 9);
    click(kLeft);
    EXPECT_EQ(dos::mousex, 6) << "the driver no longer calls the routine";
    EXPECT_EQ(dos::MOUCHECK(), 0);
}

TEST_F(MouTest, ButtonStatusAsksTheDriver) {
    dos::MOUINIT();
    m.mouse->button(kRight, true);
    deliver();
    EXPECT_EQ(dos::MOUBUTTONSTATUS(), 2);
    m.mouse->button(kRight, false);
    deliver();
    EXPECT_EQ(dos::MOUBUTTONSTATUS(), 0);
}

} // namespace
