#include "platform/chips/uart16550.h"

#include <algorithm>

namespace vpc {

namespace {

constexpr uint8_t kIerRxData = 0x01;
constexpr uint8_t kIerThre = 0x02;
constexpr uint8_t kIerLineStatus = 0x04;
constexpr uint8_t kIerModem = 0x08;
constexpr uint8_t kLsrErrorBits = 0x1E; // OE, PE, FE, BI
constexpr uint8_t kRxErrorBits = 0x1C;  // PE, FE, BI: the ones that travel with a character

constexpr uint8_t kIirNone = 0x01;
constexpr uint8_t kIirModem = 0x00;
constexpr uint8_t kIirThre = 0x02;
constexpr uint8_t kIirRxData = 0x04;
constexpr uint8_t kIirLineStatus = 0x06;
constexpr uint8_t kIirTimeout = 0x0C;

constexpr uint8_t kMcrOut2 = 0x08;
constexpr uint8_t kMcrLoop = 0x10;
constexpr uint8_t kLcrDlab = 0x80;

// The PC's 1.8432 MHz crystal: the baud generator divides it by 16 x divisor, so one bit
// lasts divisor / 115,200 s. Frames are counted in half bits for 1.5 stop bits.
constexpr uint32_t kBaudAtDivisor1 = 115200;
constexpr uint64_t kHalfBitsPerSecondAtDivisor1 = 2 * kBaudAtDivisor1;

} // namespace

Uart16550::Uart16550(UartModel model) : model_(model) {}

// --- Register access --------------------------------------------------------------------

// Every read side effect of the chip is here: RBR, IIR, LSR and MSR. A read that changes an
// input of update_interrupts() ends there; the rest (LSR without errors, an IIR read that does
// not report THRE, LCR, ...) change nothing and return at once.
uint8_t Uart16550::read(unsigned reg) {
    const bool dlab = lcr_ & kLcrDlab;
    uint8_t v = 0;
    switch (reg & 7) {
    case kRbrThr:
        if (dlab) return dll_;
        if (rx_count_ != 0) {
            rbr_last_ = rx_[rx_head_].data;
            rx_head_ = (rx_head_ + 1) % kFifoDepth;
            --rx_count_;
            // The next character reaches the top of the FIFO: its errors join LSR now and
            // stay until LSR is read (reading RBR clears none of them).
            if (rx_count_ != 0) lsr_errors_ |= rx_[rx_head_].errors;
        }
        // A read restarts the FIFO time-out and clears a time-out interrupt.
        rx_activity_ = now_;
        timeout_pending_ = false;
        v = rbr_last_; // an empty receiver reads the last character again
        break;
    case kIer:
        return dlab ? dlm_ : ier_;
    case kIirFcr: {
        uint8_t fifo_bits = 0;
        if (fifo_on_) fifo_bits = model_ == UartModel::U16550A ? 0xC0 : 0x80;
        v = static_cast<uint8_t>(iir_id_ | fifo_bits);
        // THRE is the one cause an IIR read clears, and only when the IIR reports it.
        if (iir_id_ != kIirThre) return v;
        thre_pending_ = false;
        break;
    }
    case kLcr:
        return lcr_;
    case kMcr:
        return mcr_;
    case kLsr: {
        v = lsr_value();
        const bool reported = lsr_errors_ != 0;
        lsr_errors_ = 0;
        // Bit 7 clears on an LSR read unless another erroneous character waits behind the
        // one whose errors this read reported.
        // (With the bit clear no erroneous character is in the FIFO: nothing to look for.)
        if (fifo_error_) {
            fifo_error_ = false;
            for (unsigned i = 1; i < rx_count_; ++i)
                if (rx_[(rx_head_ + i) % kFifoDepth].errors) fifo_error_ = true;
        }
        if (!reported) return v; // bit 7 alone raises no interrupt
        break;
    }
    case kMsr:
        v = static_cast<uint8_t>(msr_inputs_ | msr_delta_);
        if (msr_delta_ == 0) return v;
        msr_delta_ = 0;
        break;
    default: // kScr
        return model_ == UartModel::U8250 ? 0xFF : scr_;
    }
    update_interrupts();
    return v;
}

void Uart16550::write(unsigned reg, uint8_t value) {
    const bool dlab = lcr_ & kLcrDlab;
    switch (reg & 7) {
    case kRbrThr:
        if (dlab) {
            const bool changed = dll_ != value;
            dll_ = value;
            timing_changed();
            if (changed) notify_control_change();
            break;
        }
        // Writing THR clears a THRE interrupt. A full transmit FIFO loses the byte; the
        // single holding register of the 16450 mode is overwritten.
        thre_pending_ = false;
        if (tx_count_ < (fifo_on_ ? kFifoDepth : 1u)) {
            tx_[(tx_head_ + tx_count_) % kFifoDepth] = value;
            ++tx_count_;
        } else if (!fifo_on_) {
            tx_[tx_head_] = value;
        }
        load_shift_register();
        break;
    case kIer:
        if (dlab) {
            const bool changed = dlm_ != value;
            dlm_ = value;
            timing_changed();
            if (changed) notify_control_change();
            break;
        }
        ier_ = value & 0x0F;
        // The 16550A raises THRE on every IER write that has bit 1 set while the holding
        // register is empty, not only on a 0-to-1 change of the bit; drivers that restart
        // the transmitter by writing IER (0Dh then 0Fh, or 0Fh alone) rely on the first.
        // Clearing the bit withdraws a pending THRE interrupt.
        thre_pending_ = (ier_ & kIerThre) && tx_count_ == 0;
        break;
    case kIirFcr: {
        if (model_ == UartModel::U16450 || model_ == UartModel::U8250) break; // no FCR
        const bool enable = value & 0x01;
        if (enable != fifo_on_) {
            // Changing bit 0 clears both FIFOs; the next THRE interrupt comes at once.
            fifo_on_ = enable;
            rx_clear();
            tx_clear();
        }
        if (!enable) break; // the other bits take effect only with bit 0 set
        if (value & 0x02) rx_clear();
        if (value & 0x04) tx_clear();
        trigger_bits_ = value >> 6;
        break;
    }
    case kLcr: {
        const bool changed = lcr_ != value;
        lcr_ = value;
        timing_changed();
        if (changed) notify_control_change();
        break;
    }
    case kMcr: {
        const uint8_t v = value & 0x1F;
        const bool changed = mcr_ != v;
        mcr_ = v;
        refresh_modem_status(); // loopback feeds MSR from MCR
        if (changed) notify_control_change();
        break;
    }
    case kLsr: // factory test only
    case kMsr:
        break;
    default:
        if (model_ != UartModel::U8250) scr_ = value;
        break;
    }
    update_interrupts();
}

// --- Interrupts -------------------------------------------------------------------------

// The one place that decides IIR and the IRQ output, in the data sheet's priority order.
// Every side effect ends here.
inline void Uart16550::update_interrupts() {
    uint8_t id = kIirNone;
    if ((ier_ & kIerLineStatus) && (lsr_errors_ & kLsrErrorBits))
        id = kIirLineStatus;
    else if ((ier_ & kIerRxData) && rx_count_ >= rx_trigger())
        id = kIirRxData; // a level: pending as long as the FIFO holds the trigger level
    else if ((ier_ & kIerRxData) && timeout_pending_)
        id = kIirTimeout;
    else if ((ier_ & kIerThre) && thre_pending_)
        id = kIirThre;
    else if ((ier_ & kIerModem) && (msr_delta_ & 0x0F))
        id = kIirModem;
    iir_id_ = id;

    // On the PC the INTR pin reaches the bus through a gate driven by OUT2, and loopback
    // holds the OUT2 pin inactive.
    const bool line = id != kIirNone && out2();
    if (line != irq_level_) {
        irq_level_ = line;
        if (out_) out_->irq_changed(line);
    }
}

// --- Modem status -----------------------------------------------------------------------

void Uart16550::set_modem_inputs(bool cts, bool dsr, bool ri, bool dcd) {
    ext_inputs_ = static_cast<uint8_t>((cts ? 0x10 : 0) | (dsr ? 0x20 : 0) | (ri ? 0x40 : 0) |
                                       (dcd ? 0x80 : 0));
    refresh_modem_status();
    update_interrupts();
}

void Uart16550::set_input(uint8_t bit, bool on) {
    ext_inputs_ = static_cast<uint8_t>(on ? ext_inputs_ | bit : ext_inputs_ & ~bit);
    refresh_modem_status();
    update_interrupts();
}

// MSR's upper half follows the inputs: the pins, or in loopback the MCR outputs (CTS from
// RTS, DSR from DTR, RI from OUT1, DCD from OUT2). Delta bits record changes until MSR is
// read; TERI records only the trailing edge of ring, RI going from on to off.
void Uart16550::refresh_modem_status() {
    uint8_t in = ext_inputs_;
    if (loopback()) {
        in = static_cast<uint8_t>(((mcr_ & 0x02) << 3) | ((mcr_ & 0x01) << 5) |
                                  ((mcr_ & 0x04) << 4) | ((mcr_ & 0x08) << 4));
    }
    const uint8_t changed = in ^ msr_inputs_;
    msr_delta_ |= static_cast<uint8_t>((changed & 0xB0) >> 4); // DCTS, DDSR, DDCD
    if ((msr_inputs_ & 0x40) && !(in & 0x40)) msr_delta_ |= 0x04;
    msr_inputs_ = in;
}

// --- Receiver ---------------------------------------------------------------------------

bool Uart16550::receive(uint8_t byte, uint8_t errors) {
    // In loopback the serial input is disconnected from the receiver: the character is lost.
    const bool kept = !loopback() && rx_push(byte, errors);
    update_interrupts();
    return kept;
}

inline bool Uart16550::rx_push(uint8_t byte, uint8_t errors) {
    errors &= kRxErrorBits;
    // A break arrives as one all-zero character; unused high bits of short words read 0.
    byte = (errors & kLsrBreak) ? 0 : static_cast<uint8_t>(byte & word_mask());
    if (rx_count_ == rx_capacity()) {
        lsr_errors_ |= kLsrOverrun;
        if (fifo_on_) return false; // the FIFO keeps its contents; the new character is lost
        // 16450 mode: the new character overwrites the one in RBR and is now the top.
        rx_[rx_head_] = {byte, errors};
        lsr_errors_ |= errors;
        return false;
    }
    rx_[(rx_head_ + rx_count_) % kFifoDepth] = {byte, errors};
    ++rx_count_;
    if (rx_count_ == 1) lsr_errors_ |= errors; // straight to the top of the FIFO
    if (errors && fifo_on_) fifo_error_ = true;
    rx_activity_ = now_; // every character received restarts the time-out
    return true;
}

void Uart16550::rx_clear() {
    // The receive FIFO and its counter logic; errors already in LSR stay until LSR is read.
    rx_head_ = rx_count_ = 0;
    fifo_error_ = false;
    timeout_pending_ = false;
    rx_activity_ = now_;
}

// --- Transmitter ------------------------------------------------------------------------

void Uart16550::tx_clear() {
    // The transmit FIFO only: a character in the shift register still goes out. The holding
    // register is now empty, so an enabled THRE interrupt becomes pending.
    tx_head_ = tx_count_ = 0;
    if (ier_ & kIerThre) thre_pending_ = true;
}

// An idle shift register takes the next character at once; the holding register / FIFO
// emptying that way raises THRE. (The FIFO mode's delay of the first THRE indication when
// the FIFO never held two characters is not modelled: THRE comes as the last character
// moves on.)
void Uart16550::load_shift_register() {
    if (tsr_busy_ || tx_count_ == 0) return;
    tsr_byte_ = tx_[tx_head_];
    tx_head_ = (tx_head_ + 1) % kFifoDepth;
    --tx_count_;
    tsr_busy_ = true;
    const uint64_t ct = char_time_ns();
    tsr_done_ = ct == kNoDeadline ? kNoDeadline : now_ + ct;
    if (tx_count_ == 0 && (ier_ & kIerThre)) thre_pending_ = true;
}

void Uart16550::finish_character() {
    const uint8_t b = static_cast<uint8_t>(tsr_byte_ & word_mask());
    tsr_busy_ = false;
    tsr_done_ = kNoDeadline;
    if (loopback())
        rx_push(b, 0); // the serial output is looped to the receiver, the pin stays marking
    else if (out_)
        out_->transmitted(b);
    load_shift_register();
}

// --- Time -------------------------------------------------------------------------------

uint64_t Uart16550::compute_char_time() const {
    // Start bit, 5-8 data bits, optional parity, 1 stop bit or 2 (1.5 with 5-bit words).
    const unsigned data_bits = 5 + (lcr_ & 3);
    const unsigned parity = (lcr_ & 0x08) ? 1 : 0;
    const unsigned stop_half = (lcr_ & 0x04) ? (data_bits == 5 ? 3 : 4) : 2;
    const uint64_t half_bits = 2 * (1 + data_bits + parity) + stop_half;
    if (nominal_bps_ != 0)
        return std::max<uint64_t>(1, half_bits * 1'000'000'000ULL / (2ULL * nominal_bps_));
    // A divisor of 0 stops the baud generator: no character finishes until one is set.
    const uint64_t div = divisor();
    if (div == 0) return kNoDeadline;
    return half_bits * div * 1'000'000'000ULL / kHalfBitsPerSecondAtDivisor1;
}

void Uart16550::set_nominal_bps(uint32_t bps) {
    nominal_bps_ = bps;
    timing_changed();
    update_interrupts();
}

// A character stuck in the shift register for want of a rate starts once there is one.
// One already on its way keeps the time it started with.
void Uart16550::timing_changed() {
    char_time_ = compute_char_time();
    if (tsr_busy_ && tsr_done_ == kNoDeadline) {
        const uint64_t ct = char_time_ns();
        if (ct != kNoDeadline) tsr_done_ = now_ + ct;
    }
}

Uart16550::Frame Uart16550::frame() const {
    Frame f;
    const uint16_t div = divisor();
    f.bps = div ? kBaudAtDivisor1 / div : 0;
    f.data_bits = 5 + (lcr_ & 3);
    if (!(lcr_ & 0x08))
        f.parity = 'N';
    else if (lcr_ & 0x20)
        f.parity = (lcr_ & 0x10) ? 'S' : 'M'; // stick parity: the bit is the inverse of EPS
    else
        f.parity = (lcr_ & 0x10) ? 'E' : 'O';
    f.stop_bits = (lcr_ & 0x04) ? 2 : 1;
    f.send_break = lcr_ & 0x40;
    return f;
}

// The events advance() found due, in time order.
void Uart16550::run_events(uint64_t now_ns) {
    // Events in time order, so that a looped-back character restarts the time-out at the
    // moment it arrived.
    bool changed = false;
    for (;;) {
        const uint64_t tx = tsr_busy_ ? tsr_done_ : kNoDeadline;
        const uint64_t to = timeout_deadline();
        const uint64_t t = std::min(tx, to);
        if (t == kNoDeadline || t > now_ns) break;
        now_ = std::max(now_, t);
        if (tx <= to)
            finish_character();
        else
            timeout_pending_ = true;
        changed = true;
    }
    now_ = std::max(now_, now_ns);
    // The interrupt state depends on the registers alone: with no event it stands as it was.
    if (changed) update_interrupts();
}

inline uint8_t Uart16550::lsr_value() const {
    uint8_t v = lsr_errors_;
    if (rx_count_ != 0) v |= kLsrDataReady;
    if (tx_count_ == 0) v |= kLsrThre;
    if (transmitter_empty()) v |= kLsrTemt;
    if (fifo_on_ && fifo_error_) v |= kLsrFifoError;
    return v;
}

} // namespace vpc
