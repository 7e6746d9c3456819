#include "custom_baud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdlib>

namespace serial::detail {

constexpr long long kMaxRateErrorDivisor = 50;  // 2 %: what an 8N1 frame tolerates

int setCustomBaud(int fd, uint32_t baudrate) {
  struct termios2 settings;
  if (ioctl(fd, TCGETS2, &settings) != 0) return errno;
  settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  settings.c_ispeed = baudrate;
  settings.c_ospeed = baudrate;
  if (ioctl(fd, TCSETS2, &settings) != 0) return errno;
  // A driver that cannot reach the rate falls back to another one without failing: read
  // back what it took. A UART frame survives a rate that is 2 % off.
  if (ioctl(fd, TCGETS2, &settings) != 0) return errno;
  const long long offBy = std::llabs(static_cast<long long>(settings.c_ospeed) - baudrate);
  return offBy * kMaxRateErrorDivisor <= baudrate ? 0 : EINVAL;
}

}  // namespace serial::detail
