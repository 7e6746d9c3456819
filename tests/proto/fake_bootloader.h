// A device with a bootloader in memory, for running the firmware updater in process: AT
// modes, the bootloader's SLIP commands (its own framing, from slip_reference.h), a device
// behind a host bootloader, scripted faults (statuses, lost, repeated and late answers), and
// a record of every request, and traffic in run mode. The updater runs over it with a clock
// that moves while the line has nothing waiting, so every wait and time-out is exact and
// takes no real time.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "proto/slip_reference.h"
#include "proto/updater_lib.h"

namespace nTestBoot {

using nTestSlip::tBytes;

constexpr uint8_t kDirAnswer = 1;
constexpr uint32_t kStatusOk = 0;

struct tVersion {
  uint32_t version;
  std::string text;
};

struct tRequest {
  uint8_t command;
  tBytes data;
};

// The unescaped frame of an escaped one (delimiters kept); bad escapes are dropped.
inline tBytes unescape(tBytes const& line) {
  tBytes raw;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == nTestSlip::kEsc && i + 1 < line.size()) {
      raw.push_back(line[++i] == nTestSlip::kEscEnd ? nTestSlip::kEnd : nTestSlip::kEsc);
    } else {
      raw.push_back(line[i]);
    }
  }
  return raw;
}

class tFakeDevice {
 public:
  enum class tMode { kRun, kConfig, kBoot };
  // What becomes of one request on the line.
  enum class tFate {
    kNormal,
    kLost,        // never arrives: no answer, nothing done
    kAnswerLost,  // carried out; its answer never arrives
    kDup,         // carried out; its answer goes out twice
    kLate,        // carried out; the device stays busy and answers only when the next frame comes
  };

  // Identity.
  uint32_t protocolId = 4;
  uint32_t productId = 2;
  uint32_t hardwareId = 2;
  tVersion uc{10203004, "sim uC"};
  tVersion fpga{10203, "sim FPGA"};
  tVersion wifi{10203, "sim WIFI"};
  bool isHost = false;
  size_t helloCut = 0;  // bytes left off the end of the hello record
  std::unique_ptr<tFakeDevice> behind;  // the device a host bootloader forwards to
  tMode mode = tMode::kRun;

  // Behaviour and faults.
  bool hearsBootQueryInRun = true;  // false: run mode at another rate, only CONFIG gets through
  bool configZeroForever = false;
  bool silent = false;                                // nothing at all is answered
  bool talks = false;  // in run mode, traffic whenever it has nothing else to send
  // The next answers to an AT line, before the mode's own; "" answers nothing, does nothing.
  std::map<std::string, std::deque<std::string>> atAnswers;
  bool unlockAnswers = true;  // "AT+LOCK=0" is answered "AT+OK"...
  bool unlockLeaves = true;   // ...and starts the firmware
  std::set<uint8_t> silentCommands;                   // requests never answered
  std::map<uint8_t, std::deque<uint32_t>> statuses;   // the next answers' status words
  std::map<uint8_t, int> badCrcAnswers;               // answers sent with a wrong checksum
  std::map<uint8_t, std::deque<tFate>> fates;         // of the next requests on the line
  // Called with each request before it is answered, and with each AT line (a test may
  // cancel there).
  std::function<void(tRequest const&)> onRequest;
  std::function<void(std::string const&)> onAtLine;

  // What happened.
  std::vector<std::string> atLines;
  std::vector<tRequest> requests;
  int deviceBootloaderStarts = 0;
  int deviceReboots = 0;
  bool unlocked = false;

  std::deque<uint8_t> out;  // bytes on their way to the computer

  // One byte of traffic, a millisecond's worth at the line's pace; false when it sends none.
  bool traffic(uint8_t* byte) {
    static const char kRecord[] = "#T:123456\r\n";  // no byte that starts an answer
    if (!talks || mode != tMode::kRun || silent) return false;
    *byte = static_cast<uint8_t>(kRecord[m_trafficAt++ % (sizeof kRecord - 1)]);
    return true;
  }

  void receive(uint8_t byte) {
    if (mode == tMode::kBoot && (m_inFrame || byte == nTestSlip::kEnd)) {
      receiveFrameByte(byte);
      return;
    }
    if (byte == '\r' || byte == '\n') {
      if (!m_line.empty()) handleLine(m_line);
      m_line.clear();
      return;
    }
    m_line.push_back(static_cast<char>(byte));
  }

  // One unescaped request frame; its unescaped answer frame, or nothing.
  tBytes handleFrame(tBytes const& raw) {
    const size_t length = raw.size() >= 5 ? raw[3] | (raw[4] << 8) : 0;
    if (raw.size() < 10) return {};
    const uint8_t command = raw[2];
    const tBytes data(raw.begin() + 9, raw.end() - 1);
    m_fate = tFate::kNormal;
    auto& fate = fates[command];
    if (!fate.empty()) {
      m_fate = fate.front();
      fate.pop_front();
    }
    if (m_fate == tFate::kLost) return {};
    if (length != data.size() || nTestSlip::le32(raw.data() + 5) != nTestSlip::referenceCrc(data)) {
      return answer(command, 1);
    }
    requests.push_back({command, data});
    if (onRequest) onRequest(requests.back());
    if (silentCommands.count(command) != 0) return {};
    auto& scripted = statuses[command];
    if (!scripted.empty()) {
      const uint32_t status = scripted.front();
      scripted.pop_front();
      if (status != kStatusOk) return answer(command, status);
    }
    switch (command) {
      case HELLO:
        return answer(command, kStatusOk, helloRecord());
      case DEVICE_BOOTLOADER:
        if (behind && data.size() == 4 && nTestSlip::le32(data, 0) == 1) ++deviceBootloaderStarts;
        if (behind && data.size() == 4 && nTestSlip::le32(data, 0) == 0) ++deviceReboots;
        return answer(command, kStatusOk);
      case FORWARD: {
        if (!behind) return answer(command, 2);
        const tBytes inner = behind->handleFrame(unescape(data));
        if (inner.empty()) return {};
        return answer(command, kStatusOk, inner);
      }
      default:
        return answer(command, kStatusOk);
    }
  }

  tBytes helloRecord() const {
    tBytes record;
    nTestSlip::putLe32(record, protocolId);
    nTestSlip::putLe32(record, 10203);
    putText(record, "1.2.3");
    nTestSlip::putLe32(record, productId);
    nTestSlip::putLe32(record, hardwareId);
    for (const tVersion* v : {&uc, &fpga, &wifi}) {
      nTestSlip::putLe32(record, v->version);
      putText(record, v->text);
    }
    nTestSlip::putLe32(record, isHost ? 1 : 0);
    record.resize(record.size() - std::min(helloCut, record.size()));
    return record;
  }

  // The requests of one command, in order.
  std::vector<tRequest> requestsOf(uint8_t command) const {
    std::vector<tRequest> found;
    for (auto const& r : requests) {
      if (r.command == command) found.push_back(r);
    }
    return found;
  }
  std::vector<uint8_t> commands() const {
    std::vector<uint8_t> found;
    for (auto const& r : requests) found.push_back(r.command);
    return found;
  }

 private:
  static void putText(tBytes& record, std::string const& text) {
    char field[12] = {};
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
    record.insert(record.end(), field, field + sizeof field);
  }

  tBytes answer(uint8_t command, uint32_t status, tBytes const& payload = {}) {
    tBytes data;
    nTestSlip::putLe32(data, status);
    data.insert(data.end(), payload.begin(), payload.end());
    uint32_t checksum = nTestSlip::referenceCrc(data);
    if (badCrcAnswers[command] > 0) {
      --badCrcAnswers[command];
      checksum ^= 0x5A5A;
    }
    return nTestSlip::rawPacket(kDirAnswer, command, data, checksum);
  }

  void send(std::string const& text) {
    if (!silent) out.insert(out.end(), text.begin(), text.end());
  }

  void receiveFrameByte(uint8_t byte) {
    m_frame.push_back(byte);
    if (byte != nTestSlip::kEnd) return;
    if (!m_inFrame) {
      m_inFrame = true;
      return;
    }
    m_inFrame = false;
    const tBytes raw = unescape(m_frame);
    m_frame.clear();
    // A busy device answers in order: what it held back goes out before anything new.
    if (!silent) out.insert(out.end(), m_late.begin(), m_late.end());
    m_late.clear();
    const tBytes reply = handleFrame(raw);
    if (reply.empty() || silent || m_fate == tFate::kAnswerLost) return;
    const tBytes line = nTestSlip::escaped(reply);
    if (m_fate == tFate::kLate) {
      m_late = line;
      return;
    }
    out.insert(out.end(), line.begin(), line.end());
    if (m_fate == tFate::kDup) out.insert(out.end(), line.begin(), line.end());
  }

  void handleLine(std::string const& line) {
    atLines.push_back(line);
    if (onAtLine) onAtLine(line);
    auto& scripted = atAnswers[line];
    if (!scripted.empty()) {
      const std::string answer = scripted.front();
      scripted.pop_front();
      if (!answer.empty()) send(answer + "\r\n");
      return;
    }
    if (mode == tMode::kBoot) {
      if (line == "AT+BOOT?") {
        send("AT+BOOT=1\r\n");
      } else if (line == "AT+LOCK=1") {
        send("AT+OK\r\n");
      } else if (line == "AT+LOCK=0") {
        if (unlockAnswers) send("AT+OK\r\n");
        unlocked = unlockLeaves;
        if (unlockLeaves) mode = tMode::kRun;
      } else {
        send("AT+ERROR\r\n");
      }
      return;
    }
    const bool config = mode == tMode::kConfig;
    if (line == "AT+BOOT?") {
      if (config || hearsBootQueryInRun) send("AT+BOOT=0\r\n");
    } else if (line == "AT+CONFIG=1") {
      send("AT+OK\r\n");
      if (!configZeroForever) mode = tMode::kConfig;
    } else if (line == "AT+CONFIG?") {
      send(config ? "AT+CONFIG=1\r\n" : "AT+CONFIG=0\r\n");
    } else if (line == "AT+REBOOT_BOOTLOADER") {
      send("AT+OK\r\nAT+BOOTLOADER_START\r\n");
      mode = tMode::kBoot;
    } else {
      send("AT+ERROR\r\n");
    }
  }

  std::string m_line;
  tBytes m_frame;
  bool m_inFrame = false;
  tFate m_fate = tFate::kNormal;  // of the request being handled
  tBytes m_late;                  // an answer held back until the next frame
  size_t m_trafficAt = 0;
};

// One updater run over a fake device: the callbacks, a clock that moves 1 ms on every
// reading while nothing waits on the line (what has come is read at once), by the length of
// every sleep and by a millisecond a byte of traffic, and everything the updater reported.
class tUpdaterRun {
 public:
  static constexpr uint64_t kTrafficByteMs = 1;  // 1000 bytes a second

  explicit tUpdaterRun(tFakeDevice& device) : m_device(device) {
    callbacks.cbWrite = [](uint8_t byte, void* user) {
      auto* self = static_cast<tUpdaterRun*>(user);
      ++self->written;
      self->m_device.receive(byte);
    };
    callbacks.cbRead = [](uint8_t* byte, void* user) {
      auto* self = static_cast<tUpdaterRun*>(user);
      auto& out = self->m_device.out;
      if (out.empty()) {
        if (self->m_device.traffic(byte)) {
          self->nowMs += kTrafficByteMs;
          return true;
        }
        self->nowMs += self->silentReadMs;
        return false;
      }
      *byte = out.front();
      out.pop_front();
      return true;
    };
    callbacks.cbBaud = [](uint32_t baud, void* user) {
      static_cast<tUpdaterRun*>(user)->bauds.push_back(baud);
    };
    callbacks.cbGetMs = [](void* user) {
      auto* self = static_cast<tUpdaterRun*>(user);
      ++self->clockReadings;
      return self->m_device.out.empty() ? self->nowMs++ : self->nowMs;
    };
    callbacks.cbLog = [](const char* text, void* user) {
      auto* self = static_cast<tUpdaterRun*>(user);
      self->log.push_back(text);
      if (self->onLog) self->onLog(self->log.back());
    };
    callbacks.cbProgress = [](uint8_t percent, void* user) {
      static_cast<tUpdaterRun*>(user)->progress.push_back(percent);
    };
    callbacks.cbCancel = [](void* user) {
      auto* self = static_cast<tUpdaterRun*>(user);
      return self->cancel && self->cancel();
    };
    callbacks.cbSleep = [](uint32_t ms, void* user) {
      auto* self = static_cast<tUpdaterRun*>(user);
      self->nowMs += ms;
      ++self->sleeps;
    };
    callbacks.pUser = this;
  }

  bool run(int op, tBytes const& container, bool verbose = false) {
    return updater(op, container.empty() ? nullptr : container.data(), container.size(), verbose,
                   &callbacks);
  }

  bool logged(std::string const& text) const {
    for (auto const& line : log) {
      if (line == text) return true;
    }
    return false;
  }
  // The first line that starts with `prefix`, or "".
  std::string loggedStarting(std::string const& prefix) const {
    for (auto const& line : log) {
      if (line.compare(0, prefix.size(), prefix) == 0) return line;
    }
    return std::string();
  }
  // Position of a line in the log; -1 when absent.
  long indexOf(std::string const& text) const {
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i] == text) return static_cast<long>(i);
    }
    return -1;
  }

  _tUpdaterCallbacks callbacks{};
  uint64_t nowMs = 1000000;
  uint32_t silentReadMs = 0;  // a read that finds nothing waits this long, as a port's would
  std::vector<std::string> log;
  std::vector<uint8_t> progress;
  std::vector<uint32_t> bauds;
  std::function<bool()> cancel;
  std::function<void(std::string const&)> onLog;
  size_t written = 0;
  size_t clockReadings = 0;
  size_t sleeps = 0;

 private:
  tFakeDevice& m_device;
};

}  // namespace nTestBoot
