// MAVLink parser on arbitrary bytes, fed one by one on channel 0 as the stream cutter does,
// and the report built from every message it completes. Each input starts from an idle
// channel so a finding replays on its own.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "proto/proto_mavlink.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mavlink_reset_channel_status(0);
  uint16_t completed = 0;
  for (size_t i = 0; i < size; ++i) {
    mavlink_message_t msg;
    mavlink_status_t status;
    if (mavlink_parse_char(0, data[i], &msg, &status) != 1) continue;
    ++completed;
    check(status.parse_state == MAVLINK_PARSE_STATE_IDLE);
    check(mavlink_get_msg_entry(msg.msgid) != nullptr);
    const tProtoFrame report(msg);
    check(report.valid == (report.kind != tProtoFrame::kNone));
    // Both layouts read any message, whatever its length.
    mavlink_system_time_t systemTime;
    mavlink_msg_system_time_decode(&msg, &systemTime);
    mavlink_adsb_vehicle_t vehicle;
    mavlink_msg_adsb_vehicle_decode(&msg, &vehicle);
  }
  check(mavlink_get_channel_status(0)->packet_rx_success_count == completed);

  // The report from any message record, checksum aside: id, length and payload from the input.
  if (size >= 2) {
    mavlink_message_t msg{};
    msg.msgid = data[0] == 0 ? MAVLINK_MSG_ID_ADSB_VEHICLE : data[0];
    msg.len = data[1];
    const size_t present = size - 2 < msg.len ? size - 2 : msg.len;
    std::memcpy(msg.payload, data + 2, present);
    const tProtoFrame report(msg);
    check(report.valid ==
          (msg.msgid == MAVLINK_MSG_ID_SYSTEM_TIME || msg.msgid == MAVLINK_MSG_ID_ADSB_VEHICLE));
  }
  return 0;
}
