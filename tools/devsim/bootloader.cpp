/*
 * Plays the device's bootloader on the serial line. handleAt answers the few AT commands it knows;
 * handleFrame takes one SLIP frame body, parses it, applies a planned fault, runs the command and
 * builds the framed reply. A host unit and a device unit each keep their own IV and component
 * writers. Only the host unit forwards packets, and only while the device bootloader runs; those
 * packets reach the device unit. Programming results feed the versions and validity flags that
 * hello and AT+LOCK=0 use, and state() reports all of it with request and retry counters.
 */
#include "bootloader.h"

#include <algorithm>

namespace nDevsim {
namespace {

// A request must carry 0; handleFrame drops any other direction as noise. Every reply carries 1.
constexpr uint8_t kDirToDevice = 0;
constexpr uint8_t kDirFromDevice = 1;

enum tCommandNumber : uint8_t {
  kCmdHello = 0,
  kCmdIv = 1,
  kCmdGetHwParams = 6,
  kCmdSetHwParam = 7,
  kCmdBootDevice = 8,
  kCmdForward = 9,
  kCmdEspBegin = 16,
  kCmdEspProgramBegin = 17,
  kCmdEspProgramData = 18,
  kCmdEspProgramFinish = 19,
  kCmdFpgaBegin = 32,
  kCmdFpgaProgramBegin = 33,
  kCmdFpgaProgramData = 34,
  kCmdFpgaMeta = 35,
  kCmdFpgaEnd = 36,
  kCmdUcProgramBegin = 48,
  kCmdUcProgramData = 49,
  kCmdUcProgramEnd = 50,
};

constexpr uint32_t kBootDeviceStart = 1;   // command 8: start the device's bootloader
constexpr uint32_t kBootDeviceReboot = 0;  // command 8: restart the device's firmware
// XORed onto a reply's CRC-16 for a bad-CRC fault; because the constant is not zero, the sent
// checksum always differs from the right one.
constexpr uint32_t kChecksumSpoil = 0x5A5A;  // flips bits of a CRC-16 in the low half

// The hello record: protocols up to 3 end before the host flag.
constexpr size_t kHelloSize = 80;
// Protocols up to kLastProtocolWithoutHostFlag get this shorter hello.
constexpr size_t kHelloSizeWithoutHostFlag = 76;
constexpr uint32_t kLastProtocolWithoutHostFlag = 3;

// The hardware record: serial number, major, minor, length of the parameters, parameters
// (altitude level, pressure), CRC.
constexpr size_t kHwRecordCapacity = 64;  // every record layout fits, CRC included
// Serial number, major, minor and parameter length, one word each; parameters start at 16.
constexpr size_t kHwHeaderSize = 16;
constexpr size_t kHwCrcSize = 4;
constexpr uint32_t kHwMajor = 1;
constexpr uint32_t kHwMinor = 2;
constexpr uint32_t kHwAltitudeLevel = 0;
constexpr uint32_t kHwPressure = 101325;

const char* const kOk = "AT+OK";
const char* const kError = "AT+ERROR";

tJson versionJson(const tSimVersion& version) {
  return {{"version", version.number}, {"text", version.text}};
}

tJson countsJson(const std::map<uint32_t, uint32_t>& counts) {
  tJson json = tJson::object();
  for (const auto& [cmd, count] : counts) json[std::to_string(cmd)] = count;
  return json;
}

uint32_t sum(const std::map<uint32_t, uint32_t>& counts) {
  uint32_t total = 0;
  for (const auto& entry : counts) total += entry.second;
  return total;
}

}  // namespace

// The record is zero-filled to its capacity. The CRC is not stored here: hardwareRecord computes
// it on every read.
tBootloader::tBootloader(const tBootIdentity& identity, const tSimKfw* kfw, tFaultPlan& faults,
                         tTranscript& transcript)
    : m_identity(identity),
      m_kfw(kfw),
      m_faults(faults),
      m_transcript(transcript),
      m_versions{identity.uc, identity.fpga, identity.wifi, identity.host},
      m_hwRecord(kHwRecordCapacity, 0) {
  uint8_t* record = m_hwRecord.data();
  simPutLe32(record, identity.serialNumber);
  simPutLe32(record + 4, kHwMajor);
  simPutLe32(record + 8, kHwMinor);
  // 4 * minor = 8 bytes of parameters: the two words at 16 and 20.
  simPutLe32(record + 12, 4 * kHwMinor);
  simPutLe32(record + 16, kHwAltitudeLevel);
  simPutLe32(record + 20, kHwPressure);
}

// Runs at each bootloader entry: counts a session, unlocks, stops the device bootloader, replaces
// both units, and forgets the last bodies, so a request from an earlier session is never taken as
// a retry or replayed. Counters, versions, validity flags and the hardware record carry over.
void tBootloader::start() {
  ++m_sessions;
  m_locked = false;
  m_deviceRunning = false;
  m_host = tUnit("host", true);
  m_device = tUnit("device", false);
  m_previousBody.clear();
  m_doneBody.clear();
  m_doneAnswer.reset();
  m_changed = true;
}

// Reads and clears the flag, so each call reports only what happened since the one before.
bool tBootloader::takeChanged() {
  const bool changed = m_changed;
  m_changed = false;
  return changed;
}

// Every AT+ line marks the state changed, even one answered with AT+ERROR. noReboot keeps the
// bootloader where it is.
tAtAnswer tBootloader::handleAt(const std::string& line, bool noReboot) {
  tAtAnswer answer;
  answer.mode = tMode::kBoot;
  if (line.compare(0, 3, "AT+") != 0) return answer;  // line noise gets no answer
  m_changed = true;
  if (line == "AT+BOOT?") {
    answer.lines.push_back("AT+BOOT=1");
  } else if (line == "AT+CONFIG?") {
    // Not in configuration mode: an updater that detoured through it starts over.
    answer.lines.push_back("AT+CONFIG=0");
  } else if (line == "AT+LOCK=1") {
    m_locked = true;
    answer.lines.push_back(kOk);
  } else if (line == "AT+LOCK=0") {
    m_locked = false;
    // With noReboot the validity check is skipped, and the answer is OK with the mode still boot.
    if (!noReboot && !firmwareValid()) {
      // An erased image cannot run: the device stays here until it is programmed.
      answer.lines.push_back(kError);
      return answer;
    }
    answer.lines.push_back(kOk);
    if (!noReboot) {
      // Leaving the bootloader also stops the device's.
      m_deviceRunning = false;
      answer.mode = tMode::kRun;
    }
  } else if (line == "AT+REBOOT_BOOTLOADER") {
    answer.lines.push_back(kOk);
    // With noReboot the answer is still OK, but no restart is signalled.
    answer.bootloaderStarts = !noReboot;
  } else {
    answer.lines.push_back(kError);
  }
  return answer;
}

tBootReply tBootloader::handleFrame(const std::vector<uint8_t>& body, bool badEscape) {
  tSimPacket outer;
  const tFrameCheck check = simSlipParse(body, badEscape, outer);
  // Frames without a command, and frames in the device's direction, change neither counters nor
  // state.
  if (check == tFrameCheck::kNoCommand || outer.dir != kDirToDevice) return {};  // noise
  m_changed = true;
  tUnit& line = lineUnit();

  // A forwarded request: the packet inside, for the device's bootloader.
  bool forwarded = false;
  tSimPacket inner;
  tFrameCheck innerCheck = tFrameCheck::kNoCommand;
  // A forward is unwrapped only from a valid outer frame, on the host unit, while the device
  // bootloader runs; otherwise command 9 is handled as an outer command further down.
  if (check == tFrameCheck::kValid && outer.cmd == kCmdForward && line.isHost &&
      m_deviceRunning) {
    std::vector<uint8_t> innerBody;
    bool innerBadEscape = false;
    // An inner body that fails to unframe, or parses to no command or to the wrong direction,
    // leaves forwarded false, and the outer 9 then gets a bad-length answer.
    if (simSlipUnframe(outer.data, innerBody, innerBadEscape)) {
      innerCheck = simSlipParse(innerBody, innerBadEscape, inner);
    }
    forwarded = innerCheck != tFrameCheck::kNoCommand && inner.dir == kDirToDevice;
  }
  const uint8_t cmd = forwarded ? inner.cmd : outer.cmd;
  // Faults are keyed by the decimal command number. For a forwarded request both the inner
  // command's key and "9" are taken; the inner fault wins. Example: with a plan only for "9", a
  // forwarded 49 gets that fault on the outer answer.
  std::optional<tFault> fault = m_faults.take(std::to_string(cmd));
  bool faultOnOuter = !forwarded;
  if (forwarded) {
    const std::optional<tFault> outerFault = m_faults.take(std::to_string(kCmdForward));
    if (!fault && outerFault) {
      fault = outerFault;
      faultOnOuter = true;
    }
  }
  // A retry is a body byte-identical to the one just before, counted per command.
  const bool retry = body == m_previousBody;
  m_previousBody = body;
  ++m_requests[cmd];
  if (retry) ++m_retries[cmd];
  m_transcript.record("request", {{"unit", forwarded ? m_device.name : line.name},
                                  {"cmd", cmd},
                                  {"len", forwarded ? inner.data.size() : outer.data.size()},
                                  {"forwarded", forwarded},
                                  {"retry", retry}});
  if (fault) {
    m_transcript.record("fault", {{"key", std::to_string(cmd)}, {"fault", faultName(*fault)}});
  }
  // Silence still counts and logs the request, but sends nothing.
  if (fault && fault->kind == tFaultKind::kSilence) return {};

  tAnswer answer;
  answer.cmd = outer.cmd;
  answer.wrapped = forwarded;
  answer.innerCmd = inner.cmd;
  // In a forwarded answer the outer result keeps status OK and only carries the inner frame.
  tResult& result = forwarded ? answer.inner : answer.outer;
  const bool refusedByFault = fault && fault->kind == tFaultKind::kStatus;
  const bool noReboot = fault && fault->kind == tFaultKind::kNoReboot;
  const tFrameCheck requestCheck = forwarded ? innerCheck : check;
  if (refusedByFault) {
    // A status fault lands on the frame whose key it came from.
    tResult& refused = faultOnOuter ? answer.outer : answer.inner;
    refused.status = fault->value;
    refused.note = "refused by a fault";
  } else if (m_doneAnswer && body == m_doneBody) {
    // Its answer went astray: the request is not carried out twice.
    answer = *m_doneAnswer;
  } else if (requestCheck != tFrameCheck::kValid) {
    // Any invalid check other than a bad length is answered as a checksum error.
    ++m_malformed;
    result.status =
        requestCheck == tFrameCheck::kBadLength ? kStatusBadLength : kStatusBadChecksum;
    result.note = requestCheck == tFrameCheck::kBadLength ? "request length wrong"
                                                          : "request checksum wrong";
  } else if (!forwarded && outer.cmd == kCmdForward) {
    // A plain command 9 is a bad length while forwarding is possible (there was nothing inside to
    // forward), and refused otherwise.
    result.status = line.isHost && m_deviceRunning ? kStatusBadLength : kStatusRefused;
    result.note = line.isHost && m_deviceRunning ? "no packet to forward"
                                                 : "no device bootloader to forward to";
  } else {
    result = execute(forwarded ? m_device : line, forwarded ? inner : outer, noReboot);
    // Stored after execute has filled the answer in. Any later frame with this same body gets it
    // replayed without running again, until another request executes. Refused and malformed
    // requests never replace it.
    m_doneBody = body;
    m_doneAnswer = answer;
  }
  // The log shows the inner result of a forwarded answer; for a replay, wrapped comes from the
  // stored answer.
  const tResult& shown = answer.wrapped ? answer.inner : answer.outer;
  m_transcript.record("answer", {{"unit", forwarded ? m_device.name : line.name},
                                 {"cmd", cmd},
                                 {"status", shown.status},
                                 {"note", shown.note}});
  tBootReply reply;
  reply.bytes = frame(answer, fault, faultOnOuter);
  reply.log = "cmd " + std::to_string(cmd) + " status " + std::to_string(shown.status) + ": " +
              shown.note;
  // The fault's value is the delay in milliseconds.
  if (fault && fault->kind == tFaultKind::kDelay) reply.delayMs = fault->value;
  // The same frame twice in one reply.
  if (fault && fault->kind == tFaultKind::kDup) reply.bytes += reply.bytes;
  if (fault && fault->kind == tFaultKind::kLate) {
    // A fixed delay, with the busy flag set.
    reply.delayMs = kLateAnswerMs;
    reply.busy = true;
  }
  return reply;
}

// Each result becomes a 4-byte little-endian status followed by its payload. A forwarded answer
// nests the raw inner frame after the outer status, and a bad-CRC fault spoils only the checksum
// of the frame it belongs to.
std::string tBootloader::frame(const tAnswer& answer, const std::optional<tFault>& fault,
                               bool faultOnOuter) const {
  const bool badCrc = fault && fault->kind == tFaultKind::kBadCrc;
  const auto data = [](const tResult& result) {
    std::vector<uint8_t> bytes(4);
    simPutLe32(bytes.data(), result.status);
    bytes.insert(bytes.end(), result.payload.begin(), result.payload.end());
    return bytes;
  };
  const auto checksum = [](const std::vector<uint8_t>& bytes, bool spoil) {
    return static_cast<uint32_t>(simCrc16(bytes.data(), bytes.size())) ^
           (spoil ? kChecksumSpoil : 0);
  };
  std::vector<uint8_t> outerData = data(answer.outer);
  if (answer.wrapped) {
    // The device's answer as the host received it: framed, nothing escaped.
    const std::vector<uint8_t> innerData = data(answer.inner);
    const std::vector<uint8_t> raw = simSlipRaw(kDirFromDevice, answer.innerCmd, innerData,
                                                checksum(innerData, badCrc && !faultOnOuter));
    outerData.insert(outerData.end(), raw.begin(), raw.end());
  }
  std::string bytes = simSlipEncode(kDirFromDevice, answer.cmd, outerData,
                                    checksum(outerData, badCrc && faultOnOuter));
  // Keeps half the encoded bytes, at least 2: a 30-byte frame goes out as 15.
  if (fault && fault->kind == tFaultKind::kCut) bytes.resize(std::max<size_t>(2, bytes.size() / 2));
  return bytes;
}

tExpectation tBootloader::expectation(const tUnit& unit) const {
  tExpectation expect;
  expect.kfw = m_kfw;
  // True only with a container loaded and an IV received by this unit equal to the container's.
  expect.ivMatches = m_kfw != nullptr && unit.iv && *unit.iv == m_kfw->iv;
  return expect;
}

tBootloader::tResult tBootloader::execute(tUnit& unit, const tSimPacket& request, bool noReboot) {
  const std::vector<uint8_t>& data = request.data;
  switch (request.cmd) {
    case kCmdHello:
      return hello(unit);
    case kCmdIv:
      if (data.size() != kIvSize) return {kStatusBadLength, {}, "IV of the wrong size"};
      unit.iv = data;
      return {kStatusOk, {}, "IV " + transcriptHex(data.data(), data.size())};
    case kCmdGetHwParams:
      return hardwareRecord(data);
    case kCmdSetHwParam:
      return setHardwareParam(data);
    case kCmdBootDevice:
      // The device unit falls through to the unknown-command answer.
      if (!unit.isHost) break;
      return bootDevice(data, noReboot);
    default:
      return programming(unit, request);
  }
  return {kStatusRefused, {}, "unknown command " + std::to_string(request.cmd)};
}

tBootloader::tResult tBootloader::programming(tUnit& unit, const tSimPacket& request) {
  const std::vector<uint8_t>& data = request.data;
  const tExpectation expect = expectation(unit);
  tStep step;
  switch (request.cmd) {
    case kCmdUcProgramBegin:
      step = unit.uc.begin(data);
      break;
    case kCmdUcProgramData:
      step = unit.uc.write(data);
      break;
    case kCmdUcProgramEnd:
      step = unit.uc.end(expect);
      break;
    default:
      // The host unit knows only the microcontroller commands above.
      if (unit.isHost) return {kStatusRefused, {}, "not a command of the host's bootloader"};
      switch (request.cmd) {
        case kCmdEspBegin:
          step = unit.wifi.begin();
          break;
        case kCmdEspProgramBegin:
          step = unit.wifi.partition(data);
          break;
        case kCmdEspProgramData:
          step = unit.wifi.write(data);
          break;
        case kCmdEspProgramFinish:
          step = unit.wifi.finish(data, expect);
          break;
        case kCmdFpgaBegin:
          step = unit.fpga.begin();
          break;
        case kCmdFpgaProgramBegin:
          step = unit.fpga.program(data);
          break;
        case kCmdFpgaProgramData:
          step = unit.fpga.write(data);
          break;
        case kCmdFpgaMeta:
          step = unit.fpga.meta(data);
          break;
        case kCmdFpgaEnd:
          step = unit.fpga.end(expect);
          break;
        default:
          return {kStatusRefused, {}, "unknown command " + std::to_string(request.cmd)};
      }
  }
  // The answer carries the writer's status and note, with no payload.
  accept(unit, request.cmd, step);
  return {step.status, {}, step.note};
}

// What programming did to the device: an erased image stops the firmware from running; a
// checked one brings the container's version.
void tBootloader::accept(const tUnit& unit, uint8_t cmd, const tStep& step) {
  // The host unit's image and the device's microcontroller image have separate flags.
  bool& valid = unit.isHost ? m_hostValid : m_ucValid;
  // A successful begin erases the image: the firmware stays invalid until an end that matches.
  if (cmd == kCmdUcProgramBegin && step.status == kStatusOk) valid = false;
  if (!step.finished || !step.matched) return;
  const bool checked = m_kfw != nullptr;
  // Without a container a finished end counts as matched, so the image becomes valid while the
  // version stays unchanged.
  if (cmd == kCmdUcProgramEnd) {
    valid = true;
    if (checked) (unit.isHost ? m_versions.host : m_versions.uc) = unit.isHost ? m_kfw->host
                                                                                : m_kfw->uc;
  } else if (cmd == kCmdEspProgramFinish && checked) {
    m_versions.wifi = m_kfw->wifi;
  } else if (cmd == kCmdFpgaEnd && checked) {
    m_versions.fpga = m_kfw->fpga;
  }
}

// Layout: protocol at 0, bootloader version at 4, product at 20, hardware at 24, then versions at
// 28, 44 and 60, and the host flag at 76.
tBootloader::tResult tBootloader::hello(const tUnit& unit) const {
  std::vector<uint8_t> record(kHelloSize, 0);
  simPutLe32(&record[0], m_identity.protocolId);
  simPutVersion(&record[4], m_identity.bootloader);
  simPutLe32(&record[20], m_identity.productId);
  simPutLe32(&record[24], m_identity.hardwareId);
  if (unit.isHost) {
    simPutVersion(&record[28], m_versions.host);
  } else {
    simPutVersion(&record[28], m_versions.uc);
    simPutVersion(&record[44], m_versions.fpga);
    simPutVersion(&record[60], m_versions.wifi);
  }
  // The flag belongs to the bootloader on the line; the device's behind a host has none.
  const bool onLine = unit.isHost == m_identity.hasHost;
  // An explicit flag in the identity wins; otherwise 1 with a host, 0 without. Example with a
  // host: the host unit's hello carries 1 and the device's carries 0.
  const uint32_t hostFlag = m_identity.hostFlag.value_or(m_identity.hasHost ? 1 : 0);
  simPutLe32(&record[76], onLine ? hostFlag : 0);
  // Protocols up to 3 get 76 bytes, without the flag.
  if (m_identity.protocolId <= kLastProtocolWithoutHostFlag) {
    record.resize(kHelloSizeWithoutHostFlag);
  }
  return {kStatusOk, record, std::string(unit.name) + " bootloader's hello"};
}

// The request is an offset word and a maximum-length word. Example: a parameter length of 8 puts
// the CRC at 24 and makes the record 28 bytes; offset 20 with maximum 100 returns 8 bytes.
tBootloader::tResult tBootloader::hardwareRecord(const std::vector<uint8_t>& data) {
  if (data.size() != 8) return {kStatusBadLength, {}, "hardware record request size"};
  const size_t length =
      std::min<size_t>(simGetLe32(&m_hwRecord[12]), kHwRecordCapacity - kHwHeaderSize - kHwCrcSize);
  const size_t crcOffset = kHwHeaderSize + length;
  std::vector<uint8_t> record(m_hwRecord.begin(), m_hwRecord.begin() + crcOffset + kHwCrcSize);
  // The CRC-16 covers the header and parameters and is stored as a 4-byte word.
  simPutLe32(&record[crcOffset], simCrc16(record.data(), crcOffset));
  const uint32_t offset = simGetLe32(&data[0]);
  const uint32_t maxLength = simGetLe32(&data[4]);
  // An offset equal to the size is allowed and returns an empty payload with OK.
  if (offset > record.size()) return {kStatusRefused, {}, "hardware record offset"};
  const size_t end = offset + std::min<size_t>(maxLength, record.size() - offset);
  return {kStatusOk, std::vector<uint8_t>(record.begin() + offset, record.begin() + end),
          "hardware record"};
}

// Writes raw bytes at a byte offset and may change header fields too, including the parameter
// length that hardwareRecord reads. Example: offset 20 with length 4 replaces the pressure.
tBootloader::tResult tBootloader::setHardwareParam(const std::vector<uint8_t>& data) {
  if (data.size() < 8) return {kStatusBadLength, {}, "hardware parameter size"};
  // The id is the byte offset of the parameter in the record.
  const uint32_t offset = simGetLe32(&data[0]);
  const uint32_t length = simGetLe32(&data[4]);
  if (data.size() - 8 != length) return {kStatusBadLength, {}, "hardware parameter length"};
  // Keeps offset + length within 60 bytes. The second comparison subtracts instead of adding, so a
  // huge length cannot wrap around.
  if (offset > kHwRecordCapacity - kHwCrcSize || length > kHwRecordCapacity - kHwCrcSize - offset) {
    return {kStatusRefused, {}, "hardware parameter outside the record"};
  }
  std::copy(data.begin() + 8, data.end(), m_hwRecord.begin() + offset);
  return {kStatusOk, {}, "hardware parameter written"};
}

tBootloader::tResult tBootloader::bootDevice(const std::vector<uint8_t>& data, bool noReboot) {
  if (data.size() != 4) return {kStatusBadLength, {}, "device boot word size"};
  const uint32_t what = simGetLe32(data.data());
  if (what == kBootDeviceStart) {
    m_deviceRunning = true;
    // A new start replaces the device unit, dropping its earlier IV and writers.
    m_device = tUnit("device", false);
    return {kStatusOk, {}, "device bootloader started"};
  }
  if (what == kBootDeviceReboot) {
    if (noReboot) return {kStatusOk, {}, "device stays in its bootloader"};
    m_deviceRunning = false;
    return {kStatusOk, {}, "device restarted"};
  }
  return {kStatusRefused, {}, "device boot word " + std::to_string(what)};
}

tJson tBootloader::state() const {
  tJson json;
  json["locked"] = m_locked;
  json["sessions"] = m_sessions;
  json["device_bootloader"] = m_deviceRunning;
  json["container"] = m_identity.containerPath.empty() ? tJson(nullptr)
                                                        : tJson(m_identity.containerPath);
  json["versions"] = {{"bootloader", versionJson(m_identity.bootloader)},
                      {"host", versionJson(m_versions.host)},
                      {"uc", versionJson(m_versions.uc)},
                      {"fpga", versionJson(m_versions.fpga)},
                      {"wifi", versionJson(m_versions.wifi)}};
  json["valid"] = {{"host", m_hostValid}, {"uc", m_ucValid}};
  tJson iv = tJson::object();
  tJson ivMatches = tJson::object();
  // Units without an IV are left out; iv_matches is null without a container.
  for (const tUnit* unit : {&m_host, &m_device}) {
    if (!unit->iv) continue;
    iv[unit->name] = transcriptHex(unit->iv->data(), unit->iv->size());
    ivMatches[unit->name] = m_kfw != nullptr ? tJson(expectation(*unit).ivMatches)
                                             : tJson(nullptr);
  }
  json["iv"] = iv;
  json["iv_matches"] = ivMatches;
  tJson components = tJson::object();
  // Components appear only once they have been begun.
  if (m_host.uc.state() != tComponentState::kIdle) components["host"] = m_host.uc.json();
  if (m_device.uc.state() != tComponentState::kIdle) components["uc"] = m_device.uc.json();
  if (m_device.wifi.state() != tComponentState::kIdle) components["wifi"] = m_device.wifi.json();
  if (m_device.fpga.state() != tComponentState::kIdle) components["fpga"] = m_device.fpga.json();
  json["components"] = components;
  json["requests"] = countsJson(m_requests);
  json["retries"] = countsJson(m_retries);
  json["retries_total"] = sum(m_retries);
  json["malformed"] = m_malformed;
  json["faults_applied"] = m_faults.applied();
  return json;
}

}  // namespace nDevsim
