#include "tangram/url_client.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "core/temp_dir.h"
#include "map/log_capture.h"
#include "map/test_ca.h"
#include "map/tile_server.h"

namespace {

using namespace std::chrono_literals;
using nTestMap::tTestCa;
using nTestMap::tTileServer;
using Tangram::UrlClient;
using Tangram::UrlRequestHandle;
using Tangram::UrlResponse;

// Generous: the machine is shared, and nothing here waits this long when it works.
constexpr auto kDeadline = 60s;
// Long enough that only a cancel or the end of the client can end a stalled transfer.
constexpr uint32_t kNeverTimesOutMs = 600000;

// Collects the responses of one client's callbacks.
class tResponses {
 public:
  Tangram::UrlCallback callbackFor(const std::string& name) {
    return [this, name](UrlResponse response) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_threads.insert(std::this_thread::get_id());
      m_responses.emplace(name, std::move(response));
      m_changed.notify_all();
    };
  }
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kDeadline, [&] { return m_responses.size() >= count; });
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_responses.size();
  }
  UrlResponse get(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_responses.find(name);
    return found == m_responses.end() ? UrlResponse{} : found->second;
  }
  bool ranOn(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads.count(thread) != 0;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::multimap<std::string, UrlResponse> m_responses;
  std::set<std::thread::id> m_threads;
};

std::string text(const UrlResponse& response) { return std::string(response.content.begin(), response.content.end()); }

std::string errorText(const UrlResponse& response) { return response.error ? response.error : "(none)"; }

UrlClient::Options fastOptions(uint32_t connectMs, uint32_t requestMs) {
  UrlClient::Options options;
  options.connectionTimeoutMs = connectMs;
  options.requestTimeoutMs = requestMs;
  return options;
}

// Runs each case against a plain HTTP server and against an HTTPS server whose throwaway
// authority the client trusts.
class UrlClientTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      m_ca.writeCertificate(m_dir / "ca.pem");
      const auto issued = m_ca.issueForLoopback();
      m_server = std::make_unique<tTileServer>(tTileServer::tTls{issued.certificatePem, issued.keyPem});
    } else {
      m_server = std::make_unique<tTileServer>();
    }
  }
  UrlClient::Options options(uint32_t connectMs = 3000, uint32_t requestMs = 30000) {
    auto result = fastOptions(connectMs, requestMs);
    if (GetParam()) result.caBundlePath = (m_dir / "ca.pem").string();
    return result;
  }

  nTestFiles::tTempDir m_dir;
  tTestCa m_ca;
  std::unique_ptr<tTileServer> m_server;
};

TEST_P(UrlClientTest, TilesArriveWithTheKeyInTheUrl) {
  constexpr int kTiles = 24;  // more than the workers, so they queue
  for (int x = 0; x < kTiles; ++x) {
    m_server->setContent("/14/" + std::to_string(x) + "/5000.pbf", "tile " + std::to_string(x));
  }
  m_server->setContent("/missing-on-purpose", "gone", 404);
  m_server->setContent("/broken", "oops", 500);
  tResponses responses;
  {
    UrlClient client(options());
    for (int x = 0; x < kTiles; ++x) {
      const std::string path = "/14/" + std::to_string(x) + "/5000.pbf";
      const UrlRequestHandle handle =
          client.addRequest(m_server->baseUrl() + path + "?api_key=K3Y-" + std::to_string(x),
                            responses.callbackFor(path));
      EXPECT_NE(handle, 0u);
    }
    client.addRequest(m_server->baseUrl() + "/missing-on-purpose?api_key=SECRET", responses.callbackFor("404"));
    client.addRequest(m_server->baseUrl() + "/broken", responses.callbackFor("500"));
    ASSERT_TRUE(responses.waitFor(kTiles + 2));
  }
  for (int x = 0; x < kTiles; ++x) {
    const auto response = responses.get("/14/" + std::to_string(x) + "/5000.pbf");
    EXPECT_EQ(response.error, nullptr) << errorText(response);
    EXPECT_EQ(text(response), "tile " + std::to_string(x));
  }
  const auto requests = m_server->requests();
  for (int x = 0; x < kTiles; ++x) {
    const std::string target = "/14/" + std::to_string(x) + "/5000.pbf?api_key=K3Y-" + std::to_string(x);
    EXPECT_NE(std::find(requests.begin(), requests.end(), target), requests.end()) << target;
  }
  EXPECT_STREQ(responses.get("404").error, "HTTP status 404 (not found)");
  EXPECT_TRUE(responses.get("404").content.empty());
  EXPECT_STREQ(responses.get("500").error, "HTTP status 500 (server error)");
  EXPECT_FALSE(responses.ranOn(std::this_thread::get_id()));
  EXPECT_EQ(nTestMap::countLogged("SECRET"), 0u) << "the key leaked into the log";
  EXPECT_GE(nTestMap::countLogged("/missing-on-purpose: HTTP status 404"), 1u);
}

TEST_P(UrlClientTest, StalledServerEndsInTheRequestTimeOut) {
  m_server->setContent("/tile", std::string(4096, 'x'));
  for (auto mode : {tTileServer::tMode::stall, tTileServer::tMode::stallMidBody}) {
    SCOPED_TRACE(mode == tTileServer::tMode::stall ? "no answer" : "half a body");
    m_server->setMode(mode);
    tResponses responses;
    UrlClient client(options(30000, 1500));
    client.addRequest(m_server->baseUrl() + "/tile?api_key=SECRET", responses.callbackFor("tile"));
    ASSERT_TRUE(responses.waitFor(1));
    const auto response = responses.get("tile");
    // Over TLS on a loaded machine the handshake itself may be what runs out of time.
    EXPECT_NE(errorText(response).find("time-out"), std::string::npos) << errorText(response);
    if (!GetParam()) {
      EXPECT_EQ(errorText(response), "request time-out");
    }
    EXPECT_TRUE(response.content.empty());
  }
  EXPECT_EQ(nTestMap::countLogged("SECRET"), 0u);
}

TEST_P(UrlClientTest, CancelledRequestsNeverCallBack) {
  m_server->setMode(tTileServer::tMode::stall);
  std::atomic<int> calls{0};
  auto count = [&calls](UrlResponse) { ++calls; };
  UrlClient::Options oneWorker = options(30000, kNeverTimesOutMs);
  oneWorker.numberOfThreads = 1;
  {
    UrlClient client(oneWorker);
    const UrlRequestHandle running = client.addRequest(m_server->baseUrl() + "/a", count);
    ASSERT_TRUE(m_server->waitForRequests(1, kDeadline));
    std::vector<UrlRequestHandle> queued;
    for (int i = 0; i < 10; ++i) queued.push_back(client.addRequest(m_server->baseUrl() + "/q", count));
    for (auto handle : queued) client.cancelRequest(handle);
    client.cancelRequest(running);
    // The transfer under way stops: the server sees its connection close, long before any
    // time-out could end it.
    EXPECT_TRUE(m_server->waitForClientCloses(1, kDeadline));
    client.cancelRequest(running);  // twice is harmless
    client.cancelRequest(123456);   // unknown handle
  }  // joins the worker: a callback still due would have run by now
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(m_server->requests().size(), 1u) << "queued requests that were cancelled went out";
}

TEST_P(UrlClientTest, DestructorWithRequestsInFlight) {
  m_server->setMode(tTileServer::tMode::stall);
  std::atomic<int> calls{0};
  {
    UrlClient client(options(30000, kNeverTimesOutMs));
    for (int i = 0; i < 10; ++i) client.addRequest(m_server->baseUrl() + "/s", [&calls](UrlResponse) { ++calls; });
    ASSERT_TRUE(m_server->waitForRequests(4, kDeadline));  // every worker is in a transfer
  }
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(m_server->waitForClientCloses(4, kDeadline));
}

INSTANTIATE_TEST_SUITE_P(Schemes, UrlClientTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "https" : "http"; });

TEST(UrlClientTls, CertificateAndHostNameAreVerified) {
  nTestFiles::tTempDir dir;
  tTestCa trusted("Trusted test authority");
  tTestCa stranger("Unknown test authority");
  trusted.writeCertificate(dir / "trusted.pem");

  struct tCase {
    const char* name;
    nTestMap::tIssuedCertificate certificate;
    bool clientTrustsTestCa;
    bool succeeds;
  };
  const tCase kCases[] = {
      {"issued by the trusted authority", trusted.issueForLoopback(), true, true},
      {"authority unknown to the client", stranger.issueForLoopback(), true, false},
      {"test authority not in the system store", trusted.issueForLoopback(), false, false},
      {"issued for another host", trusted.issue({"tiles.example.org"}, {}), true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tTileServer server(tTileServer::tTls{c.certificate.certificatePem, c.certificate.keyPem});
    server.setContent("/t.pbf", "payload");
    UrlClient::Options options;
    if (c.clientTrustsTestCa) options.caBundlePath = (dir / "trusted.pem").string();
    tResponses responses;
    {
      UrlClient client(options);
      client.addRequest(server.baseUrl() + "/t.pbf?api_key=SECRET", responses.callbackFor("t"));
      ASSERT_TRUE(responses.waitFor(1));
    }
    const auto response = responses.get("t");
    if (c.succeeds) {
      EXPECT_EQ(response.error, nullptr) << errorText(response);
      EXPECT_EQ(text(response), "payload");
    } else {
      EXPECT_STREQ(response.error, "TLS certificate not trusted or not issued for this host");
      EXPECT_TRUE(response.content.empty());
      EXPECT_TRUE(server.requests().empty()) << "the request went out over an unverified connection";
    }
  }
  EXPECT_EQ(nTestMap::countLogged("SECRET"), 0u);
}

TEST(UrlClientFailures, ConnectionTimeOutRefusalAndBadSchemes) {
  nTestMap::tUnansweredPort unanswered;
  tTileServer refusing;
  refusing.setMode(tTileServer::tMode::refuse);
  uint16_t closedPort = 0;
  {
    tTileServer gone;
    closedPort = gone.port();
  }
  tResponses responses;
  {
    UrlClient client(fastOptions(500, kNeverTimesOutMs));
    client.addRequest("http://127.0.0.1:" + std::to_string(unanswered.port()) + "/t", responses.callbackFor("hang"));
    client.addRequest(refusing.baseUrl() + "/t", responses.callbackFor("refuse"));
    client.addRequest("http://127.0.0.1:" + std::to_string(closedPort) + "/t", responses.callbackFor("closed"));
    client.addRequest("ftp://127.0.0.1/t", responses.callbackFor("ftp"));
    client.addRequest("not a url at all", responses.callbackFor("garbage"));
    ASSERT_TRUE(responses.waitFor(5));
  }
  EXPECT_STREQ(responses.get("hang").error, "connection time-out");
  EXPECT_NE(responses.get("refuse").error, nullptr);
  EXPECT_NE(responses.get("closed").error, nullptr);
  EXPECT_STREQ(responses.get("ftp").error, "unsupported URL scheme");
  EXPECT_STREQ(responses.get("garbage").error, "unsupported URL scheme");
}

TEST(UrlClientFiles, ServedFromDisk) {
  nTestFiles::tTempDir dir;
  const std::string body(300000, 'm');
  dir.write("scene file.yaml", body);
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);  // no one writes to it: opening it waits
  const std::string base = "file://" + dir.path().string();
  tResponses responses;
  {
    UrlClient client(fastOptions(3000, 30000));
    client.addRequest(base + "/scene%20file.yaml", responses.callbackFor("ok"));
    client.addRequest("file://localhost" + dir.path().string() + "/scene%20file.yaml", responses.callbackFor("local"));
    client.addRequest(base + "/absent.yaml", responses.callbackFor("absent"));
    client.addRequest(base + "/folder", responses.callbackFor("folder"));
    client.addRequest(base + "/pipe", responses.callbackFor("pipe"));
    client.addRequest("file://elsewhere" + dir.path().string() + "/scene%20file.yaml",
                      responses.callbackFor("host"));
    ASSERT_TRUE(responses.waitFor(6));
  }
  EXPECT_EQ(responses.get("ok").error, nullptr);
  EXPECT_EQ(text(responses.get("ok")), body);
  EXPECT_EQ(text(responses.get("local")), body);
  EXPECT_STREQ(responses.get("absent").error, "file not found");
  EXPECT_STREQ(responses.get("folder").error, "file cannot be read");
  EXPECT_STREQ(responses.get("pipe").error, "file cannot be read");
  EXPECT_STREQ(responses.get("host").error, "file URL names another host");
  EXPECT_FALSE(responses.ranOn(std::this_thread::get_id()));
}

TEST(UrlClientCancel, WaitsForACallbackUnderWayAndNeverDeadlocksInside) {
  nTestFiles::tTempDir dir;
  dir.write("a", "a");
  const std::string url = "file://" + (dir / "a").string();

  // A cancel from another thread while the callback runs returns only once it has ended.
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, release = false, finished = false;
  UrlClient client(fastOptions(3000, 30000));
  const UrlRequestHandle handle = client.addRequest(url, [&](UrlResponse) {
    std::unique_lock<std::mutex> lock(mutex);
    started = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    finished = true;
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kDeadline, [&] { return started; }));
  }
  std::atomic<bool> cancelEntered{false};
  bool finishedWhenCancelReturned = false;
  std::thread canceller([&] {
    cancelEntered = true;
    client.cancelRequest(handle);
    std::lock_guard<std::mutex> lock(mutex);
    finishedWhenCancelReturned = finished;
  });
  while (!cancelEntered) std::this_thread::yield();
  std::this_thread::sleep_for(50ms);  // lets a cancel that does not wait return early
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  canceller.join();
  EXPECT_TRUE(finishedWhenCancelReturned);

  // Inside a callback, cancelling itself or another request finishes at once.
  tResponses responses;
  std::atomic<UrlRequestHandle> other{0};
  std::atomic<UrlRequestHandle> self{0};
  std::atomic<bool> inside{false};
  other = client.addRequest("http://127.0.0.1:1/never", responses.callbackFor("other"));
  self = client.addRequest(url, [&](UrlResponse) {
    while (self == 0) std::this_thread::yield();
    client.cancelRequest(self);
    client.cancelRequest(other);
    inside = true;
  });
  for (auto until = std::chrono::steady_clock::now() + kDeadline; !inside && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(inside);
}

}  // namespace
