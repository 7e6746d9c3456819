// termios2 comes from kernel headers that clash with <termios.h>, so the one call that needs
// it lives in its own file behind this seam.
#pragma once

#include <cstdint>

namespace serial::detail {

// Sets the input and output speed of the open terminal `fd` to any rate (BOTHER), keeping
// the rest of its settings. Returns 0, or the errno of the failing call.
int setCustomBaud(int fd, uint32_t baudrate);

}  // namespace serial::detail
