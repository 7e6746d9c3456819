#include "tangram/test_platform.h"

#include "tile_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace Tangram {

void setCurrentThreadPriority(int) {}
void initGLExtensions() { Hardware::supportsMapBuffer = true; }

}  // namespace Tangram

namespace nTestMap {

namespace {
constexpr std::chrono::seconds kDeadline{60};  // generous: the machine may be loaded
constexpr std::chrono::milliseconds kPoll{2};
}  // namespace

Tangram::UrlRequestHandle tTestPlatform::startUrlRequest(Tangram::Url url, Tangram::UrlCallback callback) {
  tServe serve;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_hold && m_hold(url.string())) {
      m_held.emplace_back(url.string(), std::move(callback));
      return m_next++;
    }
    serve = m_serve;
  }
  Tangram::UrlResponse response;
  if (serve) {
    response = serve(url.string());
  } else {
    response.error = "no server";
  }
  callback(std::move(response));
  return m_next++;
}

namespace {
Tangram::UrlClient::Options clientOptions(const std::string& caBundle) {
  Tangram::UrlClient::Options options;
  options.caBundlePath = caBundle;
  return options;
}
}  // namespace

tUrlClientPlatform::tUrlClientPlatform(const std::string& caBundle) : m_client(clientOptions(caBundle)) {}

void tTestPlatform::releaseHeld() {
  std::vector<std::pair<std::string, Tangram::UrlCallback>> held;
  tServe serve;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    held.swap(m_held);
    m_hold = nullptr;
    serve = m_serve;
  }
  for (auto& [url, callback] : held) callback(serve ? serve(url) : Tangram::UrlResponse{{}, "no server"});
}

bool updateUntil(Tangram::Map& map, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    map.update(0.0f);
    if (done()) return true;
    std::this_thread::sleep_for(kPoll);
  }
  return false;
}

bool updateUntil(Tangram::tTileManager& tiles, const Tangram::View& view) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!tiles.update(view)) return true;
    std::this_thread::sleep_for(kPoll);
  }
  return false;
}

std::string sourcePath(const std::string& relative) { return std::string(TRAVONEL_SOURCE_DIR) + "/" + relative; }

int threadCount() {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) n += task.is_directory() ? 1 : 0;
  return n;
}

int threadsWaitingOnAFifo() {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string wait;
    std::ifstream(task.path() / "wchan") >> wait;
    n += wait == "wait_for_partner" ? 1 : 0;  // the kernel's wait for the other end of a FIFO
  }
  return n;
}

void releaseFifo(const std::string& path) {
  // A writer's open without waiting succeeds only while a reader waits; it lets it through.
  const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  std::filesystem::remove(path);
  if (writer >= 0) ::close(writer);  // the reader reads the end of the data
}

}  // namespace nTestMap
