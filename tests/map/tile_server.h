// Loopback tile servers for the map tests: HTTP, or HTTPS with a certificate from a test
// authority (test_ca.h). Each listens on 127.0.0.1 at a port of the system's choosing, serves
// the bytes it was given per path, records every request's target (path and query, so a test
// can see the API key arrive), and stalls or refuses on demand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace nTestMap {

class tTileServer {
 public:
  enum class tMode {
    serve,         // answers every request
    stall,         // reads the request and never answers
    stallMidBody,  // sends the headers and half of the body, then nothing more
    refuse,        // closes each connection as soon as it is accepted
  };
  struct tTls {
    std::string certificatePem;
    std::string keyPem;
  };

  tTileServer();  // plain HTTP
  explicit tTileServer(const tTls& tls);
  ~tTileServer();
  tTileServer(const tTileServer&) = delete;
  tTileServer& operator=(const tTileServer&) = delete;

  uint16_t port() const { return m_port; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string baseUrl() const;

  // What a GET of `path` (without the query) answers; other paths answer 404.
  void setContent(const std::string& path, const std::string& bytes, int status = 200);
  void setMode(tMode mode);

  // The targets requested so far, in order of arrival ("/12/2176/1290.pbf?api_key=abc").
  std::vector<std::string> requests() const;
  // Waits until at least `count` requests arrived or the deadline passed.
  bool waitForRequests(size_t count, std::chrono::milliseconds deadline) const;
  // Waits until clients closed at least `count` connections that the server held open
  // (stalled), or the deadline passed.
  bool waitForClientCloses(size_t count, std::chrono::milliseconds deadline) const;

 private:
  struct tContent {
    std::string bytes;
    int status = 200;
  };
  struct tTlsContext;

  void start();
  void acceptLoop();
  void serveConnection(int fd);

  std::unique_ptr<tTlsContext> m_tls;
  int m_listenFd = -1;
  int m_wakeFd = -1;
  uint16_t m_port = 0;
  std::thread m_acceptThread;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  bool m_stopping = false;
  tMode m_mode = tMode::serve;
  std::map<std::string, tContent> m_content;
  std::vector<std::string> m_requests;
  size_t m_clientCloses = 0;
  std::set<int> m_openFds;
  std::vector<std::thread> m_connections;
};

// A loopback port whose queue of unaccepted connections is full, so a new connection is never
// made: the client's connection time-out decides.
class tUnansweredPort {
 public:
  tUnansweredPort();
  ~tUnansweredPort();
  tUnansweredPort(const tUnansweredPort&) = delete;
  tUnansweredPort& operator=(const tUnansweredPort&) = delete;

  uint16_t port() const { return m_port; }

 private:
  int m_listenFd = -1;
  std::vector<int> m_fillers;
  uint16_t m_port = 0;
};

}  // namespace nTestMap
