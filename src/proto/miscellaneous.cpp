/*
 * Implements the helpers: a CRC suffix for text lines, an arithmetic sequence fill and a
 * byte-order probe.
 */
#include "proto/miscellaneous.h"

#include <cstdint>
#include <cstring>

#include "proto/crc.h"
#include "proto/string_extensions.h"

int MISC_add_crc_str(char* text) {
  const size_t length = std::strlen(text);
  // The CRC covers the text as it stood before the comma. Its high byte is written first. The
  // buffer needs room for the comma, the hex digits and CR LF.
  const uint16_t crc = CRC_16(reinterpret_cast<const uint8_t*>(text), static_cast<int>(length));
  const uint8_t crcBytes[] = {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
  char* end = text + length;
  *end++ = ',';
  end = strBinToHexNoLeadingZeros(end, crcBytes, sizeof crcBytes);
  end = strCopy(end, "\r\n");
  return static_cast<int>(end - (text + length));
}

void MISC_create_pointers_array(int* out, int start, int step, int count) {
  // Unsigned steps wrap instead of overflowing.
  uint32_t value = static_cast<uint32_t>(start);
  for (int i = 0; i < count; ++i) {
    out[i] = static_cast<int>(value);
    value += static_cast<uint32_t>(step);
  }
}

int MISC_check_endian() {
  const uint16_t probe = 1;
  uint8_t first = 0;
  // Copies the lowest-addressed byte of the value 1, which is 1 only when the low byte is stored
  // first.
  std::memcpy(&first, &probe, 1);
  return first == 1 ? 1 : 0;
}

void MISC_do_nothing() {}
