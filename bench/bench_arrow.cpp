// The arrow pointer's cost in the virtual PC: one pointer movement on a VGA text screen with
// 16-line characters erases the arrow and draws it again (9 x 16 glyph bytes read, merged and
// written, the block's characters saved and shown, the controllers opened and closed). Goal:
// at most 20 us a movement.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/board/machine.h"
#include "platform/board/mouse_driver.h"
#include "platform/host/compose.h"
#include "platform/pc.h"
#include "progs/mouse/egavga.h"
#include "progs/mouse/mou_private.h"
#include "tests/support/fresh_machine.h"

namespace {

// The tests' machine on the host's clock, without the idle rule.
vpc::MachineConfig bench_config() {
    vpc::MachineConfig cfg = testing_support::test_config(".");
    cfg.virtual_clock = false;
    cfg.idle = false;
    return cfg;
}

// A screen full of text, the library set up by MOUINIT with the resident driver.
void set_up() {
    for (uint16_t a = 0; a < 80 * 25 * 2; a += 2)
        dos::poke(0xB800, a, static_cast<uint16_t>(0x1E00 | ('A' + (a / 2) % 26)));
    dos::mou_private::reset();
    dos::MOUINIT();
}

// Pixels the pointer visits in turn: every shift within a cell and several scan lines.
constexpr uint16_t kPath[8][2] = {{203, 37}, {204, 45}, {213, 52}, {222, 60},
                                  {231, 71}, {240, 80}, {249, 95}, {200, 32}};

// The event routine for a movement, called as the driver calls it.
void BM_ArrowMovement(benchmark::State& state) {
    vpc::Machine m(bench_config(), vpc::standard_outside());
    set_up();
    unsigned i = 0;
    for (auto _ : state) {
        const auto& p = kPath[i++ & 7];
        dos::mou_private::mousehandler(1, 0, p[0], p[1]);
    }
    state.SetLabel(dos::mou_private::egavga == 1 ? "arrow; goal <= 20 us" : "no arrow");
}
BENCHMARK(BM_ArrowMovement)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The same movement from the host's side: the pointer given to the mouse, its interrupt at
// the next safe point, the driver and the event routine.
void BM_ArrowMovementThroughTheDriver(benchmark::State& state) {
    vpc::Machine m(bench_config(), vpc::standard_outside());
    set_up();
    unsigned i = 0;
    for (auto _ : state) {
        const auto& p = kPath[i++ & 7];
        m.mouse->move(p[0], p[1]);
        (void)dos::inp(0x80); // the safe point that delivers the mouse's interrupt
    }
    state.SetLabel(dos::mou_private::egavga == 1 ? "arrow; goal <= 20 us" : "no arrow");
}
BENCHMARK(BM_ArrowMovementThroughTheDriver)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
