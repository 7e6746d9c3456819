/*
 * Holds the model table, whose row index is the device id and whose rows pair a hardware id and a
 * product id with a name. Beside it sit a component table indexed by hardware id and a key table
 * indexed by device id. Every lookup checks its id against the table size and gives null above it.
 * The current device is a fixed row of the model table.
 */
#include "proto/hardware_product_id.h"

namespace {

struct tModel {
  uint32_t hardwareId;
  uint32_t productId;
  const char* name;
};

// Row order is the device id, which the key table shares, so rows must not be reordered. The array
// has exactly kIdDeviceCount rows: an extra row fails to compile, and a missing one would be
// zero-filled with a null name.
const tModel kModels[kIdDeviceCount] = {
    {0, 0, "TEST"},
    {0, 1, "TEST/30"},
    {0, 2, "TEST/50"},
    {1, 1, "NX-30"},
    {1, 2, "NX-30+"},
    {2, 1, "NX-50-"},
    {2, 2, "NX-50"},
    {3, 3, "NX-40"},
    {3, 6, "NX-40/ORVALIS"},
    {3, 7, "NX-40/TESSARY"},
    {4, 3, "TEST/40"},
    {5, 4, "QL-7"},
    {5, 9, "QL-7 CUSTOM"},
    {6, 6, "NX-40 USB"},
    {7, 4, "NX-50 + ADS-B OUT"},
    {8, 8, "NX-50 + WIFI"},
    {9, 10, "NX-40 + FLARM + GNSS"},
    {10, 10, "KRP Test Board"},
    {11, 11, "NX-40 + ADS-B OUT + I2C"},
    {13, 13, "VELNA"},
    {12, 12, "I2C_ADAPTER"},
    {14, 15, "NX-60"},
    {15, 16, "QL-8"},
    {16, 10, "KRP"},
    {16, 14, "ZVT"},
    {17, 17, "QL-9"},
    {18, 18, "FERRUN"},
};

// Indexed by hardware id, not device id, so both rows of hardware id 16 share one entry.
const uint8_t kComponents[kIdHardwareCount][kIdComponentCount] = {
    {1, 1, 1}, {0, 0, 1}, {0, 1, 1}, {0, 1, 1}, {0, 1, 1}, {0, 1, 1}, {1, 1, 1},
    {0, 1, 1}, {1, 1, 1}, {0, 1, 1}, {0, 1, 1}, {0, 1, 1}, {0, 0, 1}, {1, 1, 1},
    {0, 1, 1}, {0, 1, 1}, {0, 1, 1}, {0, 1, 1}, {0, 0, 0},
};

// No key material ships with the program: nothing reads these, so they stay zero.
const uint8_t kAesKeys[kIdDeviceCount][kIdAesKeySize] = {};
const uint8_t kCurrentAesKey[kIdAesKeySize] = {};

constexpr int kCurrentDev = 0;  // the program itself identifies as the test model

}  // namespace

// An id of -1 passed in as int converts to a large unsigned value and gets null.
const char* idGetNameForDev(unsigned deviceId) {
  return deviceId < kIdDeviceCount ? kModels[deviceId].name : nullptr;
}

int idHwPrToDev(uint32_t hardwareId, uint32_t productId) {
  // Every hardware and product pair in the table is distinct, so the first match is the only one.
  for (unsigned i = 0; i < kIdDeviceCount; ++i) {
    if (kModels[i].hardwareId == hardwareId && kModels[i].productId == productId) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

const uint8_t* idHardwareToComponents(unsigned hardwareId) {
  return hardwareId < kIdHardwareCount ? kComponents[hardwareId] : nullptr;
}

int idGetCurrentDev() { return kCurrentDev; }

const char* idGetCurrentDevName() { return kModels[kCurrentDev].name; }

const uint8_t* idGetAesForDevId(unsigned deviceId) {
  return deviceId < kIdDeviceCount ? kAesKeys[deviceId] : nullptr;
}

const uint8_t* idGetCurrentAes() { return kCurrentAesKey; }
