// The simulated device as a child process on a pseudo-terminal of its own, published as a
// symlink in a fresh temporary directory, with its control socket and transcript beside it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace nTestDevsim {

constexpr auto kDeadline = std::chrono::seconds(30);
constexpr auto kPollStep = std::chrono::milliseconds(20);

inline bool waitUntil(std::function<bool()> const& done) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

// The build wires the simulator's path in.
#ifndef DEVSIM_PATH
#error "DEVSIM_PATH must name the built simulator"
#endif
inline std::string devsimPath() { return DEVSIM_PATH; }

class tDevsimProcess {
 public:
  // `traffic`, when not empty, is written to a log that the device plays.
  explicit tDevsimProcess(std::vector<std::string> const& options,
                          std::string const& traffic = std::string()) {
    char pattern[] = "/tmp/travonel-devsim-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    m_dir = pattern;
    m_link = m_dir + "/port";
    m_control = m_dir + "/control";
    m_transcript = m_dir + "/transcript.jsonl";
    const std::string program = devsimPath();
    std::vector<std::string> args = {program,   "--link",       m_link,      "--control",
                                     m_control, "--transcript", m_transcript};
    if (!traffic.empty()) {
      const std::string trafficPath = m_dir + "/traffic.kvl";
      std::ofstream(trafficPath, std::ios::binary) << traffic;
      args.insert(args.end(), {"--traffic", trafficPath});
    }
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string output = m_dir + "/output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    m_started = m_pid > 0 && waitUntil([&] { return linkExists() || exited(); }) && !exited();
  }

  ~tDevsimProcess() {
    stop();
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
  }

  tDevsimProcess(tDevsimProcess const&) = delete;
  tDevsimProcess& operator=(tDevsimProcess const&) = delete;

  bool started() const { return m_started; }
  std::string const& link() const { return m_link; }
  std::string const& dir() const { return m_dir; }

  bool linkExists() const {
    struct stat info;
    return lstat(m_link.c_str(), &info) == 0;
  }

  // Ends the process (politely first); its exit code, or -1 when a signal ended it.
  int stop() {
    if (m_pid > 0 && !exited()) {
      kill(m_pid, SIGTERM);
      if (!waitUntil([&] { return exited(); })) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
      }
    }
    m_pid = -1;
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
  }

  // True once the process has ended (or never started).
  bool exited() {
    if (m_pid <= 0) return true;
    if (waitpid(m_pid, &m_status, WNOHANG) != m_pid) return false;
    m_pid = -1;
    return true;
  }

  // One control command; its answer line ("ok ..." or "error: ...").
  std::string command(std::string const& line) const {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_control.c_str(), sizeof address.sun_path - 1);
    std::string answer;
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) {
      const std::string request = line + "\n";
      send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      const auto deadline = std::chrono::steady_clock::now() + kDeadline;
      while (answer.find('\n') == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        struct pollfd entry = {fd, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0) continue;
        char chunk[256];
        const ssize_t count = recv(fd, chunk, sizeof chunk, 0);
        if (count <= 0) break;
        answer.append(chunk, static_cast<size_t>(count));
      }
    }
    close(fd);
    return answer.substr(0, answer.find('\n'));
  }

  // A field of the status answer, such as "mode" or "line_baud".
  std::string status(std::string const& key) const {
    std::istringstream words(command("status"));
    for (std::string word; words >> word;) {
      if (word.compare(0, key.size() + 1, key + "=") == 0) return word.substr(key.size() + 1);
    }
    return std::string();
  }

  // Everything the device logged so far, one JSON object a line.
  std::string transcript() const {
    std::ifstream file(m_transcript);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // The bytes the device received, in order, as they came off the line.
  std::string received() const {
    std::istringstream lines(transcript());
    std::string bytes;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("\"dir\":\"rx\"") == std::string::npos) continue;
      const std::string key = "\"hex\":\"";
      const size_t start = line.find(key);
      if (start == std::string::npos) continue;
      const size_t end = line.find('"', start + key.size());
      for (size_t i = start + key.size(); i + 1 < end; i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
      }
    }
    return bytes;
  }

 private:
  std::string m_dir;
  std::string m_link;
  std::string m_control;
  std::string m_transcript;
  pid_t m_pid = -1;
  int m_status = 0;
  bool m_started = false;
};

}  // namespace nTestDevsim
