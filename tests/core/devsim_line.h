// The simulated device's end of the line as the program's port sees it (raw, 8N1, at a
// chosen rate), with the tests' own SLIP packets and the device's transcript.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/devsim_process.h"
#include "proto/slip_reference.h"

namespace nTestDevsim {

using nTestSlip::le32;
using nTestSlip::referenceCrc;

constexpr uint8_t kSlipDirToDevice = 0;

inline std::string slipRequest(uint8_t cmd, const std::vector<uint8_t>& data, uint32_t checksum) {
  return nTestSlip::packetLine(kSlipDirToDevice, cmd, data, checksum);
}

inline std::string slipRequest(uint8_t cmd, const std::vector<uint8_t>& data) {
  return slipRequest(cmd, data, referenceCrc(data));
}

struct tAnswerFrame {
  bool whole = false;  // complete, length and checksum right
  uint8_t dir = 0;
  uint8_t cmd = 0;
  std::vector<uint8_t> data;
};

// The device's end of the line as the program's port sees it: raw, 8N1, at a chosen rate.
class tLine {
 public:
  explicit tLine(const std::string& path, speed_t speed = B115200) {
    m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) return;
    setSpeed(speed);
  }
  ~tLine() {
    if (m_fd >= 0) close(m_fd);
  }
  bool isOpen() const { return m_fd >= 0; }

  void setSpeed(speed_t speed) {
    struct termios settings;
    ASSERT_EQ(tcgetattr(m_fd, &settings), 0);
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    cfsetspeed(&settings, speed);
    ASSERT_EQ(tcsetattr(m_fd, TCSANOW, &settings), 0);
    discardInput();
  }

  void discardInput() {
    tcflush(m_fd, TCIFLUSH);
    m_received.clear();
  }

  void send(const std::string& bytes) {
    ASSERT_EQ(write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void sendLine(const std::string& text) { send(text + "\r\n"); }

  // Reads until `done` holds for what was received and not consumed yet; false at the
  // deadline or when the line hung up.
  bool receiveUntil(const std::function<bool(const std::string&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!done(m_received)) {
      if (std::chrono::steady_clock::now() > deadline || !receiveSome()) return false;
    }
    return true;
  }

  // The next line (LF-terminated, a CR before the LF dropped); empty at the deadline.
  std::string nextLine() {
    if (!receiveUntil([](const std::string& r) { return r.find('\n') != std::string::npos; })) {
      return std::string();
    }
    const size_t end = m_received.find('\n');
    std::string line = m_received.substr(0, end);
    m_received.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  std::string query(const std::string& command) {
    sendLine(command);
    return nextLine();
  }

  // Lines up to (not including) `last`, which is consumed too.
  std::vector<std::string> linesUntil(const std::string& last) {
    std::vector<std::string> lines;
    for (std::string line = nextLine(); line != last; line = nextLine()) {
      if (line.empty()) {
        ADD_FAILURE() << "no " << last;
        break;
      }
      lines.push_back(line);
    }
    return lines;
  }

  tAnswerFrame nextFrame() {
    tAnswerFrame frame;
    const auto closed = [](const std::string& r) {
      const size_t start = r.find('\xC0');
      return start != std::string::npos && r.find('\xC0', start + 1) != std::string::npos;
    };
    if (!receiveUntil(closed)) return frame;
    const size_t start = m_received.find('\xC0');
    const size_t end = m_received.find('\xC0', start + 1);
    std::vector<uint8_t> body;
    for (size_t i = start + 1; i < end; ++i) {
      auto byte = static_cast<uint8_t>(m_received[i]);
      if (byte == 0xDB && i + 1 < end) {
        const auto next = static_cast<uint8_t>(m_received[++i]);
        byte = next == 0xDC ? 0xC0 : next == 0xDD ? 0xDB : 0x00;
      }
      body.push_back(byte);
    }
    m_received.erase(0, end + 1);
    if (body.size() < 8) return frame;
    frame.dir = body[0];
    frame.cmd = body[1];
    frame.data.assign(body.begin() + 8, body.end());
    const size_t length = body[2] | body[3] << 8;
    frame.whole = frame.data.size() == length && le32(body, 4) == referenceCrc(frame.data);
    return frame;
  }

  bool hungUp() {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      struct pollfd entry = {m_fd, POLLIN, 0};
      if (poll(&entry, 1, 100) <= 0) continue;
      if ((entry.revents & (POLLHUP | POLLERR)) != 0) return true;
      char chunk[256];
      const ssize_t count = read(m_fd, chunk, sizeof chunk);
      if (count == 0 || (count < 0 && errno == EIO)) return true;
    }
    return false;
  }

  const std::string& received() const { return m_received; }

 private:
  bool receiveSome() {
    struct pollfd entry = {m_fd, POLLIN, 0};
    if (poll(&entry, 1, 100) <= 0) return true;
    if ((entry.revents & (POLLHUP | POLLERR)) != 0) return false;
    char chunk[4096];
    const ssize_t count = read(m_fd, chunk, sizeof chunk);
    if (count > 0) m_received.append(chunk, static_cast<size_t>(count));
    return count > 0 || (count < 0 && errno == EAGAIN);
  }

  int m_fd = -1;
  std::string m_received;
};

// The device's transcript, one JSON object a line.
inline std::vector<nlohmann::json> transcriptLines(const tDevsimProcess& devsim) {
  std::vector<nlohmann::json> lines;
  std::istringstream text(devsim.transcript());
  for (std::string line; std::getline(text, line);) {
    lines.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return lines;
}

// Waits until an entry of the transcript satisfies `match`.
inline bool transcriptShows(const tDevsimProcess& devsim,
                     const std::function<bool(const nlohmann::json&)>& match) {
  return waitUntil([&] {
    const auto lines = transcriptLines(devsim);
    return std::any_of(lines.begin(), lines.end(), match);
  });
}

}  // namespace nTestDevsim
