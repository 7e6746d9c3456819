// The rate the computer's side set on the pseudo-terminal. termios2 comes from kernel
// headers that clash with <termios.h>, hence a file of its own.
#pragma once

#include <cstdint>

namespace nDevsim {

// Output rate of the terminal behind `fd` (the master answers for its slave); 0 if unknown.
uint32_t lineRateOf(int fd);

}  // namespace nDevsim
