// Running X.25 checksums over the cutter's buffer, so the checksum of any window of it costs
// a fixed handful of table look-ups however long the window is. The checksum is linear: the
// register after a window is the register after everything up to its end, XOR the register
// before the window carried across the window's length of zero octets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class tX25Windows {
 public:
  // The X.25 register after the octets [from, to) of `data`, starting from `initial`.
  // Positions are indexes into `data`, which must hold the same octets at the same places
  // from call to call (until dropFront or clear); the running checksums grow to `to`.
  uint16_t window(const uint8_t* data, size_t from, size_t to, uint16_t initial);
  // The buffer's first `count` octets were moved out: positions shift down by `count`.
  void dropFront(size_t count);
  void clear();

 private:
  // m_prefix[i]: the register, from 0, after the octets [m_base, m_base + i).
  std::vector<uint16_t> m_prefix;
  size_t m_base = 0;
};
