#include "data_sources/x25_windows.h"

#include <array>

#include "mavlink.h"

namespace {

constexpr unsigned kRegisterBits = 16;
constexpr unsigned kNibbleBits = 4;
constexpr unsigned kNibbles = kRegisterBits / kNibbleBits;
constexpr unsigned kNibbleValues = 1U << kNibbleBits;
// Windows shorter than 2^kPowers octets take the tables: a MAVLink v1 frame is at most 263.
constexpr unsigned kPowers = 9;

// One zero octet through the register.
constexpr uint16_t zeroOctet(uint16_t r) {
  return static_cast<uint16_t>((r >> 8) ^ mavlink_x25_table[r & 0xFF]);
}

// For each k, 2^k zero octets through the register, as one table per nibble of the register
// before them: the map is linear, so the four nibbles' entries XOR to the whole.
using tPowerTables =
    std::array<std::array<std::array<uint16_t, kNibbleValues>, kNibbles>, kPowers>;

constexpr uint16_t applyPower(const tPowerTables& tables, unsigned k, uint16_t r) {
  uint16_t out = 0;
  for (unsigned q = 0; q < kNibbles; ++q) {
    out = static_cast<uint16_t>(out ^ tables[k][q][(r >> (q * kNibbleBits)) & 0xF]);
  }
  return out;
}

constexpr tPowerTables buildPowerTables() {
  tPowerTables tables{};
  for (unsigned k = 0; k < kPowers; ++k) {
    std::array<uint16_t, kRegisterBits> basis{};  // where each register bit ends up
    for (unsigned bit = 0; bit < kRegisterBits; ++bit) {
      const auto r = static_cast<uint16_t>(1U << bit);
      basis[bit] = k == 0 ? zeroOctet(r) : applyPower(tables, k - 1, applyPower(tables, k - 1, r));
    }
    for (unsigned q = 0; q < kNibbles; ++q) {
      for (unsigned value = 0; value < kNibbleValues; ++value) {
        uint16_t image = 0;
        for (unsigned b = 0; b < kNibbleBits; ++b) {
          if ((value >> b) & 1U) image = static_cast<uint16_t>(image ^ basis[q * kNibbleBits + b]);
        }
        tables[k][q][value] = image;
      }
    }
  }
  return tables;
}

constexpr tPowerTables kPowerTables = buildPowerTables();

}  // namespace

uint16_t tX25Windows::window(const uint8_t* data, size_t from, size_t to, uint16_t initial) {
  const size_t length = to - from;
  if (length >= (size_t{1} << kPowers)) return mavlink_crc_accumulate_buffer(initial, data + from, length);
  // Restart where a window begins outside what is covered: nothing before it is needed.
  if (m_prefix.empty() || from < m_base || from >= m_base + m_prefix.size()) {
    m_prefix.assign(1, 0);
    m_base = from;
  }
  for (size_t pos = m_base + m_prefix.size() - 1; pos < to; ++pos) {
    m_prefix.push_back(mavlink_crc_accumulate(data[pos], m_prefix.back()));
  }
  uint16_t carried = static_cast<uint16_t>(m_prefix[from - m_base] ^ initial);
  for (unsigned k = 0; k < kPowers; ++k) {
    if ((length >> k) & 1U) carried = applyPower(kPowerTables, k, carried);
  }
  return static_cast<uint16_t>(m_prefix[to - m_base] ^ carried);
}

void tX25Windows::dropFront(size_t count) {
  if (count <= m_base) {
    m_base -= count;
  } else if (count - m_base < m_prefix.size()) {
    m_prefix.erase(m_prefix.begin(), m_prefix.begin() + static_cast<std::ptrdiff_t>(count - m_base));
    m_base = 0;
  } else {
    clear();
  }
}

void tX25Windows::clear() {
  m_prefix.clear();
  m_base = 0;
}
