// A host's byte stream into the terminal's picture routines, run in process on a fresh
// machine with the stream on a scripted line, as the terminal's picture loop runs them:
// the handshake, the size field, the palette, the pixels and the checksum, the reply and the
// host's answer to it. A small model of the record reads the same stream; the terminal must
// send the same replies and take the same pictures as good. Where the stream ends, the
// terminal is left waiting (the machine reports it stalled) and so is the model.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/board/machine.h"
#include "platform/board/serial_port.h"
#include "platform/host/compose.h"
#include "support/fresh_machine.h"
#include "support/scripted_backend.h"
#include "terminal/vistrel.h"
#include "uart/uart.h"

namespace {

struct Picture {
    std::array<uint8_t, 768> palette;
    std::vector<uint8_t> pixels;
    bool operator==(const Picture&) const = default;
};

struct Outcome {
    std::string replies;
    std::vector<Picture> pictures;
};

// The record as the host sends it, read by a model that knows nothing of the machine.
class Model {
public:
    explicit Model(const std::string& s) : s_(s) {}

    Outcome run(unsigned max_pictures) {
        Outcome o;
        for (unsigned n = 0; n < max_pictures; ++n) {
            // The wait for the handshake ends on its last byte, or on FFh (ignored here, as
            // the picture loop ignores it).
            const std::string want = dos::valid_response;
            size_t matched = 0;
            for (;;) {
                int b = next();
                if (b < 0) return o;
                if (b == static_cast<uint8_t>(want[matched])) {
                    if (++matched == want.size()) break;
                    continue;
                }
                matched = 0;
                if (b == 0xFF) break;
            }
            o.replies += dos::signal_continue;
            int hi = next(), lo = next();
            if (hi < 0 || lo < 0) return o;
            const unsigned field = static_cast<unsigned>(hi * 256 + lo);
            const unsigned count = field < 768 ? 0 : field - 768;
            const bool fits = count <= dos::PICTURE_BYTES;
            Picture p{};
            uint32_t sum = 0;
            for (auto& c : p.palette) {
                const int b = next();
                if (b < 0) return o;
                c = static_cast<uint8_t>(b);
                sum += c;
            }
            for (unsigned i = 0; i < count; ++i) {
                const int b = next();
                if (b < 0) return o;
                if (fits) p.pixels.push_back(static_cast<uint8_t>(b));
                sum += static_cast<uint8_t>(b);
            }
            uint32_t crc = 0;
            for (int i = 0; i < 4; ++i) {
                const int b = next();
                if (b < 0) return o;
                crc = crc * 256 + static_cast<uint32_t>(b);
            }
            const bool good = crc == sum && fits;
            if (good) o.pictures.push_back(p);
            for (int i = 0; i < 3; ++i)
                o.replies += good ? dos::signal_next : dos::signal_resend;
            const int answer = next();
            if (answer <= 0) return o; // no answer yet, or 0: no more pictures
        }
        return o;
    }

private:
    int next() { return at_ < s_.size() ? static_cast<uint8_t>(s_[at_++]) : -1; }
    const std::string& s_;
    size_t at_ = 0;
};

struct Rig {
    std::unique_ptr<vpc::Machine> m;
    dos::t_port_info table[2] = {};

    explicit Rig(const std::string& drive_c) {
        vpc::MachineConfig cfg = testing_support::test_config(drive_c);
        cfg.com[0] = "scripted";
        m = vpc::make_machine(cfg);
        // The driver's globals as at program load, then the terminal's port set-up.
        dos::gp_ctrlbrk_vector = nullptr;
        dos::gp_orig_asynch_vector = nullptr;
        dos::g_num_ports = 1;
        dos::gp_port_info = table;
        dos::g_uart_irq = 4;
        table[0].base_address = 0x3F8;
        table[0].baud_rate = 19200;
        table[0].data_bits = 8;
        table[0].parity = 0;
        table[0].stop_bits = 1;
        table[0].obey_rts_cts = 0;
        if (dos::Init_UART() != 1) fuzz::fail("the UART could not be set up");
        dos::Raise_RTS();
        dos::com_port = 1;
        dos::tarnel_active = 1;
    }
    ~Rig() { dos::gp_port_info = nullptr; }
    vpc::ScriptedBackend& line() {
        m->reschedule();
        return dynamic_cast<vpc::ScriptedBackend&>(m->com[0]->line());
    }
};

// The picture loop of the terminal's main, without the screen: each picture taken as good is
// kept as the terminal holds it.
void picture_loop(unsigned max_pictures, std::vector<Picture>& pictures) {
    for (unsigned n = 0; n < max_pictures; ++n) {
        dos::get_response(0);
        dos::Send_string(static_cast<uint16_t>(dos::com_port), dos::signal_continue);
        dos::size = dos::get_size();
        dos::get_palette();
        dos::size = static_cast<int16_t>(dos::size - 768);
        dos::get_pixels();
        FUZZ_CHECK(dos::tarnel_active);
        const uint32_t crc = dos::check_CRC();
        const bool good = crc == dos::this_crc && dos::picture_fits();
        if (good) {
            Picture p;
            std::copy(dos::palette, dos::palette + 768, p.palette.begin());
            p.pixels.assign(dos::mypic, dos::mypic + dos::pixel_count());
            pictures.push_back(std::move(p));
        }
        if (!dos::send_signal(good ? dos::signal_next : dos::signal_resend)) return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static testing_support::TempDir* dir = new testing_support::TempDir;
    constexpr unsigned kMaxPictures = 4;
    const std::string stream(reinterpret_cast<const char*>(data), size);
    const Outcome want = Model(stream).run(kMaxPictures);

    Rig rig(dir->path());
    rig.line().receive(1'000'000, stream);
    std::vector<Picture> pictures;
    try {
        picture_loop(kMaxPictures, pictures);
    } catch (const vpc::Stalled&) {
        // The stream ended while the terminal waited for more.
    }
    // The last reply may still wait in the driver's ring: the machine runs until it is out.
    try {
        for (long k = 0; k < 1'000'000 && rig.table[0].tx_head != rig.table[0].tx_tail; ++k)
            (void)dos::inp(0x80);
    } catch (const vpc::Stalled&) {
    }
    rig.m->com[0]->finish();
    FUZZ_CHECK(rig.line().sent_bytes() == want.replies);
    FUZZ_CHECK(pictures == want.pictures);
    return 0;
}
