/*
 * Collects newline-ended command lines from standard input and from the clients of a nonblocking
 * Unix stream socket, and sends one answer line back to where each came from. The caller adds the
 * descriptors with addPollFds, polls, then passes the same poll results to service. service reads
 * whatever is ready, drops clients that closed or sent an overlong line, and accepts at most one
 * new client per call. Each command carries its reply descriptor: -1 for standard output, the
 * client's descriptor, or -2 once that client is gone, which reply ignores.
 */
#include "control.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nDevsim {
namespace {

constexpr size_t kMaxClients = 8;          // a test harness and a person or two
constexpr size_t kMaxCommandLength = 256;  // longer is no command: drop the sender
constexpr int kListenBacklog = 4;

// A descriptor that is absent from the poll results counts as not ready.
bool isReady(const std::vector<struct pollfd>& fds, int fd) {
  for (const auto& entry : fds) {
    if (entry.fd == fd) return entry.revents != 0;
  }
  return false;
}

}  // namespace

tControl::~tControl() {
  for (const auto& client : m_clients) close(client.fd);
  if (m_listenFd >= 0) {
    close(m_listenFd);
    unlink(m_socketPath.c_str());
  }
}

bool tControl::listen(const std::string& path, std::string& error) {
  struct sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    error = "control socket path too long: " + path;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size());
  m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  unlink(path.c_str());  // a socket left over by an earlier run
  if (m_listenFd < 0 ||
      bind(m_listenFd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listenFd, kListenBacklog) != 0) {
    error = "control socket " + path + ": " + std::strerror(errno);
    if (m_listenFd >= 0) close(m_listenFd);
    m_listenFd = -1;
    return false;
  }
  m_socketPath = path;
  return true;
}

void tControl::addPollFds(std::vector<struct pollfd>& fds) const {
  if (m_stdinOpen) fds.push_back({STDIN_FILENO, POLLIN, 0});
  if (m_listenFd >= 0) fds.push_back({m_listenFd, POLLIN, 0});
  for (const auto& client : m_clients) fds.push_back({client.fd, POLLIN, 0});
}

// Returns false on end of input or a read error, and also when the unfinished line left in
// `pending` exceeds 256 bytes. For example, 300 bytes with no newline return false, and the caller
// then drops that source.
bool tControl::readLines(int fd, std::string& pending, int replyFd,
                         std::vector<tCommand>& commands) {
  char chunk[512];
  const ssize_t count = read(fd, chunk, sizeof chunk);
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (count <= 0) return false;
  pending.append(chunk, static_cast<size_t>(count));
  size_t lineEnd;
  while ((lineEnd = pending.find('\n')) != std::string::npos) {
    std::string line = pending.substr(0, lineEnd);
    pending.erase(0, lineEnd + 1);
    // This accepts CRLF endings as well. Empty lines yield no command.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) commands.push_back({line, replyFd});
  }
  return pending.size() <= kMaxCommandLength;
}

std::vector<tCommand> tControl::service(const std::vector<struct pollfd>& fds) {
  std::vector<tCommand> commands;
  if (m_stdinOpen && isReady(fds, STDIN_FILENO)) {
    // End of input only ends the commands, not the device.
    m_stdinOpen = readLines(STDIN_FILENO, m_stdinPending, -1, commands);
  }
  for (auto client = m_clients.begin(); client != m_clients.end();) {
    if (isReady(fds, client->fd) && !readLines(client->fd, client->pending, client->fd, commands)) {
      // Answers still owed to a client that left go nowhere.
      for (auto& command : commands) {
        // The value -2 is used rather than -1 because -1 would send the answer to standard output.
        if (command.replyFd == client->fd) command.replyFd = -2;
      }
      close(client->fd);
      client = m_clients.erase(client);
    } else {
      ++client;
    }
  }
  if (m_listenFd >= 0 && isReady(fds, m_listenFd)) {
    const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // A ninth client is accepted and then closed at once, so the peer sees end of file instead of
    // waiting in the backlog.
    if (fd >= 0 && m_clients.size() < kMaxClients) {
      m_clients.push_back({fd, std::string()});
    } else if (fd >= 0) {
      close(fd);
    }
  }
  return commands;
}

void tControl::reply(const tCommand& command, const std::string& text) {
  const std::string line = text + "\n";
  if (command.replyFd == -1) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  } else if (command.replyFd >= 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a signal. A failed or short
    // send is not retried.
    send(command.replyFd, line.data(), line.size(), MSG_NOSIGNAL);
  }
}

}  // namespace nDevsim
