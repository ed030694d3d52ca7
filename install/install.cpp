// The installer's flow: start-up, the loop that polls the keyboard and then the mouse, the
// directory entry, the run of the extractor and the single way out.
#include "install/install.h"

#include <cstring>

namespace dos {

char* destination;

namespace {

constexpr int ENTER = 13;
constexpr int TAB = 9;
constexpr int SHIFT_TAB_SCAN = 15;

constexpr float PRESS_PAUSE = 0.1f;       // seconds
constexpr double TIMER_RATE = 18.2;       // BIOS ticks per second
constexpr dword TICKS_PER_DAY = 0x1800B0; // where the BIOS count starts again at midnight

constexpr int DOS_NOT_ENOUGH_MEMORY = 8;
constexpr word DOS_ATTR_DIRECTORY = 0x10;

// The note under the directory box, on the screen's black: why a name cannot be used.
constexpr int NOTE_ROW = 15;
constexpr const char* BLANK_NOTE =
    "Destination directory may not contain blanks: PKUNZIP.EXE would split it.";

// The field holds what fits between its first typed column and its right end; the name
// keeps room for the backslash that ends it.
constexpr int FIELD_INPUT_COLUMN = FIELD_COLUMN + 1;
constexpr int FIELD_INPUT_ROOM = FIELD_COLUMN + FIELD_WIDTH - FIELD_INPUT_COLUMN;

dword bios_ticks() {
    REGS r{};
    r.h.ah = 0x00;
    int86(0x1A, &r, &r);
    return (static_cast<dword>(r.x.cx) << 16) | r.x.dx;
}

// Whether the pointer's cell lies on the face of button `b` as drawn at its place.
bool on_face(const button_info& b) {
    const int first = b.x - 1;
    const int last = first + static_cast<int>(std::strlen(b.text_string)) + 4 - 1;
    return mousey == b.y - 1 && mousex >= first && mousex <= last;
}

// The press of button `b`: the other one drawn normal, `b` pressed, a pause, `b` focused.
// Neither the focus nor the field markers change.
void press(const button_info* b, const button_info* other) {
    MOUHIDE();
    display_button(other, 1);
    display_button(b, 3);
    pause(PRESS_PAUSE);
    display_button(b, 2);
    MOUSHOW();
}

// DOS's line input into `buf` (maximum in buf[0], length back in buf[1], the characters from
// buf[2]), which never stores more than the maximum.
void read_line(char* buf, int max_chars) {
    buf[0] = static_cast<char>(max_chars + 1); // room for the carriage return
    REGS r{};
    SREGS s{};
    r.h.ah = 0x0A;
    s.ds_ptr = buf;
    int86x(0x21, &r, &r, &s);
}

// Creates `name` with DOS's create-directory call. A directory that is there already counts
// as made: DOS refuses to create it, and its attributes then show a directory.
bool make_directory(char* name) {
    REGS r{};
    SREGS s{};
    r.h.ah = 0x39;
    s.ds_ptr = name;
    int86x(0x21, &r, &r, &s);
    if (!r.x.cflag) return true;
    REGS a{};
    SREGS as{};
    a.x.ax = 0x4300;
    as.ds_ptr = name;
    int86x(0x21, &a, &a, &as);
    return !a.x.cflag && (a.x.cx & DOS_ATTR_DIRECTORY);
}

// Whether the command tail can carry `name` as one argument: DOS splits the tail at blanks
// and tabs, so the extractor would get the name in pieces and take its first piece for the
// target and the rest for something else.
bool fits_command_tail(const char* name) {
    return std::strpbrk(name, " \t") == nullptr;
}

bool note_shown = false;

// Writes `text` as the note under the directory box, in yellow, or clears the note when it
// is empty, back to the grey on black that the cleared screen has.
void show_note(const char* text) {
    const bool clearing = text[0] == '\0';
    if (clearing && !note_shown) return;
    note_shown = !clearing;
    MOUHIDE();
    textcolor(clearing ? 7 : 14);
    textbackground(0);
    gotoxy(FIELD_COLUMN, NOTE_ROW);
    cprintf("%-*s", FIELD_WIDTH, text);
    // The colours that the focus display writes its markers with.
    textcolor(12);
    textbackground(1);
    MOUSHOW();
}

// The Accept action. A name that the extractor could not be given is refused before anything
// is made: the note says why, a beep marks the refusal, and the loop goes on so that the name
// can be typed again.
void accept() {
    press(&button1, &button2);
    if (!fits_command_tail(destination)) {
        show_note(BLANK_NOTE);
        putchar('\a');
        return;
    }
    copy_files(destination);
}

} // namespace

void pause(float len) {
    const dword t1 = bios_ticks();
    for (;;) {
        const dword t = bios_ticks();
        const dword elapsed = t >= t1 ? t - t1 : t + TICKS_PER_DAY - t1;
        if (static_cast<double>(elapsed) > len * TIMER_RATE) return;
    }
}

void quit(int16_t error) {
    MOUDEINIT();
    // Text mode 2 with bit 7 set keeps what the screen holds: the last texts stay readable.
    REGS r{};
    r.x.ax = 0x0082;
    int86(0x10, &r, &r);
    exit(error);
}

void input_directory(char* p) {
    char* temp = static_cast<char*>(calloc(NAME_BYTES, 1));
    if (!temp) return; // no room for the work buffer: no line is read
    MOUHIDE();
    // A new entry replaces the earlier name: the field is shown empty again (through standard
    // output, so that its cells keep their colours) and the name ends where this entry begins.
    *p = '\0';
    gotoxy(FIELD_COLUMN, FIELD_ROW);
    for (int i = 0; i < FIELD_WIDTH; ++i)
        printf("%c", 0xB0);
    if (p != destination) {
        gotoxy(FIELD_COLUMN, FIELD_ROW);
        printf("%c", static_cast<byte>(p[-1]));
    }
    gotoxy(FIELD_INPUT_COLUMN, FIELD_ROW);
    const int name_room = NAME_BYTES - 1 - static_cast<int>(p - destination) - 1;
    const int room = name_room < FIELD_INPUT_ROOM ? name_room : FIELD_INPUT_ROOM;
    read_line(temp, room);
    int len = static_cast<byte>(temp[1]);
    if (len > room) len = room;
    std::memcpy(p, temp + 2, len);
    p[len] = '\0';
    if (len == 0 || p[len - 1] != '\\') {
        p[len] = '\\';
        p[len + 1] = '\0';
    }
    MOUSHOW();
    show_note(fits_command_tail(destination) ? "" : BLANK_NOTE);
    free(temp);
}

void copy_files(char* name) {
    char* temp = static_cast<char*>(calloc(NAME_BYTES, 1));
    MOUHIDE(); // the pointer is not shown again
    textcolor(7);
    textbackground(0);
    clrscr();
    if (!temp) {
        printf("\nAn error has occured, try again!");
        printf("\n\nNot enough memory.");
        quit(1);
    }
    const size_t n = std::strlen(name);
    if (n > 0) std::memcpy(temp, name, n - 1); // without the trailing backslash
    // An empty name is the current directory, which is there.
    if (temp[0] != '\0' && !make_directory(temp)) {
        printf("Destination directory could not be created!");
        quit(1);
    }
    std::strcpy(temp, "vistrel.zip");
    // The C library builds the command tail: a blank and each argument in turn, an empty name
    // adding nothing; the extractor gets the installer's environment.
    const int result = spawnlp(P_WAIT, "PKUNZIP.EXE", "PKUNZIP.EXE", temp, name, nullptr);
    free(temp);
    if (result == -1) {
        printf("\nAn error has occured, try again!");
        if (_doserrno == DOS_NOT_ENOUGH_MEMORY) printf("\n\nNot enough memory.");
        quit(1);
    }
    if (result != 0) {
        // The extractor has said what went wrong: its lines stay on the screen above these.
        printf("\nThe files could not be unpacked: PKUNZIP.EXE ended with exit code %d.\n", result);
        printf("%s is not installed; see the messages above, then try again.\n", "Vistrel");
        quit(1);
    }
    textcolor(7);
    textbackground(0);
    clrscr();
    printf("%s successfully installed!  Have Fun.\n\n", "Vistrel");
    printf("\t\t\t\t\t\tHalvorn Technologies\n");
    quit(0);
}

int main() {
    char* label1;
    char* label2;
    int16_t leave = 0;
    byte input;
    minforectype m{};

    top[0] = '\0';
    destination = static_cast<char*>(calloc(NAME_BYTES, 1));
    label1 = static_cast<char*>(calloc(LABEL_BYTES, 1));
    label2 = static_cast<char*>(calloc(LABEL_BYTES, 1));
    if (!destination || !label1 || !label2) {
        printf("Not enough memory to run the installer.\n");
        quit(1);
    }
    button1.text_string = label1;
    button2.text_string = label2;

    MOUINIT();
    MOUSHOW();
    MOUHIDE();
    draw_screen();
    MOUSHOW();

    while (leave != 1) {
        if (kbhit()) {
            input = static_cast<byte>(getch());
            switch (input) {
            case 0:
                input = static_cast<byte>(getch());
                if (input == SHIFT_TAB_SCAN) last_item();
                break;
            case TAB:
                next_item();
                break;
            case ENTER:
                if (current_item == 0) {
                    input_directory(destination);
                } else if (current_item == 1) {
                    accept();
                } else {
                    press(&button2, &button1);
                    leave = 1;
                }
                break;
            case 'A':
            case 'a':
                accept();
                break;
            case 'R':
            case 'r':
                press(&button2, &button1);
                leave = 1;
                break;
            default:
                destination[0] = static_cast<char>(input);
                input_directory(destination + 1);
                break;
            }
        }
        if (MOUCHECK()) {
            MOUGET(&m);
            // The kind of event is not looked at: a press or a release of either button on a
            // face acts on that button.
            if (on_face(button1)) {
                accept();
            } else if (on_face(button2)) {
                press(&button2, &button1);
                leave = 1;
            }
            MOUGET(&m);
        }
    }
    free(destination);
    // Hidden before the screen is cleared, as copy_files does: the library puts back what the
    // pointer covered when it is hidden, which would otherwise land on the cleared screen.
    MOUHIDE();
    textbackground(0);
    clrscr();
    quit(0);
}

} // namespace dos
