// MAVLink traffic reports: SYSTEM_TIME gives a time report, ADSB_VEHICLE an aircraft
// report. Built by tProtoFrame(__mavlink_message const&) from a message that the MAVLink
// parser has checked; this header only brings in the parser's record and names.
#pragma once

#include "mavlink.h"
#include "proto/proto_frame.h"
