// What the connection dialog's port list shows and keeps: model texts, the merge of a fresh
// listing and a probe's hand-back.
#include "port_list_model.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tDef = tSerialDetector::tSerialDef;

// A serial definition with only serial number and device name set; every other field keeps its
// default.
tDef def(const std::string& serial, const std::string& name) {
  tDef d;
  d.serialNumber = serial;
  d.deviceName = name;
  return d;
}

// Rows show portModelText keeping a told device name, except where a product code found in the
// serial replaces it or the scanning text. A dashed serial maps its leading digits through a model
// table but leaves the scanning text shown. Anything matching nothing is shown as "Unknown
// device".
TEST(PortModelText, Table) {
  struct Case {
    const char* name;
    const char* serial;
    const char* device;
    const char* shown;
  };
  const Case kCases[] = {
      {"the device's own name", "06-000123", "NX-50 + WIFI", "NX-50 + WIFI"},
      {"device id before the dash", "06-000123", "", "NX-50"},
      {"device id above the model table", "99-000123", "", "Unknown device"},
      {"letters before the dash", "AB-000123", "", "Unknown device"},
      {"bootloader serial: product code", "0201xxxxxx", "", "NX-50"},
      {"product code replaces the told name", "08123456", "QL-7", "NX-50 + WIFI"},
      {"product code replaces Scanning...", "0412345", kPortScanningText, "QL-7"},
      {"Scanning... with a dashed serial", "06-000123", kPortScanningText, "Scanning..."},
      {"no product code", "77123456", "", "Unknown device"},
      {"no product code, a told name", "77123456", "NX-40", "NX-40"},
      {"no serial number, no name", "", "", "Unknown device"},
      {"no serial number while scanning", "", kPortScanningText, "Scanning..."},
      {"one character", "0", "", "Unknown device"},
      {"dash elsewhere", "061-23", "", "NX-40 USB"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(portModelText(def(c.serial, c.device)), c.shown);
  }
}

// Port names in entry order, so a merge's result can be compared as one list.
std::vector<std::string> ports(const std::vector<tDef>& entries) {
  std::vector<std::string> names;
  for (const tDef& e : entries) names.push_back(e.port);
  return names;
}

// Newly listed ports start with the default baud, not found, an empty serial and a positive
// lastProbe.
TEST(PortMergeNames, KeepsKnownDropsGoneAppendsNew) {
  std::vector<tDef> entries;
  portMergeNames(entries, {"/dev/ttyUSB0", "/dev/ttyACM0"});
  ASSERT_EQ(ports(entries), (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyACM0"}));
  for (const tDef& e : entries) {
    EXPECT_EQ(e.baud, tSerialDetector::kDefaultBaud);
    EXPECT_FALSE(e.found);
    EXPECT_TRUE(e.serialNumber.empty());
    EXPECT_GT(e.lastProbe, 0);  // first probed a while after it was seen
  }

  // What a probe learnt stays with its port; a vanished port goes; a new one comes last.
  entries[1].found = true;
  entries[1].serialNumber = "06-000123";
  // Known entries keep what their probe learnt and stay first in their old order. A vanished port
  // is removed, and a name listed twice is added once, after the known ones.
  portMergeNames(entries, {"/tmp/port", "/dev/ttyACM0", "/tmp/port"});
  ASSERT_EQ(ports(entries), (std::vector<std::string>{"/dev/ttyACM0", "/tmp/port"}));
  EXPECT_TRUE(entries[0].found);
  EXPECT_EQ(entries[0].serialNumber, "06-000123");

  // An empty listing leaves no entries.
  portMergeNames(entries, {});
  EXPECT_TRUE(entries.empty());
}

TEST(PortProbeOutcome, SkippedProbeKeepsTheNameShownBefore) {
  struct Case {
    const char* name;
    const char* returned;
    const char* previous;
    const char* kept;
  };
  const Case kCases[] = {
      {"skipped: the name from before", kPortScanningText, "NX-50", "NX-50"},
      {"skipped before any name", kPortScanningText, "", ""},
      {"a probe that learnt a name", "QL-7", "NX-50", "QL-7"},
      {"a probe that found nothing", "", "NX-50", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tDef result = def("06-000123", c.returned);
    result.found = true;
    // portProbeOutcome keeps the previous name only when the probe handed back the scanning text;
    // otherwise the returned name wins, even an empty one. found and the serial pass through
    // unchanged.
    const tDef out = portProbeOutcome(result, c.previous);
    EXPECT_EQ(out.deviceName, c.kept);
    EXPECT_TRUE(out.found);
    EXPECT_EQ(out.serialNumber, "06-000123");
  }
}

}  // namespace
