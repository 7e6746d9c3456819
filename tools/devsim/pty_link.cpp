#include "pty_link.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "line_rate.h"

namespace nDevsim {
namespace {

std::string lastError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool tPtyLink::plug(std::string& error) {
  if (plugged()) return true;
  char name[PATH_MAX];
  if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
    error = lastError("openpty");
    return false;
  }
  m_slavePath = name;
  fcntl(m_master, F_SETFD, FD_CLOEXEC);
  fcntl(m_slave, F_SETFD, FD_CLOEXEC);
  // The device never waits for the line: bytes that do not fit are lost, as on a real UART
  // without flow control.
  fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
  struct termios settings;
  if (tcgetattr(m_slave, &settings) == 0) {
    cfmakeraw(&settings);
    cfsetspeed(&settings, B115200);
    tcsetattr(m_slave, TCSANOW, &settings);
  }
  if (!publish(error)) {
    unplug();
    return false;
  }
  return true;
}

bool tPtyLink::publish(std::string& error) {
  if (m_linkPath.empty()) return true;
  struct stat info;
  if (lstat(m_linkPath.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
    error = m_linkPath + " exists and is no symlink";
    return false;
  }
  // Replaced in one step, so the link never points nowhere while it exists.
  const std::string temporary = m_linkPath + ".new";
  unlink(temporary.c_str());
  if (symlink(m_slavePath.c_str(), temporary.c_str()) != 0) {
    error = lastError("symlink " + temporary);
    return false;
  }
  if (rename(temporary.c_str(), m_linkPath.c_str()) != 0) {
    error = lastError("rename to " + m_linkPath);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

void tPtyLink::unplug() {
  if (!plugged()) return;
  // The link goes with the device, but only if it is still ours.
  if (!m_linkPath.empty()) {
    char target[PATH_MAX];
    const ssize_t length = readlink(m_linkPath.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<size_t>(length)) == m_slavePath) {
      unlink(m_linkPath.c_str());
    }
  }
  close(m_master);
  close(m_slave);
  m_master = -1;
  m_slave = -1;
  m_slavePath.clear();
}

uint32_t tPtyLink::lineBaud() const { return plugged() ? lineRateOf(m_master) : 0; }

}  // namespace nDevsim
