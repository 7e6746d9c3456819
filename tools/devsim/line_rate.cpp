/*
 * Reads the output baud rate of a terminal through termios2, or 0.
 */
#include "line_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace nDevsim {

uint32_t lineRateOf(int fd) {
  struct termios2 settings;
  if (ioctl(fd, TCGETS2, &settings) != 0) return 0;
  return settings.c_ospeed;
}

}  // namespace nDevsim
