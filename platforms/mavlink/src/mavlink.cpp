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

// X.25 checksum, least significant bit first: the register shifts right through the
// reflected polynomial. One table row per octet value.
constexpr uint16_t kX25ReflectedPoly = 0x8408;
constexpr std::array<uint16_t, 256> buildX25Table() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < table.size(); ++i) {
    unsigned r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1U) != 0 ? (r >> 1) ^ kX25ReflectedPoly : r >> 1;
    table[i] = static_cast<uint16_t>(r);
  }
  return table;
}
constexpr std::array<uint16_t, 256> kX25Table = buildX25Table();

struct tChannel {
  mavlink_status_t status;
  mavlink_message_t rx;  // the frame being received
  uint16_t crc;          // running checksum of the frame being received
  uint8_t checksumLow;   // first checksum octet as received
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

void finishFrame(tChannel& ch, uint8_t checksumHigh) {
  const mavlink_msg_entry_t* entry = entryOf(ch.rx.msgid);
  ch.rx.checksum = static_cast<uint16_t>(ch.checksumLow | (checksumHigh << 8));
  bool good = false;
  if (entry != nullptr) {
    const uint16_t expected = mavlink_crc_accumulate(entry->crc_extra, ch.crc);
    good = expected == ch.rx.checksum;
  }
  if (good) {
    ch.status.msg_received = MAVLINK_FRAMING_OK;
    ch.status.current_rx_seq = ch.rx.seq;
    ++ch.status.packet_rx_success_count;
  } else {
    ch.status.msg_received = MAVLINK_FRAMING_BAD_CRC;
    ++ch.status.packet_rx_drop_count;
    ++ch.status.parse_error;
  }
  ch.status.parse_state = MAVLINK_PARSE_STATE_IDLE;
}

// A header octet: kept in its field and counted into the checksum; the parser moves on.
template <typename tField>
void headerOctet(tChannel& ch, tField& field, uint8_t c, mavlink_parse_state_t next) {
  field = c;
  ch.crc = mavlink_crc_accumulate(c, ch.crc);
  ch.status.parse_state = next;
}

void frameChar(tChannel& ch, uint8_t c) {
  mavlink_status_t& st = ch.status;
  st.msg_received = MAVLINK_FRAMING_INCOMPLETE;
  switch (st.parse_state) {
    case MAVLINK_PARSE_STATE_IDLE:
      if (c == MAVLINK_STX_MAVLINK1) {
        ch.rx.magic = c;
        ch.crc = X25_INIT_CRC;
        st.parse_state = MAVLINK_PARSE_STATE_GOT_STX;
      }
      break;
    case MAVLINK_PARSE_STATE_GOT_STX:
      st.packet_idx = 0;
      headerOctet(ch, ch.rx.len, c, MAVLINK_PARSE_STATE_GOT_LENGTH);
      break;
    case MAVLINK_PARSE_STATE_GOT_LENGTH:
      headerOctet(ch, ch.rx.seq, c, MAVLINK_PARSE_STATE_GOT_SEQ);
      break;
    case MAVLINK_PARSE_STATE_GOT_SEQ:
      headerOctet(ch, ch.rx.sysid, c, MAVLINK_PARSE_STATE_GOT_SYSID);
      break;
    case MAVLINK_PARSE_STATE_GOT_SYSID:
      headerOctet(ch, ch.rx.compid, c, MAVLINK_PARSE_STATE_GOT_COMPID);
      break;
    case MAVLINK_PARSE_STATE_GOT_COMPID:
      headerOctet(ch, ch.rx.msgid, c,
                  ch.rx.len == 0 ? MAVLINK_PARSE_STATE_GOT_PAYLOAD : MAVLINK_PARSE_STATE_GOT_MSGID);
      break;
    case MAVLINK_PARSE_STATE_GOT_MSGID:
      ch.rx.payload[st.packet_idx++] = c;
      ch.crc = mavlink_crc_accumulate(c, ch.crc);
      if (st.packet_idx == ch.rx.len) st.parse_state = MAVLINK_PARSE_STATE_GOT_PAYLOAD;
      break;
    case MAVLINK_PARSE_STATE_GOT_PAYLOAD:
      ch.checksumLow = c;
      st.parse_state = MAVLINK_PARSE_STATE_GOT_CRC1;
      break;
    case MAVLINK_PARSE_STATE_GOT_CRC1:
    default:
      finishFrame(ch, c);
      break;
  }
}

}  // namespace

const mavlink_msg_entry_t* mavlink_get_msg_entry(uint32_t msgid) { return entryOf(msgid); }

uint16_t mavlink_crc_accumulate(uint8_t byte, uint16_t crc) {
  return static_cast<uint16_t>((crc >> 8) ^ kX25Table[(crc ^ byte) & 0xFF]);
}

uint16_t mavlink_crc_calculate(const uint8_t* data, size_t length) {
  uint16_t crc = X25_INIT_CRC;
  for (size_t i = 0; i < length; ++i) crc = mavlink_crc_accumulate(data[i], crc);
  return crc;
}

uint8_t mavlink_parse_char(uint8_t chan, uint8_t c, mavlink_message_t* r_message,
                           mavlink_status_t* r_status) {
  if (chan >= MAVLINK_COMM_NUM_BUFFERS) return 0;
  tChannel& ch = s_aChannels[chan];
  frameChar(ch, c);
  if (r_status != nullptr) *r_status = ch.status;
  if (ch.status.msg_received != MAVLINK_FRAMING_OK) return 0;
  if (r_message != nullptr) *r_message = ch.rx;
  return 1;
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
