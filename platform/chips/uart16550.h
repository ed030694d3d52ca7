// The PC's serial controller: a 16550A with its 16-byte FIFOs, or one of the earlier chips of
// the family (the first 16550, whose FIFO was not to be trusted; the 16450 without FIFO; the
// 8250 without scratch register either).
//
// A pure state machine. The board maps the eight registers at the port's base and tells the
// chip the time; everything the chip does happens inside read(), write(), advance() and the
// receiver and modem-input calls, at the time of the last advance(). The wire side is the
// chip's outputs (UartOutputs) and a few queries: bytes leave through transmitted() at the end
// of their character time, bytes arrive through receive(), the modem inputs through
// set_modem_inputs().
#pragma once
#include <cstddef>
#include <cstdint>

namespace vpc {

// What the chip tells the board, each at the moment it happens. The calls run inside the
// chip's calls and must not call back into the chip. A plain interface rather than callable
// objects, since the IRQ output and the transmitter are on the per-character path.
class UartOutputs {
public:
    // The IRQ output changed to `level`; called on every change and only then.
    virtual void irq_changed(bool level) = 0;
    // A character has left the transmitter (masked to the word length).
    virtual void transmitted(uint8_t /*byte*/) {}
    // LCR, the divisor latch or MCR was written with a new value (a real device follows the
    // speed, the framing and DTR/RTS).
    virtual void control_changed() {}

protected:
    ~UartOutputs() = default;
};

enum class UartModel {
    U16550A, // working FIFOs; IIR bits 6-7 read C0h with the FIFO on
    U16550,  // FIFOs present but unreliable: IIR reads 80h with the FIFO on, drivers send 1 byte
    U16450,  // no FIFO: FCR writes are ignored, IIR bits 6-7 read 0
    U8250,   // as the 16450, without the scratch register (offset 7 reads FFh)
};

class Uart16550 {
public:
    static constexpr uint64_t kNoDeadline = UINT64_MAX;

    // Register offsets from the base.
    enum Reg : unsigned {
        kRbrThr = 0, // DLL while LCR bit 7 (DLAB) is set
        kIer = 1,    // DLM while DLAB is set
        kIirFcr = 2,
        kLcr = 3,
        kMcr = 4,
        kLsr = 5,
        kMsr = 6,
        kScr = 7,
    };
    // LSR bits; PE, FE and BI are also the error flags receive() takes.
    static constexpr uint8_t kLsrDataReady = 0x01;
    static constexpr uint8_t kLsrOverrun = 0x02;
    static constexpr uint8_t kLsrParity = 0x04;
    static constexpr uint8_t kLsrFraming = 0x08;
    static constexpr uint8_t kLsrBreak = 0x10;
    static constexpr uint8_t kLsrThre = 0x20;
    static constexpr uint8_t kLsrTemt = 0x40;
    static constexpr uint8_t kLsrFifoError = 0x80;

    explicit Uart16550(UartModel model = UartModel::U16550A);

    // The CPU's side: offsets 0-7 (only the low three bits count), DLAB banking inside.
    uint8_t read(unsigned reg);
    void write(unsigned reg, uint8_t value);

    // Where the outputs go; nullptr (the default) drops them.
    void connect(UartOutputs* outputs) { out_ = outputs; }

    // --- Time ---------------------------------------------------------------------------
    // Catch up to `now_ns` (nanoseconds; never goes back): transmitted characters finish and
    // leave, the receive FIFO's time-out fires. With nothing due by then, only the time moves.
    void advance(uint64_t now_ns) {
        const uint64_t t = next_deadline();
        if (t == kNoDeadline || t > now_ns) {
            if (now_ns > now_) now_ = now_ns;
            return;
        }
        run_events(now_ns);
    }
    // The next moment at which advance() would change something, or kNoDeadline.
    uint64_t next_deadline() const {
        const uint64_t to = timeout_deadline();
        return tsr_busy_ && tsr_done_ < to ? tsr_done_ : to;
    }
    uint64_t now() const { return now_; }
    // A line that is not paced runs at a nominal speed in bit/s; 0 follows the programmed
    // divisor (a paced line or a real device).
    void set_nominal_bps(uint32_t bps);
    // One character of the current frame (start, data, parity and stop bits) at the nominal
    // speed or the programmed rate; kNoDeadline while the divisor is 0 and no nominal speed
    // is set.
    // One character's time on the line, from the frame and the divisor (or the nominal
    // speed); kNoDeadline while no rate is set. Kept up to date by every change.
    uint64_t char_time_ns() const { return char_time_; }

    // --- Receiver (the line's side) ---------------------------------------------------------
    // How many bytes the receiver can take now without overrun (FIFO room; with the FIFO off,
    // 1 while RBR is empty). 0 in loopback, where the serial input is disconnected.
    unsigned rx_space() const { return loopback() ? 0 : rx_capacity() - rx_count_; }
    bool rx_room() const { return rx_space() != 0; }
    // Characters in the receiver, and the level at which they raise the received-data
    // interrupt (1 with the FIFO off).
    unsigned rx_level() const { return rx_count_; }
    unsigned rx_trigger_level() const { return rx_trigger(); }
    // Whether a character reaching the trigger level reaches the interrupt controller.
    bool rx_interrupt_armed() const { return (ier_ & 0x01) && out2(); }
    // The receive FIFO's character time-out, and the end of the character being sent.
    uint64_t rx_timeout_deadline() const { return timeout_deadline(); }
    uint64_t tx_deadline() const { return tsr_busy_ ? tsr_done_ : kNoDeadline; }
    // A character arrives, with its error flags in LSR positions (kLsrParity, kLsrFraming,
    // kLsrBreak). A break is stored as a 00h byte. Returns false when the character was lost
    // or destroyed another: an overrun (OE set; with the FIFO on the FIFO keeps its contents
    // and the new byte is lost, with it off the new byte replaces the unread one), or loopback.
    bool receive(uint8_t byte, uint8_t errors = 0);
    // A break as a line delivers it: 00h with BI, and FE since the stop bit was a space.
    bool receive_break() { return receive(0, kLsrBreak | kLsrFraming); }

    // --- Modem inputs -----------------------------------------------------------------------
    // Levels as the MSR reports them (true = on). Changes set the delta bits.
    void set_modem_inputs(bool cts, bool dsr, bool ri, bool dcd);
    void set_cts(bool on) { set_input(0x10, on); }
    void set_dsr(bool on) { set_input(0x20, on); }
    void set_ri(bool on) { set_input(0x40, on); }
    void set_dcd(bool on) { set_input(0x80, on); }

    // --- Outputs for the board ----------------------------------------------------------------
    // Pin levels: in loopback the modem-control outputs are held inactive.
    bool dtr() const { return !loopback() && (mcr_ & 0x01); }
    bool rts() const { return !loopback() && (mcr_ & 0x02); }
    bool out1() const { return !loopback() && (mcr_ & 0x04); }
    bool out2() const { return !loopback() && (mcr_ & 0x08); }
    bool loopback() const { return mcr_ & 0x10; }
    uint8_t mcr() const { return mcr_; }
    uint8_t lcr() const { return lcr_; }
    uint16_t divisor() const { return static_cast<uint16_t>(dlm_ << 8 | dll_); }
    bool fifo_enabled() const { return fifo_on_; }
    // What LCR and the divisor latch program the line for: the rate (115200 / divisor, 0
    // while the divisor is 0), 5 to 8 data bits, parity N, O, E, M (mark) or S (space), 1 or
    // 2 stop bits (1.5 with 5-bit words counts as 2) and the break LCR bit 6 sends.
    struct Frame {
        uint32_t bps = 0;
        int data_bits = 8;
        char parity = 'N';
        int stop_bits = 1;
        bool send_break = false;
        bool operator==(const Frame&) const = default;
    };
    Frame frame() const;
    // TEMT: nothing left in the holding register / transmit FIFO nor in the shift register.
    bool transmitter_empty() const { return tx_count_ == 0 && !tsr_busy_; }
    // The IRQ output as the PC wires it: an interrupt pending AND OUT2.
    bool irq_line() const { return irq_level_; }
    UartModel model() const { return model_; }

private:
    static constexpr unsigned kFifoDepth = 16;
    struct RxEntry {
        uint8_t data;
        uint8_t errors; // PE, FE, BI in LSR positions
    };

    void update_interrupts();
    void run_events(uint64_t now_ns);
    void notify_control_change() {
        if (out_) out_->control_changed();
    }
    void refresh_modem_status();
    void set_input(uint8_t bit, bool on);

    bool rx_push(uint8_t byte, uint8_t errors);
    void rx_clear();
    void tx_clear();
    void load_shift_register();
    void finish_character();
    void timing_changed();
    uint64_t compute_char_time() const;
    // The character time-out: with the FIFO on, at least one character in it, and nothing put
    // in or taken out for four character times. The timer restarts on both.
    uint64_t timeout_deadline() const {
        if (!fifo_on_ || rx_count_ == 0 || timeout_pending_ || char_time_ == kNoDeadline)
            return kNoDeadline;
        return rx_activity_ + 4 * char_time_;
    }
    unsigned rx_capacity() const { return fifo_on_ ? kFifoDepth : 1; }
    unsigned rx_trigger() const {
        static constexpr unsigned kLevels[4] = {1, 4, 8, 14};
        return fifo_on_ ? kLevels[trigger_bits_ & 3] : 1;
    }
    uint8_t word_mask() const { return static_cast<uint8_t>(0xFFu >> (3 - (lcr_ & 3))); }
    uint8_t lsr_value() const;

    UartModel model_;
    uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, dll_ = 0, dlm_ = 0;
    bool fifo_on_ = false;
    uint8_t trigger_bits_ = 0; // FCR bits 6-7

    // Receiver: the FIFO (depth 1 with the FIFO off, standing for RBR).
    RxEntry rx_[kFifoDepth] = {};
    unsigned rx_head_ = 0, rx_count_ = 0;
    uint8_t rbr_last_ = 0;    // what RBR reads once the FIFO is empty
    uint8_t lsr_errors_ = 0;  // OE, PE, FE, BI as reported, until LSR is read
    bool fifo_error_ = false; // LSR bit 7
    bool timeout_pending_ = false;
    uint64_t rx_activity_ = 0; // last byte into or out of the receive FIFO

    // Transmitter: the FIFO (depth 1 with the FIFO off: the holding register) and the shift
    // register.
    uint8_t tx_[kFifoDepth] = {};
    unsigned tx_head_ = 0, tx_count_ = 0;
    bool tsr_busy_ = false;
    uint8_t tsr_byte_ = 0;
    uint64_t tsr_done_ = kNoDeadline;
    bool thre_pending_ = false;

    // Modem status: the external inputs, what MSR shows (bits 4-7) and its delta bits (0-3).
    uint8_t ext_inputs_ = 0, msr_inputs_ = 0, msr_delta_ = 0;

    uint64_t now_ = 0;
    uint32_t nominal_bps_ = 0;
    uint64_t char_time_ = kNoDeadline;
    uint8_t iir_id_ = 0x01; // bits 0-3 of IIR, kept current by update_interrupts()
    bool irq_level_ = false;
    UartOutputs* out_ = nullptr;
};

} // namespace vpc
