// The whole firmware updater against a device that answers with arbitrary bytes: AT lines,
// device log lines, packets, forwarded packets and noise in any order, with a clock that
// moves on every reading. It must end (every wait has a deadline), never read outside its
// buffers or the container, and report success only after the device confirmed every
// component and was sent "AT+LOCK=0" (asked afterwards whether it left its bootloader). Its
// sleeps move the clock.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "proto/updater_lib.h"

namespace {

constexpr uint64_t kSilentReadMs = 100;  // a read that finds nothing waits like a port would
constexpr uint32_t kDeviceId = 2;
constexpr uint32_t kChunk = 8;
constexpr size_t kLongestLogLine = 500;  // a verbose packet dump goes out whole

void put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putBlock(std::vector<uint8_t>& out, uint32_t type, uint32_t size, uint32_t chunk,
              uint32_t param0) {
  for (uint32_t word : {type, size, chunk, param0, 0u, 0u, 0u}) put32(out, word);
  out.insert(out.end(), 16, 0);
  for (uint32_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(type * 16 + i));
}

// Every component, each a few chunks long, for the simulated device.
std::vector<uint8_t> makeContainer() {
  std::vector<uint8_t> file = {2, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    put32(file, 10203004 + i);
    file.insert(file.end(), 12, 'v');
  }
  put32(file, kDeviceId);
  put32(file, kDeviceId);
  put32(file, 0);
  file.push_back(9);  // blocks
  for (int i = 0; i < 16; ++i) file.push_back(static_cast<uint8_t>(i));
  putBlock(file, 8, 2 * kChunk, kChunk, 0);
  putBlock(file, 7, 2 * kChunk, kChunk, 0);
  putBlock(file, 1, kChunk, kChunk, 0);
  putBlock(file, 2, kChunk, kChunk, 0);
  putBlock(file, 3, 2 * kChunk, kChunk, 0);
  putBlock(file, 3, kChunk, kChunk, 0);
  putBlock(file, 4, 2 * kChunk, kChunk, 32);
  putBlock(file, 5, kChunk, kChunk, 16);
  putBlock(file, 6, 4, 0, 0);
  return file;
}

struct tFuzzDevice {
  const uint8_t* data;
  size_t size;
  size_t position = 0;
  uint64_t nowMs = 0;
  std::string sent;  // the last bytes written, enough to hold "AT+LOCK=0\r\n"
  bool unlockSent = false;
  std::string afterUnlock;  // what went out after the first "AT+LOCK=0"
};

const std::string kUnlock = "AT+LOCK=0\r\n";
const std::string kBootQuery = "AT+BOOT?\r\n";

// Once told to leave its bootloader, the device hears only that again and the question
// whether it did.
bool onlyUnlockAndQueries(std::string const& text) {
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, kUnlock.size(), kUnlock) == 0) {
      at += kUnlock.size();
    } else if (text.compare(at, kBootQuery.size(), kBootQuery) == 0) {
      at += kBootQuery.size();
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> s_vContainer = makeContainer();
  if (size == 0) return 0;
  const int op = data[0] & 1 ? kUpdaterOpAll : kUpdaterOpChanged;
  const bool verbose = (data[0] & 2) != 0;
  tFuzzDevice device{data + 1, size - 1, 0, 0, std::string(), false, std::string()};
  _tUpdaterCallbacks callbacks{};
  callbacks.cbWrite = [](uint8_t byte, void* user) {
    auto* d = static_cast<tFuzzDevice*>(user);
    if (d->unlockSent) d->afterUnlock.push_back(static_cast<char>(byte));
    std::string& sent = d->sent;
    sent.push_back(static_cast<char>(byte));
    if (sent.size() >= kUnlock.size() &&
        sent.compare(sent.size() - kUnlock.size(), kUnlock.size(), kUnlock) == 0) {
      d->unlockSent = true;
    }
    if (sent.size() > 64) sent.erase(0, sent.size() - 32);
  };
  callbacks.cbRead = [](uint8_t* byte, void* user) {
    auto* d = static_cast<tFuzzDevice*>(user);
    if (d->position == d->size) {
      d->nowMs += kSilentReadMs;
      return false;
    }
    *byte = d->data[d->position++];
    return true;
  };
  callbacks.cbBaud = [](uint32_t, void*) {};
  callbacks.cbGetMs = [](void* user) { return static_cast<tFuzzDevice*>(user)->nowMs++; };
  callbacks.cbLog = [](const char* text, void*) {
    if (std::strlen(text) >= kLongestLogLine) abort();
  };
  callbacks.cbProgress = [](uint8_t percent, void*) {
    if (percent > 100) abort();
  };
  callbacks.cbSleep = [](uint32_t ms, void* user) { static_cast<tFuzzDevice*>(user)->nowMs += ms; };
  callbacks.pUser = &device;
  const bool done = updater(op, s_vContainer.data(), s_vContainer.size(), verbose, &callbacks);
  if (done && !device.unlockSent) abort();
  if (!onlyUnlockAndQueries(device.afterUnlock)) abort();
  return 0;
}
