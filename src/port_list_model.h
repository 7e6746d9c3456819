// What the connection dialog's port list shows and keeps, without a window: the model text
// of a probed port, the merge of a fresh port listing into the known ports and what a
// finished probe hands back.
#pragma once

#include <string>
#include <vector>

#include "serial_detector.h"

// The Device column while a port is being probed.
constexpr const char* kPortScanningText = "Scanning...";
constexpr const char* kPortUnknownDevice = "Unknown device";

// The Device column of a port: the name the device told, or one derived from its serial
// number, or "Unknown device".
std::string portModelText(tSerialDetector::tSerialDef const& def);

// Drops the entries whose port is no longer listed and appends, in the listing's order, the
// new ones, not probed yet (their first probe waits the detector's minimum interval).
void portMergeNames(std::vector<tSerialDetector::tSerialDef>& entries,
                    std::vector<std::string> const& names);

// The entry a probe hands back. The probe ran on a copy marked "Scanning..."; when it was
// skipped (the port was probed too recently) the marker is all it has, and the name the
// entry showed before stays.
tSerialDetector::tSerialDef portProbeOutcome(tSerialDetector::tSerialDef result,
                                             std::string const& previousName);
