#include "mavlink.h"

#include <array>
#include <cstring>

namespace {

constexpr mavlink_msg_entry_t kMessages[] = {
#include "mavlink_message_table.inc"
};

constexpr size_t kMsgIdCount = 256;  // MAVLink 1 message ids are one octet
constexpr int16_t kNoEntry = -1;

// Row index by message id, built at compile time from the generated table.
constexpr std::array<int16_t, kMsgIdCount> buildIndex() {
  std::array<int16_t, kMsgIdCount> index{};
  for (auto& slot : index) slot = kNoEntry;
  for (size_t i = 0; i < sizeof(kMessages) / sizeof(kMessages[0]); ++i) {
    index[kMessages[i].msgid] = static_cast<int16_t>(i);
  }
  return index;
}
constexpr std::array<int16_t, kMsgIdCount> kIndex = buildIndex();

constexpr const mavlink_msg_entry_t* entryOf(uint32_t msgid) {
  if (msgid >= kMsgIdCount || kIndex[msgid] == kNoEntry) return nullptr;
  return &kMessages[kIndex[msgid]];
}

// The hand-written layouts below must agree with the published table.
constexpr bool hasLength(uint32_t msgid, uint8_t length) {
  return kIndex[msgid] != kNoEntry && kMessages[kIndex[msgid]].len == length;
}
static_assert(hasLength(MAVLINK_MSG_ID_SYSTEM_TIME, MAVLINK_MSG_ID_SYSTEM_TIME_LEN));
static_assert(hasLength(MAVLINK_MSG_ID_ADSB_VEHICLE, MAVLINK_MSG_ID_ADSB_VEHICLE_LEN));
static_assert(kIndex[MAVLINK_MSG_ID_HEARTBEAT] != kNoEntry);

// X.25 checksum: row 0 is the layer's table; row k is an octet followed by k zero octets, so
// eight octets are one XOR of eight look-ups that do not wait on each other.
constexpr size_t kSlice = 8;
using tX25Tables = std::array<std::array<uint16_t, 256>, kSlice>;
constexpr tX25Tables buildX25Tables() {
  tX25Tables tables{};
  tables[0] = mavlink_x25_table;
  for (size_t k = 1; k < kSlice; ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      const uint16_t prev = tables[k - 1][i];
      tables[k][i] = static_cast<uint16_t>((prev >> 8) ^ tables[0][prev & 0xFF]);
    }
  }
  return tables;
}
constexpr tX25Tables kX25Tables = buildX25Tables();

struct tChannel {
  mavlink_status_t status;
  mavlink_message_t rx;  // the frame being received
};

tChannel s_aChannels[MAVLINK_COMM_NUM_BUFFERS];

// The payload completed with zeros up to `full` octets, as the library reads a message
// whose trailing zero octets were cut.
template <size_t kFull>
std::array<uint8_t, kFull> paddedPayload(const mavlink_message_t& msg) {
  std::array<uint8_t, kFull> bytes{};
  const size_t present = msg.len < kFull ? msg.len : kFull;
  std::memcpy(bytes.data(), msg.payload, present);
  return bytes;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(le16(p)) | (static_cast<uint32_t>(le16(p + 2)) << 16);
}
uint64_t le64(const uint8_t* p) {
  return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

}  // namespace

const mavlink_msg_entry_t* mavlink_get_msg_entry(uint32_t msgid) { return entryOf(msgid); }

uint16_t mavlink_crc_accumulate_buffer(uint16_t crc, const uint8_t* data, size_t length) {
  const tX25Tables& t = kX25Tables;
  for (; length >= kSlice; length -= kSlice, data += kSlice) {
    crc = static_cast<uint16_t>(t[7][data[0] ^ (crc & 0xFF)] ^ t[6][data[1] ^ (crc >> 8)] ^
                                t[5][data[2]] ^ t[4][data[3]] ^ t[3][data[4]] ^ t[2][data[5]] ^
                                t[1][data[6]] ^ t[0][data[7]]);
  }
  for (; length > 0; --length, ++data) crc = mavlink_crc_accumulate(*data, crc);
  return crc;
}

uint16_t mavlink_crc_calculate(const uint8_t* data, size_t length) {
  return mavlink_crc_accumulate_buffer(X25_INIT_CRC, data, length);
}

uint8_t mavlink_parse_char(uint8_t chan, uint8_t c, mavlink_message_t* r_message,
                           mavlink_status_t* r_status) {
  if (chan >= MAVLINK_COMM_NUM_BUFFERS) return 0;
  tChannel& ch = s_aChannels[chan];
  const uint8_t received = mavlink_frame_char_buffer(&ch.rx, &ch.status, c, r_message, r_status);
  return received == MAVLINK_FRAMING_OK ? 1 : 0;
}

mavlink_status_t* mavlink_get_channel_status(uint8_t chan) {
  if (chan >= MAVLINK_COMM_NUM_BUFFERS) return nullptr;
  return &s_aChannels[chan].status;
}

void mavlink_reset_channel_status(uint8_t chan) {
  if (chan >= MAVLINK_COMM_NUM_BUFFERS) return;
  s_aChannels[chan] = tChannel{};
}

void mavlink_msg_system_time_decode(const mavlink_message_t* msg, mavlink_system_time_t* out) {
  const auto p = paddedPayload<MAVLINK_MSG_ID_SYSTEM_TIME_LEN>(*msg);
  out->time_unix_usec = le64(&p[0]);
  out->time_boot_ms = le32(&p[8]);
}

void mavlink_msg_adsb_vehicle_decode(const mavlink_message_t* msg, mavlink_adsb_vehicle_t* out) {
  const auto p = paddedPayload<MAVLINK_MSG_ID_ADSB_VEHICLE_LEN>(*msg);
  out->ICAO_address = le32(&p[0]);
  out->lat = static_cast<int32_t>(le32(&p[4]));
  out->lon = static_cast<int32_t>(le32(&p[8]));
  out->altitude = static_cast<int32_t>(le32(&p[12]));
  out->heading = le16(&p[16]);
  out->hor_velocity = le16(&p[18]);
  out->ver_velocity = static_cast<int16_t>(le16(&p[20]));
  out->flags = le16(&p[22]);
  out->squawk = le16(&p[24]);
  out->altitude_type = p[26];
  std::memcpy(out->callsign, &p[27], MAVLINK_MSG_ADSB_VEHICLE_FIELD_CALLSIGN_LEN);
  out->emitter_type = p[36];
  out->tslc = p[37];
}
