// Stands in for the MAVLink C library, which this platform does not package.
//
// Promises the part of it that the traffic decoder uses, under the library's names:
// - `mavlink_message_t`, one received message;
// - `mavlink_frame_char_buffer`, the parse-one-character state machine for MAVLink 1 frames
//   (start byte 0xFE) over a parser state that its caller owns (the message being received
//   and its status), inline so a caller feeding byte by byte pays no call per byte. It checks
//   the X.25 checksum with the message's CRC-extra byte from the published common message
//   set; a message id outside that set cannot be checked and fails like a bad checksum. Each
//   frame is consumed whole (header, payload length, checksum) whatever its content, so a
//   failed frame leaves the parser idle. The finished message is read where it was received;
//   it is copied only to a caller who asks for a copy;
// - `mavlink_parse_char`, the same on one of the library's process-wide channels;
// - the SYSTEM_TIME and ADSB_VEHICLE layouts with their decoders, which read a payload
//   shorter than the layout as if completed with zeros.
// Not provided: MAVLink 2 frames (0xFD), signing, packing and sending.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr uint8_t MAVLINK_STX_MAVLINK1 = 0xFE;
constexpr uint8_t MAVLINK_CORE_HEADER_MAVLINK1_LEN = 5;  // length, seq, sysid, compid, msgid
constexpr uint8_t MAVLINK_NUM_CHECKSUM_BYTES = 2;
// Start byte, header and checksum: a v1 frame is its payload length plus this.
constexpr uint8_t MAVLINK_NUM_NON_PAYLOAD_BYTES_V1 =
    1 + MAVLINK_CORE_HEADER_MAVLINK1_LEN + MAVLINK_NUM_CHECKSUM_BYTES;
constexpr size_t MAVLINK_MAX_PAYLOAD_LEN = 255;  // one length octet
constexpr uint8_t MAVLINK_COMM_NUM_BUFFERS = 4;  // channels, each with its own parser state

constexpr uint32_t MAVLINK_MSG_ID_HEARTBEAT = 0;
constexpr uint32_t MAVLINK_MSG_ID_SYSTEM_TIME = 2;
constexpr uint32_t MAVLINK_MSG_ID_ADSB_VEHICLE = 246;
constexpr uint8_t MAVLINK_MSG_ID_SYSTEM_TIME_LEN = 12;
constexpr uint8_t MAVLINK_MSG_ID_ADSB_VEHICLE_LEN = 38;
constexpr uint8_t MAVLINK_MSG_ADSB_VEHICLE_FIELD_CALLSIGN_LEN = 9;

typedef struct __mavlink_message {
  uint16_t checksum;  // as received once complete; the running checksum while receiving
  uint8_t magic;      // start byte
  uint8_t len;        // payload octets received
  uint8_t seq;
  uint8_t sysid;
  uint8_t compid;
  uint32_t msgid;  // 24 bits wide in the library; one octet in MAVLink 1
  uint8_t payload[MAVLINK_MAX_PAYLOAD_LEN];
  uint8_t ck[MAVLINK_NUM_CHECKSUM_BYTES];  // checksum octets as received
} mavlink_message_t;

// What the last character completed (`mavlink_status_t::msg_received`).
enum : uint8_t {
  MAVLINK_FRAMING_INCOMPLETE = 0,
  MAVLINK_FRAMING_OK = 1,
  MAVLINK_FRAMING_BAD_CRC = 2,
};

enum mavlink_parse_state_t : uint8_t {
  MAVLINK_PARSE_STATE_IDLE = 0,
  MAVLINK_PARSE_STATE_GOT_STX,
  MAVLINK_PARSE_STATE_GOT_LENGTH,
  MAVLINK_PARSE_STATE_GOT_SEQ,
  MAVLINK_PARSE_STATE_GOT_SYSID,
  MAVLINK_PARSE_STATE_GOT_COMPID,
  MAVLINK_PARSE_STATE_GOT_MSGID,
  MAVLINK_PARSE_STATE_GOT_PAYLOAD,
  MAVLINK_PARSE_STATE_GOT_CRC1,
};

typedef struct __mavlink_status {
  uint8_t msg_received;  // MAVLINK_FRAMING_* of the last character
  uint8_t parse_state;   // mavlink_parse_state_t
  uint8_t packet_idx;    // payload octets of the current frame received so far
  uint8_t current_rx_seq;
  uint16_t packet_rx_success_count;
  uint16_t packet_rx_drop_count;  // frames that failed their checksum
  uint8_t parse_error;            // same, wrapping
} mavlink_status_t;

// One row of the common message set.
typedef struct __mavlink_msg_entry {
  uint32_t msgid;
  uint8_t len;  // full payload length
  uint8_t crc_extra;
} mavlink_msg_entry_t;

// The message's row, or nullptr when the common message set does not define it.
const mavlink_msg_entry_t* mavlink_get_msg_entry(uint32_t msgid);

// X.25 checksum (CRC-16/MCRF4XX: reflected 0x1021, initial 0xFFFF, no final XOR).
constexpr uint16_t X25_INIT_CRC = 0xFFFF;
// One row per octet value: the register after that octet entered a zero register. The
// register shifts right through the reflected polynomial.
constexpr std::array<uint16_t, 256> mavlink_build_x25_table() {
  constexpr uint16_t kReflectedPoly = 0x8408;
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < table.size(); ++i) {
    unsigned r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1U) != 0 ? (r >> 1) ^ kReflectedPoly : r >> 1;
    table[i] = static_cast<uint16_t>(r);
  }
  return table;
}
inline constexpr std::array<uint16_t, 256> mavlink_x25_table = mavlink_build_x25_table();
inline uint16_t mavlink_crc_accumulate(uint8_t byte, uint16_t crc) {
  return static_cast<uint16_t>((crc >> 8) ^ mavlink_x25_table[(crc ^ byte) & 0xFF]);
}
// The checksum continued over a buffer, eight octets per step.
uint16_t mavlink_crc_accumulate_buffer(uint16_t crc, const uint8_t* data, size_t length);
uint16_t mavlink_crc_calculate(const uint8_t* data, size_t length);

// Ends the frame in `rxmsg` on its last checksum octet: checks it and sets the status.
// Called by mavlink_frame_char_buffer once per frame; inline, so a parser state that its
// owner keeps in registers stays there.
inline void mavlink_finish_frame(mavlink_message_t* rxmsg, mavlink_status_t* status) {
  const uint8_t header[MAVLINK_CORE_HEADER_MAVLINK1_LEN] = {
      rxmsg->len, rxmsg->seq, rxmsg->sysid, rxmsg->compid, static_cast<uint8_t>(rxmsg->msgid)};
  rxmsg->checksum = static_cast<uint16_t>(rxmsg->ck[0] | (rxmsg->ck[1] << 8));
  bool good = false;
  if (const mavlink_msg_entry_t* entry = mavlink_get_msg_entry(rxmsg->msgid)) {
    uint16_t crc = mavlink_crc_accumulate_buffer(X25_INIT_CRC, header, sizeof header);
    crc = mavlink_crc_accumulate_buffer(crc, rxmsg->payload, rxmsg->len);
    good = mavlink_crc_accumulate(entry->crc_extra, crc) == rxmsg->checksum;
  }
  if (good) {
    status->msg_received = MAVLINK_FRAMING_OK;
    status->current_rx_seq = rxmsg->seq;
    ++status->packet_rx_success_count;
  } else {
    status->msg_received = MAVLINK_FRAMING_BAD_CRC;
    ++status->packet_rx_drop_count;
    ++status->parse_error;
  }
  status->parse_state = MAVLINK_PARSE_STATE_IDLE;
}

// Feeds one character to the parser whose state is `rxmsg` (the frame being received) and
// `status`; a zeroed pair is an idle parser. Returns status->msg_received: MAVLINK_FRAMING_OK
// on the last octet of a frame whose checksum matches (the message is then `*rxmsg`, and is
// also copied to `r_message` when that is not null), MAVLINK_FRAMING_BAD_CRC on the last
// octet of one that does not, else MAVLINK_FRAMING_INCOMPLETE. `r_mavlink_status`, when not
// null, receives a copy of the status. The checksum is taken over the received octets when
// the frame ends, not octet by octet: same result, a fraction of the work.
inline uint8_t mavlink_frame_char_buffer(mavlink_message_t* rxmsg, mavlink_status_t* status,
                                         uint8_t c, mavlink_message_t* r_message,
                                         mavlink_status_t* r_mavlink_status) {
  status->msg_received = MAVLINK_FRAMING_INCOMPLETE;
  switch (status->parse_state) {
    case MAVLINK_PARSE_STATE_IDLE:
      if (c == MAVLINK_STX_MAVLINK1) {
        rxmsg->magic = c;
        status->parse_state = MAVLINK_PARSE_STATE_GOT_STX;
      }
      break;
    case MAVLINK_PARSE_STATE_GOT_STX:
      status->packet_idx = 0;
      rxmsg->len = c;
      status->parse_state = MAVLINK_PARSE_STATE_GOT_LENGTH;
      break;
    case MAVLINK_PARSE_STATE_GOT_LENGTH:
      rxmsg->seq = c;
      status->parse_state = MAVLINK_PARSE_STATE_GOT_SEQ;
      break;
    case MAVLINK_PARSE_STATE_GOT_SEQ:
      rxmsg->sysid = c;
      status->parse_state = MAVLINK_PARSE_STATE_GOT_SYSID;
      break;
    case MAVLINK_PARSE_STATE_GOT_SYSID:
      rxmsg->compid = c;
      status->parse_state = MAVLINK_PARSE_STATE_GOT_COMPID;
      break;
    case MAVLINK_PARSE_STATE_GOT_COMPID:
      rxmsg->msgid = c;
      status->parse_state =
          rxmsg->len == 0 ? MAVLINK_PARSE_STATE_GOT_PAYLOAD : MAVLINK_PARSE_STATE_GOT_MSGID;
      break;
    case MAVLINK_PARSE_STATE_GOT_MSGID:
      rxmsg->payload[status->packet_idx++] = c;
      if (status->packet_idx == rxmsg->len) status->parse_state = MAVLINK_PARSE_STATE_GOT_PAYLOAD;
      break;
    case MAVLINK_PARSE_STATE_GOT_PAYLOAD:
      rxmsg->ck[0] = c;
      status->parse_state = MAVLINK_PARSE_STATE_GOT_CRC1;
      break;
    case MAVLINK_PARSE_STATE_GOT_CRC1:
    default:
      rxmsg->ck[1] = c;
      mavlink_finish_frame(rxmsg, status);
      if (status->msg_received == MAVLINK_FRAMING_OK && r_message != nullptr &&
          r_message != rxmsg) {
        std::memcpy(r_message, rxmsg, sizeof(mavlink_message_t));
      }
      break;
  }
  if (r_mavlink_status != nullptr) *r_mavlink_status = *status;
  return status->msg_received;
}

// Feeds one character to the process-wide channel `chan`. Returns 1 when it completes a frame
// whose checksum matches: the message is then copied to `r_message`. Otherwise 0; `r_status`
// (either pointer may be null) receives the channel's status, whose msg_received tells a bad
// checksum from an incomplete frame. A channel number out of range returns 0. A channel is
// shared by every caller: one parser per input needs mavlink_frame_char_buffer instead.
uint8_t mavlink_parse_char(uint8_t chan, uint8_t c, mavlink_message_t* r_message,
                           mavlink_status_t* r_status);
// The channel's status, or nullptr for a channel number out of range.
mavlink_status_t* mavlink_get_channel_status(uint8_t chan);
// Back to idle with counters cleared: for a fresh start of the same channel.
void mavlink_reset_channel_status(uint8_t chan);

typedef struct __mavlink_system_time_t {
  uint64_t time_unix_usec;  // us since the Unix epoch
  uint32_t time_boot_ms;    // ms since the sender's boot
} mavlink_system_time_t;

typedef struct __mavlink_adsb_vehicle_t {
  uint32_t ICAO_address;
  int32_t lat;            // degE7
  int32_t lon;            // degE7
  int32_t altitude;       // mm
  uint16_t heading;       // cdeg
  uint16_t hor_velocity;  // cm/s
  int16_t ver_velocity;   // cm/s, positive up
  uint16_t flags;         // ADSB_FLAGS_*
  uint16_t squawk;
  uint8_t altitude_type;
  char callsign[MAVLINK_MSG_ADSB_VEHICLE_FIELD_CALLSIGN_LEN];  // not always zero-terminated
  uint8_t emitter_type;
  uint8_t tslc;  // s since last communication
} mavlink_adsb_vehicle_t;

// ADSB_VEHICLE flags: which fields hold data.
enum : uint16_t {
  ADSB_FLAGS_VALID_COORDS = 0x01,
  ADSB_FLAGS_VALID_ALTITUDE = 0x02,
  ADSB_FLAGS_VALID_HEADING = 0x04,
  ADSB_FLAGS_VALID_VELOCITY = 0x08,
  ADSB_FLAGS_VALID_CALLSIGN = 0x10,
  ADSB_FLAGS_VALID_SQUAWK = 0x20,
};

// Decode the payload whatever the message id; the caller checks `msgid`.
void mavlink_msg_system_time_decode(const mavlink_message_t* msg, mavlink_system_time_t* out);
void mavlink_msg_adsb_vehicle_decode(const mavlink_message_t* msg, mavlink_adsb_vehicle_t* out);
