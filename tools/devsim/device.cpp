/*
 * Simulates a serial device on a link. Bytes read from the line are fed one at a time to the AT
 * engine, or in boot mode through a SLIP splitter to the bootloader. Each answer is queued with a
 * due time and the device's rate, and it is written once that time arrives. The run loop polls the
 * signal descriptor, the line and the control inputs, then handles line input, control commands,
 * due output, held input, background traffic and the periodic state file, in that order. A mode
 * that a command requests takes effect right after that command's byte, and bytes received while
 * the device is busy are held and fed later. Faults from the plan, matched by command line, can
 * silence, replace, delay, duplicate, space or hold back an answer, or keep the firmware from
 * starting.
 */
#include "device.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace nDevsim {
namespace {

constexpr size_t kMaxCommandLine = 256;       // longer than any AT command: line noise
constexpr int64_t kIdlePollMs = 250;          // nothing is due: look again now and then
constexpr int64_t kRebootUs = 200000;         // from REBOOT_BOOTLOADER to the bootloader's hello
constexpr int64_t kMaxTrafficLagUs = 100000;  // after a pause the traffic resumes, not bursts
constexpr int kMaxPiecesPerTurn = 64;         // keeps one turn short at high rates
constexpr size_t kMaxPendingBytes = size_t{1} << 20;  // what a UART's queue would ever hold
constexpr uint32_t kMaxGarbageBytes = 65536;
constexpr uint32_t kMaxDelayMs = 60000;
constexpr size_t kReadChunk = 4096;
constexpr int64_t kStateSaveIntervalUs = 100000;  // a long update rewrites its state this often
constexpr size_t kMaxLogLine = 100;  // the updater reads at most 200 characters a line

// The clock is steady, so due times never jump when the wall clock is set.
int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A UART at the wrong rate reads framing errors and wrong bits. The top bit stays set, so
// a garbled byte never reads as text.
uint8_t garbleByte(uint8_t byte) { return static_cast<uint8_t>(0x80 | ((byte * 37 + 11) & 0x7F)); }

// The length is kept, so the transcript's count of unsent bytes still matches what write was
// given.
std::string garble(const std::string& bytes) {
  std::string out(bytes);
  for (char& c : out) c = static_cast<char>(garbleByte(static_cast<uint8_t>(c)));
  return out;
}

}  // namespace

// Only the address of m_kfw is passed here. start fills it with simKfwLoad before any frame can
// arrive, and without a container path the bootloader gets null.
tSimDevice::tSimDevice(const tOptions& options)
    : m_options(options),
      m_link(options.linkPath),
      m_engine(options.identity),
      m_bootloader(options.boot, options.boot.containerPath.empty() ? nullptr : &m_kfw, m_faults,
                   m_transcript),
      m_random(options.seed),
      m_mode(options.startMode),
      m_requestedMode(options.startMode),
      m_answerDelayMs(options.answerDelayMs),
      m_bootLog(options.bootLog) {}

tSimDevice::~tSimDevice() {
  if (m_signalFd >= 0) close(m_signalFd);
}

// The inputs are opened in order, and the first failure prints its error and stops startup.
bool tSimDevice::start() {
  std::string error;
  if ((!m_options.transcriptPath.empty() && !m_transcript.open(m_options.transcriptPath, error)) ||
      (!m_options.trafficPath.empty() && !m_traffic.load(m_options.trafficPath, error)) ||
      (!m_options.boot.containerPath.empty() &&
       !simKfwLoad(m_options.boot.containerPath, m_kfw, error)) ||
      (!m_options.controlPath.empty() && !m_control.listen(m_options.controlPath, error))) {
    std::fprintf(stderr, "devsim: %s\n", error.c_str());
    return false;
  }
  for (const auto& rule : m_options.faults) m_faults.add(rule, error);  // checked when parsed
  if (m_mode == tMode::kBoot) m_bootloader.start();
  m_control.watchStandardInput();
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // The signals are blocked before signalfd is created, so they arrive as a readable descriptor
  // that run polls, instead of ending the process.
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  m_signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (m_signalFd < 0 || !m_link.plug(error)) {
    std::fprintf(stderr, "devsim: %s\n", m_signalFd < 0 ? std::strerror(errno) : error.c_str());
    return false;
  }
  m_transcript.event("plug", m_link.slavePath());
  m_nextTrafficUs = nowUs();
  std::printf("devsim: port %s%s%s, mode %s\n", m_link.slavePath().c_str(),
              m_options.linkPath.empty() ? "" : ", link ", m_options.linkPath.c_str(),
              modeName(m_mode));
  std::fflush(stdout);
  return true;
}

// emitDue runs before takeHeld, so an answer that is already due goes out before held input
// creates new ones. The second emitDue sends anything that held input produced with no delay.
int tSimDevice::run() {
  if (!start()) return 1;
  while (!m_quit) {
    std::vector<struct pollfd> fds;
    fds.push_back({m_signalFd, POLLIN, 0});
    const bool plugged = m_link.plugged();
    if (plugged) fds.push_back({m_link.master(), POLLIN, 0});
    m_control.addPollFds(fds);
    if (poll(fds.data(), fds.size(), pollTimeoutMs()) < 0 && errno != EINTR) {
      std::perror("devsim: poll");
      return 1;
    }
    // The signal is not read. Leaving the loop still records the quit event and writes the final
    // state.
    if (fds[0].revents != 0) break;  // asked to end
    if (plugged && (fds[1].revents & POLLIN) != 0) receiveFromLine();
    for (const auto& command : m_control.service(fds)) execute(command);
    emitDue();
    takeHeld();
    emitDue();
    playTraffic();
    if (m_bootloader.takeChanged()) m_stateDirty = true;
    saveState(false);
  }
  m_transcript.event("quit");
  saveState(true);
  return 0;
}

// Sleeps until the earliest of these: idle, the front pending answer, the end of the busy time
// while input is held, the next traffic piece, or the next state save. The result is rounded up to
// whole milliseconds so the loop never wakes just early and spins. For example, a wake 1500 µs
// away gives a 2 ms timeout, and an overdue one gives 0.
int tSimDevice::pollTimeoutMs() const {
  const int64_t now = nowUs();
  int64_t wake = now + kIdlePollMs * 1000;
  if (!m_pending.empty()) wake = std::min(wake, m_pending.front().dueUs);
  if (!m_held.empty()) wake = std::min(wake, m_busyUntilUs);
  if (trafficActive()) wake = std::min(wake, m_nextTrafficUs);
  if (m_stateDirty && !m_options.statePath.empty()) {
    wake = std::min(wake, m_stateSavedUs + kStateSaveIntervalUs);
  }
  return static_cast<int>(std::max<int64_t>(0, (wake - now + 999) / 1000));
}

uint32_t tSimDevice::deviceBaud() const { return modeBaud(m_mode, m_engine.runBaudIndex()); }

// Rates matter only with strictBaud. Without it, every byte is heard as sent.
bool tSimDevice::isGarbled(uint32_t deviceBaud, uint32_t lineBaud) const {
  return m_options.strictBaud && deviceBaud != lineBaud;
}

// For example, when one read holds "AT+X\r" plus "AT" and that command switches mode, take stops
// after the '\r'. That segment is logged at the old rate, setMode applies, and the next pass takes
// "AT" at the new rate.
void tSimDevice::receiveFromLine() {
  char chunk[kReadChunk];
  const ssize_t count = read(m_link.master(), chunk, sizeof chunk);
  if (count <= 0) return;
  const auto total = static_cast<size_t>(count);
  const uint32_t lineBaud = m_link.lineBaud();
  size_t start = 0;
  // A command that changes the mode changes the rate: the bytes after it are heard anew.
  while (start < total) {
    const uint32_t baud = deviceBaud();
    const bool garbled = isGarbled(baud, lineBaud);
    size_t end = start;
    // Once earlier bytes are held, new ones go behind them even if the device is free, so the
    // order is kept.
    if (!busy() && m_held.empty()) end += take(chunk + start, total - start);
    // A busy device hears the rest once it is free, in order.
    if (busy() || !m_held.empty()) {
      m_held.append(chunk + end, total - end);
      end = total;
    }
    m_transcript.bytes("rx", std::string(chunk + start, end - start), lineBaud, baud, garbled);
    if (m_requestedMode != m_mode) setMode(m_requestedMode);
    start = end;
  }
}

// Stops at a requested mode change or once busy, and returns how many bytes it consumed. While
// silent, bytes are consumed and discarded. One garbled check covers the whole call because the
// rate cannot change inside the loop.
size_t tSimDevice::take(const char* bytes, size_t count) {
  const bool garbled = isGarbled(deviceBaud(), m_link.lineBaud());
  size_t taken = 0;
  while (taken < count && m_requestedMode == m_mode && !busy()) {
    const auto byte = static_cast<uint8_t>(bytes[taken++]);
    if (!m_silent) feed(garbled ? garbleByte(byte) : byte);
  }
  return taken;
}

// Each pass applies a requested mode before the next pass, so held bytes after a mode-changing
// command are heard at the new rate.
void tSimDevice::takeHeld() {
  while (!m_held.empty() && !busy()) {
    const size_t taken = take(m_held.data(), m_held.size());
    m_held.erase(0, taken);
    if (m_requestedMode != m_mode) setMode(m_requestedMode);
  }
}

bool tSimDevice::busy() const { return nowUs() < m_busyUntilUs; }

void tSimDevice::feed(uint8_t byte) {
  // In boot mode only bytes that the splitter reports as text reach the AT line below, so AT lines
  // still work inside the bootloader.
  if (m_mode == tMode::kBoot) {
    const tSlipSplitter::tEvent event = m_splitter.feed(byte);
    if (event == tSlipSplitter::tEvent::kFrame) {
      const tBootReply reply = m_bootloader.handleFrame(m_splitter.frame(), m_splitter.badEscape());
      if (!reply.bytes.empty()) {
        std::string bytes = reply.bytes;
        // With the boot log on, the reply is preceded by "L", up to 100 characters of the log, and
        // CRLF.
        if (m_bootLog) bytes = "L" + reply.log.substr(0, kMaxLogLine) + "\r\n" + bytes;
        const int64_t delayMs = int64_t{m_answerDelayMs} + reply.delayMs;
        queue(std::move(bytes), nowUs() + delayMs * 1000, deviceBaud());
        // A busy reply stops input from being taken until the reply is due.
        if (reply.busy) m_busyUntilUs = nowUs() + delayMs * 1000;
      }
    }
    if (event != tSlipSplitter::tEvent::kText) return;
  }
  // With CRLF the second byte ends an empty line, which is ignored. An overlong line is dropped as
  // a whole up to its end.
  if (byte == '\r' || byte == '\n') {
    if (!m_discardingLine && !m_commandLine.empty()) handleCommandLine(m_commandLine);
    m_commandLine.clear();
    m_discardingLine = false;
    return;
  }
  if (m_discardingLine) return;
  // A byte that is no text (noise, a framing error) starts the line afresh, so a command
  // after noise is still understood. A set command's value is 8-bit text, though.
  const bool inValue = byte >= 0x80 && m_commandLine.compare(0, 3, "AT+") == 0 &&
                       m_commandLine.find('=') != std::string::npos;
  if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !inValue)) {
    m_commandLine.clear();
    return;
  }
  // A line already 256 bytes long makes the next byte start discarding until CR or LF.
  if (m_commandLine.size() >= kMaxCommandLine) {
    m_discardingLine = true;
    m_commandLine.clear();
    return;
  }
  m_commandLine.push_back(static_cast<char>(byte));
}

void tSimDevice::handleCommandLine(const std::string& line) {
  // A fault is taken per matching line. A silence fault gives no answer and leaves the mode
  // unchanged.
  const std::optional<tFault> fault = m_faults.take(line);
  if (fault) {
    m_transcript.record("fault", {{"key", line}, {"fault", faultName(*fault)}});
    m_stateDirty = true;
    if (fault->kind == tFaultKind::kSilence) return;
  }
  const bool noReboot = fault && fault->kind == tFaultKind::kNoReboot;
  tAtAnswer answer;
  // A replaced answer keeps the current mode and never starts the bootloader.
  if (fault && fault->kind == tFaultKind::kAnswer) {
    answer.lines.push_back(fault->text);
    answer.mode = m_mode;
  } else if (m_mode == tMode::kBoot) {
    answer = m_bootloader.handleAt(line, noReboot);
  } else {
    answer = m_engine.handle(line, m_mode);
    if (noReboot) {
      answer.mode = m_mode;
      answer.bootloaderStarts = false;
    }
  }
  const bool late = fault && fault->kind == tFaultKind::kLate;
  const int64_t delayMs = int64_t{m_answerDelayMs} +
                          (fault && fault->kind == tFaultKind::kDelay ? fault->value : 0) +
                          (late ? kLateAnswerMs : 0);
  const int64_t dueUs = nowUs() + delayMs * 1000;
  // A late answer also makes the device busy until it is due, so any input that arrives meanwhile
  // is held.
  if (late) m_busyUntilUs = dueUs;
  // For example, the lines "OK" become "OK" and "OK" in one answer.
  if (fault && fault->kind == tFaultKind::kDup) {
    const std::vector<std::string> once = answer.lines;
    answer.lines.insert(answer.lines.end(), once.begin(), once.end());
  }
  // The answer goes out at the rate of the mode that took the command, in one piece unless
  // a fault spaces its lines.
  const int64_t gapUs = fault && fault->kind == tFaultKind::kGap ? int64_t{fault->value} * 1000 : 0;
  std::string text;
  int64_t lineDueUs = dueUs;
  for (const auto& answerLine : answer.lines) {
    text += answerLine + "\r\n";
    if (gapUs == 0) continue;
    queue(std::move(text), lineDueUs, deviceBaud());
    text.clear();
    lineDueUs += gapUs;
  }
  if (!text.empty()) queue(std::move(text), dueUs, deviceBaud());
  // The bootloader's hello goes out 200 ms after the answer, at the boot mode's rate rather than
  // the rate of the mode that took the command.
  if (answer.bootloaderStarts) {
    m_bootloader.start();
    queue("AT+BOOTLOADER_START\r\n", dueUs + kRebootUs,
          modeBaud(tMode::kBoot, m_engine.runBaudIndex()));
  }
  // The mode is only requested here. The caller applies it once this byte has been taken.
  m_requestedMode = answer.mode;
}

// The splitter and the partial line are reset so that no half frame or half command crosses modes.
// The state is saved at once, regardless of the interval.
void tSimDevice::setMode(tMode mode) {
  // Leaving the bootloader starts the firmware it holds.
  if (m_mode == tMode::kBoot && mode != tMode::kBoot) {
    m_engine.setFirmwareVersion(std::to_string(m_bootloader.ucVersion().number));
  }
  m_mode = mode;
  m_requestedMode = mode;
  m_splitter.reset();
  m_commandLine.clear();
  m_discardingLine = false;
  m_nextTrafficUs = nowUs();
  m_transcript.event("mode", modeName(mode));
  m_stateDirty = true;
  saveState(true);
}

// An answer that would push the queue past 1 MiB is dropped whole. For example, with 1048000 bytes
// queued, a 600-byte answer is dropped and logged.
void tSimDevice::queue(std::string bytes, int64_t dueUs, uint32_t deviceBaud) {
  if (m_pendingBytes + bytes.size() > kMaxPendingBytes) {
    m_transcript.event("overflow", std::to_string(bytes.size()) + " bytes not sent");
    return;
  }
  m_pendingBytes += bytes.size();
  m_pending.push_back({dueUs, std::move(bytes), deviceBaud});
}

// Entries go out in the order they were queued, and the loop stops at the first one that is not
// yet due.
void tSimDevice::emitDue() {
  const int64_t now = nowUs();
  while (!m_pending.empty() && m_pending.front().dueUs <= now) {
    sendToLine(m_pending.front().bytes, m_pending.front().deviceBaud);
    m_pendingBytes -= m_pending.front().bytes.size();
    m_pending.pop_front();
  }
}

void tSimDevice::sendToLine(const std::string& bytes, uint32_t deviceBaud) {
  // Output while unplugged or silent is lost, because emitDue has already taken it off the queue.
  if (!m_link.plugged() || m_silent || bytes.empty()) return;
  const uint32_t lineBaud = m_link.lineBaud();
  const bool garbled = isGarbled(deviceBaud, lineBaud);
  const std::string onLine = garbled ? garble(bytes) : bytes;
  const ssize_t written = write(m_link.master(), onLine.data(), onLine.size());
  const size_t sent = written > 0 ? static_cast<size_t>(written) : 0;
  // Bytes that write did not take are recorded as unsent and are not retried.
  m_transcript.bytes("tx", onLine, lineBaud, deviceBaud, garbled, onLine.size() - sent);
}

bool tSimDevice::trafficActive() const {
  return m_mode == tMode::kRun && !m_silent && m_link.plugged() && !m_traffic.empty();
}

// After a pause of more than 100 ms, the schedule restarts now and the missed pieces are skipped.
// Each piece waits either the fixed line interval or its length at bytesPerSecond: for example, 50
// bytes at 1000 bytes per second wait 50000 µs. At most 64 pieces are sent per turn.
void tSimDevice::playTraffic() {
  if (!trafficActive()) return;
  const int64_t now = nowUs();
  if (m_nextTrafficUs < now - kMaxTrafficLagUs) m_nextTrafficUs = now;
  for (int piece = 0; piece < kMaxPiecesPerTurn && m_nextTrafficUs <= now; ++piece) {
    const std::string bytes = m_traffic.nextPiece();
    sendToLine(bytes, deviceBaud());
    m_nextTrafficUs += m_options.lineIntervalMs > 0 ? int64_t{m_options.lineIntervalMs} * 1000
                                                    : static_cast<int64_t>(bytes.size()) * 1000000 /
                                                          m_options.bytesPerSecond;
  }
}

// Drops all queued output, held input, the busy time and any partial line or frame. The mode is
// kept.
void tSimDevice::unplug() {
  if (!m_link.plugged()) return;
  m_link.unplug();
  m_pending.clear();
  m_pendingBytes = 0;
  m_held.clear();
  m_busyUntilUs = 0;
  m_commandLine.clear();
  m_splitter.reset();
  m_transcript.event("unplug");
}

std::string tSimDevice::status() const {
  return std::string("mode=") + modeName(m_mode) + " device_baud=" + std::to_string(deviceBaud()) +
         " line_baud=" + std::to_string(m_link.lineBaud()) +
         " plugged=" + (m_link.plugged() ? "1" : "0") + " silent=" + (m_silent ? "1" : "0") +
         " port=" + m_link.slavePath();
}

// The bootloader's keys are merged over mode and device_baud. The replace handler stops invalid
// UTF-8 from throwing, and dump(-1) gives one line.
std::string tSimDevice::stateText() const {
  tJson state = {{"mode", modeName(m_mode)}, {"device_baud", deviceBaud()}};
  state.update(m_bootloader.state());
  return state.dump(-1, ' ', false, tJson::error_handler_t::replace);
}

// Unless `now` is set, saves at most every 100 ms. The dirty flag is cleared before writing, so a
// failed write is not tried again until the next change.
void tSimDevice::saveState(bool now) {
  if (m_options.statePath.empty() || !m_stateDirty) return;
  const int64_t timeUs = nowUs();
  if (!now && timeUs - m_stateSavedUs < kStateSaveIntervalUs) return;
  m_stateDirty = false;
  m_stateSavedUs = timeUs;
  // Whole or not at all: a reader never sees half a file.
  const std::string temporary = m_options.statePath + ".tmp";
  {
    std::ofstream file(temporary, std::ios::out | std::ios::trunc);
    file << stateText() << '\n';
    if (!file) {
      std::fprintf(stderr, "devsim: cannot write %s\n", temporary.c_str());
      return;
    }
  }
  if (std::rename(temporary.c_str(), m_options.statePath.c_str()) != 0) {
    std::fprintf(stderr, "devsim: cannot write %s\n", m_options.statePath.c_str());
  }
}

// The verb is the text before the first space. A known verb with a wrong argument is also an
// unknown command. Only status and state answer with data. The others answer ok or error.
void tSimDevice::execute(const tCommand& command) {
  const size_t space = command.line.find(' ');
  const std::string verb = command.line.substr(0, space);
  const std::string argument = space == std::string::npos ? "" : command.line.substr(space + 1);
  m_transcript.event("command", command.line);
  uint32_t number = 0;
  std::string error;
  if (verb == "unplug" && argument.empty()) {
    unplug();
  } else if (verb == "replug" && argument.empty()) {
    // Unplugging cuts the power: the device starts again in its power-up mode, or in its
    // bootloader when its firmware was erased.
    unplug();
    // The device starts in its power-up mode, or in the bootloader when the firmware is not whole.
    const tMode mode = m_bootloader.firmwareValid() ? m_options.startMode : tMode::kBoot;
    setMode(mode);
    if (mode == tMode::kBoot) m_bootloader.start();
    if (!m_link.plug(error)) {
      m_control.reply(command, "error: " + error);
      return;
    }
    m_transcript.event("plug", m_link.slavePath());
  } else if (verb == "silence" && (argument == "on" || argument == "off")) {
    m_silent = argument == "on";
    m_held.clear();
    m_commandLine.clear();
    m_splitter.reset();
  } else if (verb == "delay" && parseCount(argument, kMaxDelayMs, number)) {
    m_answerDelayMs = number;
  } else if (verb == "garbage" && parseCount(argument, kMaxGarbageBytes, number)) {
    // The bytes come from the generator seeded with the options' seed, so a run with the same seed
    // repeats them. They are queued as due now at the current rate.
    std::string bytes(number, '\0');
    for (char& c : bytes) c = static_cast<char>(m_random() & 0xFF);
    queue(std::move(bytes), nowUs(), deviceBaud());
  } else if (verb == "status" && argument.empty()) {
    m_control.reply(command, "ok " + status());
    return;
  } else if (verb == "state" && argument.empty()) {
    m_control.reply(command, "ok " + stateText());
    return;
  } else if (verb == "fault" && argument == "clear") {
    m_faults.clear();
  } else if (verb == "fault") {
    if (!m_faults.add(argument, error)) {
      m_control.reply(command, "error: " + error);
      return;
    }
  } else if (verb == "bootlog" && (argument == "on" || argument == "off")) {
    m_bootLog = argument == "on";
  } else if (verb == "quit" && argument.empty()) {
    m_quit = true;
  } else {
    m_control.reply(command, "error: unknown command: " + command.line);
    return;
  }
  m_control.reply(command, "ok");
}

}  // namespace nDevsim
