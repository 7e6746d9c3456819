/*
 * Works out the Device column text from a port's reported name or serial number, merges a fresh
 * port listing into the known entries, and restores the shown name after a skipped probe. The
 * three are free functions over tSerialDef values and share no state.
 */
#include "port_list_model.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "proto/hardware_product_id.h"

namespace {

constexpr size_t kProductCodeLength = 2;  // a serial number begins with its product code
constexpr size_t kDashAfterDeviceId = 2;  // "NN-...": NN is a device id of the model table

// Product codes at the front of a serial number without a dash (bootloaders and older
// firmware report these).
std::map<std::string, std::string> const& devicesByProduct() {
  static const std::map<std::string, std::string> s_mDevicesByProduct = {
      {"00", "TEST"},       {"01", "NX-30"},        {"02", "NX-50"},
      {"03", "NX-40"},      {"04", "QL-7"},         {"06", "NX-40 USB"},
      {"08", "NX-50 + WIFI"}, {"09", "QL-7 CUSTOM"},
  };
  return s_mDevicesByProduct;
}

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string portModelText(tSerialDetector::tSerialDef const& def) {
  std::string text = def.deviceName;
  const std::string& serial = def.serialNumber;
  // A dash at index 2, as in "12-...", only fills an empty name from the two-digit id, here 12,
  // and keeps a name the device told. Any other serial replaces even a told name when its first
  // two characters are a listed product code.
  if (serial.find('-') == kDashAfterDeviceId) {
    if (text.empty() && isDigit(serial[0]) && isDigit(serial[1])) {
      const unsigned deviceId = static_cast<unsigned>((serial[0] - '0') * 10 + (serial[1] - '0'));
      // A null name leaves text empty, so the result falls back to the unknown-device text.
      if (const char* name = idGetNameForDev(deviceId)) text = name;
    }
  } else {
    const auto found = devicesByProduct().find(serial.substr(0, kProductCodeLength));
    if (found != devicesByProduct().end()) text = found->second;
  }
  return text.empty() ? kPortUnknownDevice : text;
}

void portMergeNames(std::vector<tSerialDetector::tSerialDef>& entries,
                    std::vector<std::string> const& names) {
  const auto listed = [&names](std::string const& port) {
    return std::find(names.begin(), names.end(), port) != names.end();
  };
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](tSerialDetector::tSerialDef const& e) { return !listed(e.port); }),
                entries.end());
  // A name repeated in the listing is appended once, because its first copy is already among the
  // entries when the second is checked.
  for (std::string const& name : names) {
    const bool known = std::any_of(entries.begin(), entries.end(),
                                   [&name](tSerialDetector::tSerialDef const& e) { return e.port == name; });
    if (!known) entries.emplace_back(name);
  }
}

tSerialDetector::tSerialDef portProbeOutcome(tSerialDetector::tSerialDef result,
                                             std::string const& previousName) {
  if (result.deviceName == kPortScanningText) result.deviceName = previousName;
  return result;
}
