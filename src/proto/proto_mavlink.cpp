#include "proto/proto_mavlink.h"

#include <cstring>

namespace {

constexpr double kDegE7 = 1e7;
constexpr double kMmPerFt = 304.8;
constexpr double kCmPerSecPerKnot = 51.4444444;
constexpr double kCmPerSecPerFpm = 0.508;
constexpr double kCdegPerDeg = 100.0;
constexpr uint32_t kMsPerSecond = 1000;

}  // namespace

tProtoFrame::tProtoFrame(__mavlink_message const& message) {
  valid = true;
  switch (message.msgid) {
    case MAVLINK_MSG_ID_SYSTEM_TIME: {
      mavlink_system_time_t msg;
      mavlink_msg_system_time_decode(&message, &msg);
      kind = kTime;
      time = static_cast<int>(msg.time_boot_ms / kMsPerSecond);  // whole seconds since boot
      break;
    }
    case MAVLINK_MSG_ID_ADSB_VEHICLE: {
      mavlink_adsb_vehicle_t msg;
      mavlink_msg_adsb_vehicle_decode(&message, &msg);
      kind = kAircraft;
      icao = msg.ICAO_address;
      if ((msg.flags & ADSB_FLAGS_VALID_COORDS) != 0)
        pos = nApp::tLatLon(msg.lat / kDegE7, msg.lon / kDegE7);
      // Taken as barometric whatever altitude_type says.
      if ((msg.flags & ADSB_FLAGS_VALID_ALTITUDE) != 0) altBaro = msg.altitude / kMmPerFt;
      if ((msg.flags & ADSB_FLAGS_VALID_VELOCITY) != 0) {
        velo = msg.hor_velocity / kCmPerSecPerKnot;
        vrate = msg.ver_velocity / kCmPerSecPerFpm;
      }
      if ((msg.flags & ADSB_FLAGS_VALID_HEADING) != 0) track = msg.heading / kCdegPerDeg;
      // The callsign fills its nine octets without a terminator when it is that long.
      if ((msg.flags & ADSB_FLAGS_VALID_CALLSIGN) != 0)
        ident.assign(msg.callsign, strnlen(msg.callsign, sizeof(msg.callsign)));
      if ((msg.flags & ADSB_FLAGS_VALID_SQUAWK) != 0) squawk = msg.squawk;
      break;
    }
    default:
      valid = false;
      kind = kNone;
      break;
  }
}
