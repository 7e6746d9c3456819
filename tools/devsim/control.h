// Fault commands, one per line, from standard input or from clients of a Unix control
// socket. Each command gets one answer line: on standard output for standard input, on the
// client's connection for a client.
#pragma once

#include <poll.h>

#include <string>
#include <vector>

namespace nDevsim {

struct tCommand {
  std::string line;
  int replyFd;  // -1: standard output
};

class tControl {
 public:
  ~tControl();

  bool listen(const std::string& path, std::string& error);
  void watchStandardInput() { m_stdinOpen = true; }

  void addPollFds(std::vector<struct pollfd>& fds) const;
  // Reads whatever the poll found ready; returns the complete command lines.
  std::vector<tCommand> service(const std::vector<struct pollfd>& fds);
  void reply(const tCommand& command, const std::string& text);

 private:
  struct tClient {
    int fd;
    std::string pending;
  };

  bool readLines(int fd, std::string& pending, int replyFd, std::vector<tCommand>& commands);

  std::string m_socketPath;
  int m_listenFd = -1;
  bool m_stdinOpen = false;
  std::string m_stdinPending;
  std::vector<tClient> m_clients;
};

}  // namespace nDevsim
