// The device models: a model is a pair of hardware id and product id, and its row in the
// model table is its device id.
#pragma once

#include <cstdint>

constexpr unsigned kIdDeviceCount = 27;
constexpr unsigned kIdHardwareCount = 19;
constexpr unsigned kIdComponentCount = 3;  // octets per hardware id
constexpr unsigned kIdAesKeySize = 16;     // AES-128

// Model name of a device id; null above the table.
const char* idGetNameForDev(unsigned deviceId);
// Device id of the first row with both numbers; -1 when none matches.
int idHwPrToDev(uint32_t hardwareId, uint32_t productId);
// The kIdComponentCount octets of a hardware id; null above the table.
const uint8_t* idHardwareToComponents(unsigned hardwareId);
int idGetCurrentDev();
const char* idGetCurrentDevName();
// kIdAesKeySize octets; null above the table.
const uint8_t* idGetAesForDevId(unsigned deviceId);
const uint8_t* idGetCurrentAes();
