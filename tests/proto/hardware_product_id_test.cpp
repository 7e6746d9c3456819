#include "proto/hardware_product_id.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Case {
  uint32_t hardwareId;
  uint32_t productId;
  int deviceId;        // -1: no such model
  const char* name;    // of deviceId
};

const Case kCases[] = {
    {0, 0, 0, "TEST"},
    {0, 2, 2, "TEST/50"},
    {3, 7, 9, "NX-40/TESSARY"},
    {5, 9, 12, "QL-7 CUSTOM"},
    {9, 10, 16, "NX-40 + FLARM + GNSS"},
    {13, 13, 19, "VELNA"},        // the two rows whose hardware ids are out of order
    {12, 12, 20, "I2C_ADAPTER"},
    {16, 10, 23, "KRP"},          // one hardware id, two products
    {16, 14, 24, "ZVT"},
    {18, 18, 26, "FERRUN"},
    {3, 4, -1, nullptr},
    {10, 1, -1, nullptr},
    {19, 19, -1, nullptr},
};

TEST(IdHwPrToDev, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.hardwareId) + "/" + std::to_string(c.productId));
    int dev = idHwPrToDev(c.hardwareId, c.productId);
    EXPECT_EQ(dev, c.deviceId);
    if (c.name != nullptr) {
      EXPECT_STREQ(idGetNameForDev(static_cast<unsigned>(dev)), c.name);
    }
  }
}

TEST(IdGetNameForDev, StopsAtTheTableEnd) {
  for (unsigned dev = 0; dev < kIdDeviceCount; ++dev) {
    SCOPED_TRACE(dev);
    ASSERT_NE(idGetNameForDev(dev), nullptr);
    EXPECT_NE(idGetAesForDevId(dev), nullptr);
  }
  EXPECT_EQ(idGetNameForDev(kIdDeviceCount), nullptr);
  EXPECT_EQ(idGetAesForDevId(kIdDeviceCount), nullptr);
  EXPECT_EQ(idGetNameForDev(~0u), nullptr);
}

TEST(IdHardwareToComponents, Table) {
  struct ComponentCase {
    unsigned hardwareId;
    bool present;
    uint8_t octets[kIdComponentCount];
  };
  const ComponentCase cases[] = {
      {0, true, {1, 1, 1}},  {1, true, {0, 0, 1}},  {4, true, {0, 1, 1}},
      {6, true, {1, 1, 1}},  {12, true, {0, 0, 1}}, {13, true, {1, 1, 1}},
      {17, true, {0, 1, 1}}, {18, true, {0, 0, 0}}, {19, false, {}},
  };
  for (const ComponentCase& c : cases) {
    SCOPED_TRACE(c.hardwareId);
    const uint8_t* octets = idHardwareToComponents(c.hardwareId);
    ASSERT_EQ(octets != nullptr, c.present);
    if (c.present) {
      EXPECT_EQ(std::memcmp(octets, c.octets, kIdComponentCount), 0);
    }
  }
}

TEST(IdCurrentDev, IsTheTestModel) {
  EXPECT_EQ(idGetCurrentDev(), 0);
  EXPECT_STREQ(idGetCurrentDevName(), "TEST");
  EXPECT_NE(idGetCurrentAes(), nullptr);
}

}  // namespace
