#include "terminal/vistrel.h"

#include "terminal/config_file.h"
#include "terminal/vga.h"
#include "uart/uart.h"
#include "uart/uartmacs.h"
#include "uart/uartregs.h"
#include "vga/kqzvga.h"

namespace dos {

UART_DEFINE_IO_DELAY

int16_t com_port;
uint8_t tarnel_active;
int16_t size;
uint8_t palette[768];
uint8_t mypic[PICTURE_BYTES];
uint32_t this_crc;
uint8_t reading;

const char valid_response[11] = "KQZ\x01"
                                "001ENA";
const char signal_continue[8] = "KQZCONT";
const char signal_resend[8] = "KQZRESD";
const char signal_next[8] = "KQZNEXT";
const char signal_abort[8] = "KQZABRT";
const char signal_test[8] = "KQZTEST";

namespace {
constexpr int ESC = 0x1B;
constexpr unsigned QUIT_DRAIN_TICKS = 37; // two seconds of BIOS ticks

// A byte taken from the driver in the same pass in which a key was found waiting. It is kept
// for the next wait instead of being lost.
int16_t held_byte = -1;

int16_t take_byte() {
    if (held_byte >= 0) {
        const int16_t b = held_byte;
        held_byte = -1;
        return b;
    }
    return Read_char(static_cast<uint16_t>(com_port));
}

// One byte of a picture record. Esc gives up the link; any other key is discarded.
uint8_t wait_byte() {
    uint8_t byte = 0;
    reading = 1;
    while (reading) {
        int16_t charin;
        for (;;) {
            charin = take_byte();
            if (charin >= 0 || kbhit()) break;
        }
        if (!kbhit()) {
            // The key that ended the poll may be gone again (a Ctrl-C that DOS took): then
            // there is no byte yet and the wait goes on.
            if (charin < 0) continue;
            reading = 0;
            byte = static_cast<uint8_t>(charin & 0xFF);
            continue;
        }
        if (charin >= 0) held_byte = charin;
        if (getch() == ESC) {
            tarnel_active = 0;
            reading = 0;
            Send_string(static_cast<uint16_t>(com_port), signal_abort);
        }
    }
    return byte;
}

uint32_t bios_ticks() {
    REGS r{};
    r.h.ah = 0x00;
    int86(0x1A, &r, &r);
    return (static_cast<uint32_t>(r.x.cx) << 16) | r.x.dx;
}

// Lets the last signal leave before the FIFO reset of Exit_UART would drop it: waits until
// the transmit ring and the UART's transmitter are empty, at most two seconds.
void drain_transmitter() {
    if (!gp_ctrlbrk_vector || !gp_port_info) return;
    t_port_info* p = gp_port_info;
    const uint32_t start = bios_ticks();
    for (;;) {
        // The ring is looked at before LSR: the LSR read is a point where the interrupt
        // routine may still move the ring's last bytes into the UART.
        const bool ring_empty = p->tx_head == p->tx_tail;
        const uint8_t lsr = inp(static_cast<uint16_t>(p->base_address + LSR));
        if (ring_empty && (lsr & LSR_TX_EMPTY)) return;
        if (bios_ticks() - start >= QUIT_DRAIN_TICKS) return;
    }
}
} // namespace

void Raise_RTS() {
    const auto mcr = static_cast<uint16_t>(gp_port_info[0].base_address + MCR);
    const uint8_t value = inp(mcr);
    Io_delay(2);
    outp(mcr, static_cast<uint8_t>(value | MCR_RTS));
}

void quit(int16_t error_level, const char* msg) {
    set_mode(0x03);
    printf("\x1b[0;37;40m");
    clrscr();
    if (error_level != 0) printf("%s", msg);
    drain_transmitter();
    Exit_UART(0);
    exit(error_level);
}

int16_t get_response(int16_t talkback) {
    const char* p = valid_response;
    int16_t ret_val = 1;
    int16_t stay_here = 1;
    int16_t charin = 0;
    while (stay_here) {
        bool key_ended_wait = false;
        for (;;) {
            if (kbhit()) {
                key_ended_wait = true;
                break;
            }
            charin = take_byte();
            if (charin >= 0) break;
        }
        // A pass that ended on a key took no byte: it only serves the key, so typing never
        // disturbs the match in progress.
        if (!key_ended_wait) {
            charin = static_cast<int16_t>(charin & 0xFF);
            if (talkback == 1 && !kbhit()) printf("%c", charin);
            if (charin == static_cast<uint8_t>(*p)) {
                ++p;
                if (*p == '\0') stay_here = 0;
                continue;
            }
            // The byte that failed is not tried again as a new start.
            p = valid_response;
            if (charin == 0xFF) {
                ret_val = 0;
                stay_here = 0;
            }
        }
        if (kbhit()) {
            charin = static_cast<int16_t>(getch());
            if (charin == ESC) {
                ret_val = 0;
                stay_here = 0;
            }
            if (talkback == 1)
                Send_char(static_cast<uint16_t>(com_port), static_cast<uint8_t>(charin));
        }
    }
    return ret_val;
}

int16_t get_size() {
    const uint8_t high = wait_byte();
    uint8_t low = 0;
    if (tarnel_active) low = wait_byte();
    return static_cast<int16_t>(high * 256 + low);
}

void get_palette() {
    this_crc = 0;
    gotoxy(1, 1);
    printf("\nGetting palette          ");
    for (int i = 0; i < 768 && tarnel_active; ++i) {
        const uint8_t b = wait_byte();
        if (!tarnel_active) break;
        palette[i] = b;
        this_crc += b;
    }
}

// The pixel bytes the size field announces: the field less the palette, the field taken as
// an unsigned 16-bit number, so that a large record is read to its end; a field below 768
// announces none.
uint16_t pixel_count() {
    const auto field = static_cast<uint16_t>(size + 768);
    return field < 768 ? 0 : static_cast<uint16_t>(field - 768);
}

// Reads the pixel bytes. A record that announces more than the buffer holds is read to its
// end and counted in the checksum, so the record stays in step, but nothing of it is stored:
// such a picture is taken as bad (picture_fits).
void get_pixels() {
    const uint16_t count = pixel_count();
    const bool fits = picture_fits();
    for (uint32_t i = 0; i < count && tarnel_active; ++i) {
        const uint8_t b = wait_byte();
        if (!tarnel_active) break;
        if (fits) mypic[i] = b;
        this_crc += b;
    }
}

// Whether the record's pixels fit the buffer; a larger picture cannot be shown whole, so it
// is asked for again like a damaged one.
bool picture_fits() {
    return pixel_count() <= PICTURE_BYTES;
}

uint32_t check_CRC() {
    uint32_t value = 0;
    for (int i = 0; i < 4 && tarnel_active; ++i) {
        const uint8_t b = wait_byte();
        if (!tarnel_active) break;
        value = value * 256 + b;
    }
    return value;
}

int16_t send_signal(const char* signal) {
    int16_t reply = 0;
    reading = 1;
    while (reading) {
        for (int i = 0; i < 3; ++i)
            Send_string(static_cast<uint16_t>(com_port), signal);
        for (;;) {
            int16_t result;
            for (;;) {
                result = take_byte();
                if (result >= 0 || kbhit()) break;
                if (result != -2) printf("\n%d", result);
            }
            if (kbhit()) {
                if (result >= 0) held_byte = result;
                if (getch() == ESC) {
                    reading = 0;
                    tarnel_active = 0;
                    Send_string(static_cast<uint16_t>(com_port), signal_abort);
                }
                break; // any other key: the signal goes out three more times
            }
            if (result < 0) continue; // the key that ended the poll is gone again
            reading = 0;
            reply = static_cast<int16_t>(result & 0xFF);
            break;
        }
    }
    return reply;
}

void showit(int16_t count, far_ptr pic) {
    const far_ptr screen = MK_FP(0xA000, 16110);
    for (uint16_t i = 0; i < static_cast<uint16_t>(count) && i < PICTURE_BYTES; i += 100) {
        far_copy(far_offset(screen, (i / 100) * 320u), far_offset(pic, i), 100);
    }
}

int main() {
    comport_info comport{};
    int16_t picture = 0;
    const char* send_string = signal_next;

    g_num_ports = 1;
    gp_port_info = static_cast<t_port_info*>(calloc(1, sizeof(t_port_info)));
    clrscr();
    if (get_tarnel_config(&comport) < 0) quit(1, "\nError: No config file found.");
    if (!is_vga()) quit(2, "\nError: No VGA card found!");
    comport.com_port = 1;
    com_port = static_cast<int16_t>(comport.com_port);
    if (gp_port_info) {
        gp_port_info->base_address = comport.com_port_base;
        gp_port_info->baud_rate = static_cast<uint32_t>(static_cast<int32_t>(comport.baud));
        gp_port_info->data_bits = 8;
        gp_port_info->parity = 0;
        gp_port_info->stop_bits = 1;
        gp_port_info->obey_rts_cts = comport.rts_cts & 1;
    }
    if (Init_UART() == -1) quit(3, "\nCouldn't init the com port properly!");
    // A peer with RTS/CTS flow control may send from here on.
    Raise_RTS();
    if (!Check_CD(static_cast<int16_t>(comport.com_port_base))) quit(10, "No Carrier, quitting!");
    if (get_response(0) != 1) quit(2, "Handshaking attempt failed! ");
    tarnel_active = 1;
    Send_string(static_cast<uint16_t>(com_port), signal_continue);

    const auto base = static_cast<int16_t>(comport.com_port_base);
    while (Check_CD(base) && tarnel_active) {
        tarnel_active = static_cast<uint8_t>(get_response(1));
        while (kbhit())
            getch();
        set_mode(0x13);
        clrscr();
        Send_string(static_cast<uint16_t>(com_port), signal_continue);
        picture = 1;
        while (Check_CD(base) && tarnel_active && picture) {
            gotoxy(1, 1);
            printf("\nHost building picture...");
            get_response(0);
            Send_string(static_cast<uint16_t>(com_port), signal_continue);
            size = get_size();
            get_palette();
            size = static_cast<int16_t>(size - 768);
            gotoxy(1, 1);
            printf("\nGetting image data...    ");
            get_pixels();
            if (tarnel_active) {
                const uint32_t crc = check_CRC();
                if (tarnel_active) {
                    if (crc == this_crc && picture_fits()) {
                        SetVgaPalette(data_ptr(palette), 256);
                        showit(static_cast<int16_t>(pixel_count()), data_ptr(mypic));
                        printf("\a\aDONE");
                        getch();
                        send_string = signal_next;
                    } else {
                        for (int i = 0; i < 3; ++i)
                            printf("\n***Error...resending***");
                        send_string = signal_resend;
                    }
                    picture = send_signal(send_string);
                    clrscr();
                }
            }
        }
        set_mode(0x03);
    }
    quit(0, "");
}

} // namespace dos
