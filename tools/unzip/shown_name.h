// Names from an archive as messages may show them: an entry's name is the archive maker's
// text, and the control characters in it would reach the user's terminal as commands.
#pragma once
#include <string>

namespace unzip {

// Whether `name` holds a control character: a byte below 20h, DEL, or one of the C1 controls
// (U+0080 to U+009F) as UTF-8 writes them.
bool has_control_characters(const std::string& name);

// `name` with every control character made visible: C0 controls and DEL in caret notation
// (ESC as ^[, a line feed as ^J, DEL as ^?), C1 controls in UTF-8 and lone bytes 80h-9Fh
// (which a terminal in an 8-bit mode takes as C1 controls) as \xHH. Everything else stays,
// so that UTF-8 and code page 437 letters read as they are.
std::string shown(const std::string& name);

} // namespace unzip
