// The serial controller under any sequence of register accesses, received characters, modem
// input changes and the passing of time, on each model of the family. After every step:
// - the interrupt it reports is the highest-priority cause that is enabled and present
//   (line status, received data at the trigger level, time-out, THRE, modem status);
// - its IRQ output is "an interrupt pending AND OUT2", and the board hears of every change
//   and of nothing else;
// - the receiver never holds more than its FIFO's depth (one character with the FIFO off);
// - LSR's data-ready and transmitter-empty bits say what the receiver and transmitter hold;
// - no character leaves that was not written, and once time has moved on nothing due is left.
// The registers with read side effects are looked at on copies, so looking changes nothing.
#include "fuzz_input.h"
#include "platform/chips/uart16550.h"

namespace {

using vpc::Uart16550;

struct Probe {
    uint8_t iir, ier, lsr, msr;
    uint8_t iir_below; // IIR once line status and modem status are cleared
};

Uart16550 quiet_copy(const Uart16550& chip) {
    Uart16550 c = chip;
    c.connect(nullptr);
    return c;
}

Probe look(const Uart16550& chip) {
    Probe p{};
    Uart16550 a = quiet_copy(chip), b = quiet_copy(chip), c = quiet_copy(chip);
    p.iir = a.read(Uart16550::kIirFcr);
    b.write(Uart16550::kLcr, chip.lcr() & 0x7F); // IER, not DLM
    p.ier = b.read(Uart16550::kIer);
    // Reading LSR and MSR clears the two causes they report and nothing else: the IIR then
    // shows whether a time-out or THRE is pending behind them.
    p.lsr = c.read(Uart16550::kLsr);
    p.msr = c.read(Uart16550::kMsr);
    p.iir_below = c.read(Uart16550::kIirFcr) & 0x0F;
    return p;
}

void check(const Uart16550& chip, bool irq_heard, unsigned sent, unsigned written) {
    const Probe p = look(chip);
    const unsigned id = p.iir & 0x0F;
    const unsigned level = chip.rx_level();
    const unsigned depth = chip.fifo_enabled() ? 16 : 1;
    FUZZ_CHECK(level <= depth);
    FUZZ_CHECK(chip.rx_space() == (chip.loopback() ? 0 : depth - level));
    FUZZ_CHECK(chip.rx_trigger_level() >= 1 && chip.rx_trigger_level() <= depth);

    const bool line_status = (p.ier & 0x04) && (p.lsr & 0x1E);
    const bool data = (p.ier & 0x01) && level >= chip.rx_trigger_level();
    const bool modem = (p.ier & 0x08) && (p.msr & 0x0F);
    FUZZ_CHECK((p.iir_below == 0x04) == data);
    const bool timeout = p.iir_below == 0x0C;
    const bool thre = p.iir_below == 0x02;
    if (timeout) FUZZ_CHECK((p.ier & 0x01) && level > 0 && chip.fifo_enabled());
    if (thre) FUZZ_CHECK((p.ier & 0x02) && (p.lsr & 0x20));
    FUZZ_CHECK(p.iir_below == 0x01 || p.iir_below == 0x02 || p.iir_below == 0x04 ||
               p.iir_below == 0x0C);
    // The data sheet's priorities, highest first.
    const unsigned want = line_status ? 0x06
                          : data      ? 0x04
                          : timeout   ? 0x0C
                          : thre      ? 0x02
                          : modem     ? 0x00
                                      : 0x01;
    FUZZ_CHECK(id == want);
    const bool fifo_bits_ok =
        chip.fifo_enabled()
            ? (p.iir & 0xC0) == (chip.model() == vpc::UartModel::U16550A ? 0xC0 : 0x80)
            : (p.iir & 0xC0) == 0;
    FUZZ_CHECK(fifo_bits_ok);
    FUZZ_CHECK((p.iir & 0x30) == 0);

    const bool pending = (p.iir & 0x01) == 0;
    FUZZ_CHECK(chip.irq_line() == (pending && chip.out2()));
    FUZZ_CHECK(irq_heard == chip.irq_line());

    FUZZ_CHECK(((p.lsr & 0x01) != 0) == (level > 0));
    FUZZ_CHECK(((p.lsr & 0x40) != 0) == chip.transmitter_empty());
    FUZZ_CHECK(!(p.lsr & 0x40) || (p.lsr & 0x20));
    FUZZ_CHECK(sent <= written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    static constexpr vpc::UartModel kModels[] = {vpc::UartModel::U16550A, vpc::UartModel::U16550,
                                                 vpc::UartModel::U16450, vpc::UartModel::U8250};
    Uart16550 chip(kModels[in.byte() & 3]);
    struct Board final : vpc::UartOutputs {
        bool irq = false;
        unsigned sent = 0;
        bool bad_irq_call = false;
        void irq_changed(bool level) override {
            if (level == irq) bad_irq_call = true; // told of a change that is none
            irq = level;
        }
        void transmitted(uint8_t) override { ++sent; }
    } board;
    chip.connect(&board);
    bool& irq = board.irq;
    unsigned& sent = board.sent;
    bool& bad_irq_call = board.bad_irq_call;
    unsigned written = 0;
    uint64_t now = 0;
    while (!in.empty()) {
        const uint8_t op = in.byte();
        const unsigned reg = op >> 3 & 7;
        switch (op & 7) {
        case 0:
        case 1: { // writes are the commonest step
            const uint8_t v = in.byte();
            if (reg == Uart16550::kRbrThr && !(chip.lcr() & 0x80)) ++written;
            chip.write(reg, v);
            break;
        }
        case 2:
            (void)chip.read(reg);
            break;
        case 3: {
            const uint8_t b = in.byte();
            (void)chip.receive(b, static_cast<uint8_t>(op & 0xC0 ? (op >> 3 & 0x1C) : 0));
            break;
        }
        case 4:
            (void)chip.receive_break();
            break;
        case 5: { // time passes: up to some character times at the fastest rates
            now += static_cast<uint64_t>(in.word()) * 1000;
            chip.advance(now);
            FUZZ_CHECK(chip.next_deadline() > now); // everything due has happened
            break;
        }
        case 6: { // on to the chip's next event (a register change may have made it due now)
            const uint64_t next = chip.next_deadline();
            if (next != Uart16550::kNoDeadline) {
                now = next > now ? next : now;
                chip.advance(now);
                FUZZ_CHECK(chip.next_deadline() > now);
            }
            break;
        }
        default:
            chip.set_modem_inputs(op & 0x08, op & 0x10, op & 0x20, op & 0x40);
            break;
        }
        FUZZ_CHECK(!bad_irq_call);
        check(chip, irq, sent, written);
    }
    return 0;
}
