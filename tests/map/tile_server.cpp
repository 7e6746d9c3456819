#include "map/tile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace nTestMap {

namespace {

// Enough for many parallel clients of one test.
constexpr int kListenBacklog = 64;
// A request's headers; curl's are a few hundred bytes.
constexpr size_t kMaxRequestBytes = 16 * 1024;
constexpr size_t kReadChunkBytes = 4096;

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

int listenOnLoopback(int backlog, uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("tile server: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("tile server: cannot listen on the loopback interface");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// One accepted connection, plain or TLS.
class tConnection {
 public:
  tConnection(int fd, SSL_CTX* context) : m_fd(fd) {
    if (context == nullptr) return;
    m_ssl = SSL_new(context);
    SSL_set_fd(m_ssl, fd);
  }
  ~tConnection() {
    if (m_ssl != nullptr) SSL_free(m_ssl);
  }
  bool handshake() { return m_ssl == nullptr || SSL_accept(m_ssl) == 1; }
  long read(char* data, size_t size) {
    if (m_ssl == nullptr) return ::recv(m_fd, data, size, 0);
    return SSL_read(m_ssl, data, static_cast<int>(size));
  }
  bool write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const long put = m_ssl == nullptr
                           ? ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                           : SSL_write(m_ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
      if (put <= 0) return false;
      done += static_cast<size_t>(put);
    }
    return true;
  }
  // Blocks until the client closes the connection (true) or the socket is shut down under us.
  bool waitForClientClose() {
    char scratch[kReadChunkBytes];
    for (;;) {
      const long got = ::recv(m_fd, scratch, sizeof scratch, 0);  // below TLS: only the end matters
      if (got == 0) return true;
      if (got < 0) return errno == ECONNRESET;
    }
  }

 private:
  int m_fd;
  SSL* m_ssl = nullptr;
};

}  // namespace

struct tTileServer::tTlsContext {
  SSL_CTX* context = nullptr;
  ~tTlsContext() {
    if (context != nullptr) SSL_CTX_free(context);
  }
};

tTileServer::tTileServer() { start(); }

tTileServer::tTileServer(const tTls& tls) : m_tls(std::make_unique<tTlsContext>()) {
  m_tls->context = SSL_CTX_new(TLS_server_method());
  std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new_mem_buf(tls.certificatePem.data(),
                                                                    static_cast<int>(tls.certificatePem.size())),
                                                    BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(
      BIO_new_mem_buf(tls.keyPem.data(), static_cast<int>(tls.keyPem.size())), BIO_free);
  X509* cert = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr);
  const bool loaded = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(m_tls->context, cert) == 1 &&
                      SSL_CTX_use_PrivateKey(m_tls->context, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!loaded) throw std::runtime_error("tile server: bad certificate or key");
  start();
}

void tTileServer::start() {
  // OpenSSL writes to sockets with plain write(): a client that hung up must not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  m_listenFd = listenOnLoopback(kListenBacklog, m_port);
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
  m_acceptThread = std::thread([this] { acceptLoop(); });
}

tTileServer::~tTileServer() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    for (int fd : m_openFds) ::shutdown(fd, SHUT_RDWR);  // ends every blocking read at once
  }
  const uint64_t one = 1;
  (void)!::write(m_wakeFd, &one, sizeof one);
  m_changed.notify_all();
  m_acceptThread.join();
  for (auto& connection : m_connections) connection.join();
  ::close(m_listenFd);
  ::close(m_wakeFd);
}

std::string tTileServer::baseUrl() const {
  return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

void tTileServer::setContent(const std::string& path, const std::string& bytes, int status) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_content[path] = {bytes, status};
}

void tTileServer::setMode(tMode mode) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_mode = mode;
}

std::vector<std::string> tTileServer::requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

bool tTileServer::waitForRequests(size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, deadline, [&] { return m_requests.size() >= count; });
}

bool tTileServer::waitForClientCloses(size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, deadline, [&] { return m_clientCloses >= count; });
}

void tTileServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) {
      ::close(fd);
      return;
    }
    m_openFds.insert(fd);
    m_connections.emplace_back([this, fd] { serveConnection(fd); });
  }
}

void tTileServer::serveConnection(int fd) {
  tMode mode;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    mode = m_mode;
  }
  auto finish = [&] {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openFds.erase(fd);
    ::close(fd);
  };
  if (mode == tMode::refuse) return finish();

  tConnection connection(fd, m_tls ? m_tls->context : nullptr);
  if (!connection.handshake()) return finish();
  std::string request;
  char chunk[kReadChunkBytes];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes) {
    const long got = connection.read(chunk, sizeof chunk);
    if (got <= 0) return finish();
    request.append(chunk, static_cast<size_t>(got));
  }
  // "GET /path?query HTTP/1.1"
  const size_t targetBegin = request.find(' ') + 1;
  const size_t targetEnd = request.find(' ', targetBegin);
  const std::string target = targetBegin == 0 || targetEnd == std::string::npos
                                 ? std::string()
                                 : request.substr(targetBegin, targetEnd - targetBegin);
  const std::string path = target.substr(0, target.find('?'));
  tContent content{"not found", 404};
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(target);
    const auto found = m_content.find(path);
    if (found != m_content.end()) content = found->second;
  }
  m_changed.notify_all();

  const bool holdOpen = mode == tMode::stall || mode == tMode::stallMidBody;
  if (mode != tMode::stall) {
    const std::string head = "HTTP/1.1 " + std::to_string(content.status) + " " + reasonPhrase(content.status) +
                             "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(content.bytes.size()) + "\r\nConnection: close\r\n\r\n";
    const size_t bodyBytes = mode == tMode::stallMidBody ? content.bytes.size() / 2 : content.bytes.size();
    connection.write(head + content.bytes.substr(0, bodyBytes));
  }
  if (holdOpen && connection.waitForClientClose()) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_stopping) ++m_clientCloses;
  }
  m_changed.notify_all();
  finish();
}

tUnansweredPort::tUnansweredPort() {
  // Linux keeps backlog + 1 connections waiting for accept; once they are there it drops
  // new connection requests, and the client's connect never completes.
  m_listenFd = listenOnLoopback(0, m_port);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(m_port);
  constexpr int kFillers = 3;  // more than the queue holds, whatever its exact size
  for (int i = 0; i < kFillers; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    m_fillers.push_back(fd);
  }
}

tUnansweredPort::~tUnansweredPort() {
  for (int fd : m_fillers) ::close(fd);
  ::close(m_listenFd);
}

}  // namespace nTestMap
