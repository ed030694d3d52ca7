// A chip that breaks the chips' rule, for the check's own test: it includes the board and a
// library beside the standard one. Never compiled.
#include "platform/chips/spoilt.h"

#include <cstdint>
#include <zlib.h>

#include "platform/board/machine.h"
