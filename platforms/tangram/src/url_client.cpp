#include "tangram/url_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tangram/log.h"

namespace Tangram {

namespace {

// Upper bound between two looks at the cancel flag; a cancel also wakes the poll at once.
constexpr int kPollIntervalMs = 1000;
// Scenes, tiles and fonts are far smaller; a longer body is a broken or hostile server.
constexpr size_t kMaxResponseBytes = size_t(64) << 20;
// Tile services redirect once or twice (to a CDN); more is a loop.
constexpr long kMaxRedirects = 5;
// Read files in pieces so a cancel need not wait for a large file.
constexpr size_t kFileChunkBytes = size_t(1) << 20;

constexpr const char* kUserAgent = "Travonel";
constexpr const char* kErrConnectTimeout = "connection time-out";
constexpr const char* kErrRequestTimeout = "request time-out";
constexpr const char* kErrTls = "TLS certificate not trusted or not issued for this host";
constexpr const char* kErrTooLarge = "response too large";
constexpr const char* kErrScheme = "unsupported URL scheme";
constexpr const char* kErrFileMissing = "file not found";
constexpr const char* kErrFileRead = "file cannot be read";
constexpr const char* kErrFileHost = "file URL names another host";
constexpr const char* kErrCancelled = "request cancelled";

const char* httpStatusError(long status) {
  switch (status) {
    case 400: return "HTTP status 400 (bad request)";
    case 401: return "HTTP status 401 (unauthorized: check the API key)";
    case 403: return "HTTP status 403 (forbidden: check the API key)";
    case 404: return "HTTP status 404 (not found)";
    case 410: return "HTTP status 410 (gone)";
    case 429: return "HTTP status 429 (too many requests)";
    case 500: return "HTTP status 500 (server error)";
    case 502: return "HTTP status 502 (bad gateway)";
    case 503: return "HTTP status 503 (service unavailable)";
    case 504: return "HTTP status 504 (gateway time-out)";
    default: return status < 500 ? "HTTP status 4xx (request refused)" : "HTTP status 5xx (server error)";
  }
}

void initCurlOnce() {
  static std::once_flag s_once;
  std::call_once(s_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct tBodySink {
  std::vector<char>* body;
  bool tooLarge = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<tBodySink*>(user);
  const size_t bytes = size * count;
  if (sink->body->size() + bytes > kMaxResponseBytes) {
    sink->tooLarge = true;
    return 0;  // aborts the transfer
  }
  sink->body->insert(sink->body->end(), data, data + bytes);
  return bytes;
}

}  // namespace

struct UrlClient::tImpl {
  enum class tState { queued, running, delivering, done };
  struct tRequest {
    UrlRequestHandle handle = 0;
    std::string url;
    UrlCallback callback;  // guarded by the mutex until delivery
    tState state = tState::queued;
    size_t worker = 0;
    std::atomic<bool> cancelled{false};
  };
  struct tWorker {
    std::thread thread;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
  };

  explicit tImpl(Options opts) : options(std::move(opts)) {}

  void run(size_t index);
  UrlResponse fetch(tWorker& worker, const tRequest& request);
  UrlResponse fetchFile(const Url& url, const tRequest& request);
  UrlResponse fetchHttp(tWorker& worker, const tRequest& request);
  bool abandoned(const tRequest& request) const { return request.cancelled || stopping; }

  const Options options;
  std::mutex mutex;
  std::condition_variable wake;       // workers: a request queued, or stop
  std::condition_variable delivered;  // cancelRequest: a callback under way ended
  std::deque<std::shared_ptr<tRequest>> queue;
  std::unordered_map<UrlRequestHandle, std::shared_ptr<tRequest>> active;
  UrlRequestHandle nextHandle = 1;
  std::atomic<bool> stopping{false};
  std::vector<tWorker> workers;
};

namespace {
// The client whose worker runs on this thread: a cancel from inside a callback must not wait
// for callbacks under way (its own among them).
thread_local const void* t_ownClient = nullptr;
}  // namespace

UrlClient::UrlClient(Options options) : m_impl(std::make_unique<tImpl>(std::move(options))) {
  initCurlOnce();
  const uint32_t count = m_impl->options.numberOfThreads == 0 ? 1 : m_impl->options.numberOfThreads;
  m_impl->workers.resize(count);
  for (auto& worker : m_impl->workers) {
    worker.multi = curl_multi_init();
    worker.easy = curl_easy_init();
  }
  for (size_t i = 0; i < m_impl->workers.size(); ++i) {
    m_impl->workers[i].thread = std::thread([impl = m_impl.get(), i] { impl->run(i); });
  }
}

UrlClient::~UrlClient() {
  std::deque<std::shared_ptr<tImpl::tRequest>> dropped;
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->stopping = true;
    dropped.swap(m_impl->queue);
  }
  m_impl->wake.notify_all();
  for (auto& worker : m_impl->workers) curl_multi_wakeup(worker.multi);
  for (auto& worker : m_impl->workers) worker.thread.join();
  for (auto& worker : m_impl->workers) {
    curl_easy_cleanup(worker.easy);
    curl_multi_cleanup(worker.multi);
  }
}

UrlRequestHandle UrlClient::addRequest(const std::string& url, UrlCallback onComplete) {
  auto request = std::make_shared<tImpl::tRequest>();
  request->url = url;
  request->callback = std::move(onComplete);
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    request->handle = m_impl->nextHandle++;
    m_impl->active.emplace(request->handle, request);
    m_impl->queue.push_back(request);
  }
  m_impl->wake.notify_one();
  return request->handle;
}

void UrlClient::cancelRequest(UrlRequestHandle handle) {
  UrlCallback dropped;  // destroyed after the lock is released
  std::unique_lock<std::mutex> lock(m_impl->mutex);
  const auto found = m_impl->active.find(handle);
  if (found == m_impl->active.end()) return;
  const std::shared_ptr<tImpl::tRequest> request = found->second;
  switch (request->state) {
    case tImpl::tState::queued:
    case tImpl::tState::running:
      request->cancelled = true;
      dropped = std::move(request->callback);
      m_impl->active.erase(found);
      if (request->state == tImpl::tState::running) {
        curl_multi_wakeup(m_impl->workers[request->worker].multi);
      }
      break;
    case tImpl::tState::delivering:
      if (t_ownClient != m_impl.get()) {
        m_impl->delivered.wait(lock, [&] { return request->state == tImpl::tState::done; });
      }
      break;
    case tImpl::tState::done:
      break;
  }
}

void UrlClient::tImpl::run(size_t index) {
  t_ownClient = this;
  tWorker& worker = workers[index];
  for (;;) {
    std::shared_ptr<tRequest> request;
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [&] { return stopping || !queue.empty(); });
      if (stopping) return;
      request = std::move(queue.front());
      queue.pop_front();
      if (request->cancelled) continue;
      request->state = tState::running;
      request->worker = index;
    }
    UrlResponse response = fetch(worker, *request);
    UrlCallback callback;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (abandoned(*request)) continue;
      request->state = tState::delivering;
      callback = std::move(request->callback);
    }
    if (response.error != nullptr) {
      logMsg("URL request failed: %s: %s", Url(request->url).withoutSecrets().c_str(), response.error);
    }
    try {
      if (callback) callback(std::move(response));
    } catch (const std::exception& e) {
      logMsg("%s:%d(%s): exception: %s", __FILE__, __LINE__, __func__, e.what());
    } catch (...) {
      logMsg("%s:%d(%s): unknown exception", __FILE__, __LINE__, __func__);
    }
    callback = nullptr;  // what it holds goes before a waiting cancel returns
    {
      std::lock_guard<std::mutex> lock(mutex);
      request->state = tState::done;
      active.erase(request->handle);
    }
    delivered.notify_all();
  }
}

UrlResponse UrlClient::tImpl::fetch(tWorker& worker, const tRequest& request) {
  const Url url(request.url);
  if (url.hasFileScheme()) return fetchFile(url, request);
  if (url.hasHttpScheme()) return fetchHttp(worker, request);
  UrlResponse response;
  response.error = kErrScheme;
  return response;
}

UrlResponse UrlClient::tImpl::fetchFile(const Url& url, const tRequest& request) {
  UrlResponse response;
  const std::string host = url.netLocation();
  if (!host.empty() && host != "localhost") {
    response.error = kErrFileHost;
    return response;
  }
  // Without waiting: a FIFO that no one writes to would hold this worker, and the client's
  // end with it, for good; it is refused below as any file that is not a regular one.
  const int fd = ::open(url.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    response.error = errno == ENOENT ? kErrFileMissing : kErrFileRead;
    return response;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    response.error = kErrFileRead;
  } else if (static_cast<uint64_t>(info.st_size) > kMaxResponseBytes) {
    response.error = kErrTooLarge;
  } else {
    std::vector<char>& content = response.content;
    content.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < content.size() && !abandoned(request)) {
      const size_t want = std::min(kFileChunkBytes, content.size() - done);
      const ssize_t got = ::read(fd, content.data() + done, want);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    if (abandoned(request)) {
      response.error = kErrCancelled;
    } else if (done != content.size()) {
      response.error = kErrFileRead;  // shrank while we read it
    }
    if (response.error != nullptr) content.clear();
  }
  ::close(fd);
  return response;
}

UrlResponse UrlClient::tImpl::fetchHttp(tWorker& worker, const tRequest& request) {
  UrlResponse response;
  tBodySink sink{&response.content};
  CURL* easy = worker.easy;
  curl_easy_reset(easy);  // keeps the worker's live connections and TLS sessions
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectionTimeoutMs));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.requestTimeoutMs));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.caBundlePath.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, options.caBundlePath.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl decodes
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);

  curl_multi_add_handle(worker.multi, easy);
  bool finished = false;
  CURLcode result = CURLE_OK;
  while (!abandoned(request)) {
    int running = 0;
    if (curl_multi_perform(worker.multi, &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(worker.multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        finished = true;
        result = message->data.result;
      }
    }
    if (finished || running == 0) break;
    if (curl_multi_poll(worker.multi, nullptr, 0, kPollIntervalMs, nullptr) != CURLM_OK) break;
  }
  // Removing a transfer that is still running closes its connection at once.
  curl_multi_remove_handle(worker.multi, easy);

  if (!finished) {
    response.error = kErrCancelled;
  } else if (sink.tooLarge) {
    response.error = kErrTooLarge;
  } else if (result == CURLE_OPERATION_TIMEDOUT) {
    curl_off_t connectUs = 0, tlsUs = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectUs);
    curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &tlsUs);
    const bool tls = Url(request.url).scheme() == "https";
    response.error = connectUs == 0 || (tls && tlsUs == 0) ? kErrConnectTimeout : kErrRequestTimeout;
  } else if (result == CURLE_PEER_FAILED_VERIFICATION) {
    response.error = kErrTls;
  } else if (result != CURLE_OK) {
    response.error = curl_easy_strerror(result);
  } else {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) response.error = httpStatusError(status);
  }
  if (response.error != nullptr) response.content.clear();
  return response;
}

}  // namespace Tangram
