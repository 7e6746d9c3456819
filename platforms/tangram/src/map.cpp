#include "tangram/map.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "ease.h"
#include "renderer.h"
#include "scene.h"
#include "tangram/log.h"
#include "tangram/mbtiles.h"
#include "tile_manager.h"

namespace Tangram {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxStepS = 0.25;          // a longer gap between frames is not animation time
constexpr double kFirstStepS = 1.0 / 60.0;  // a new animation starts from one frame, not the idle gap
constexpr double kFlingSampleS = 1.0 / 60.0;  // the pointer's travel over one frame sets the fling
constexpr double kFlingDampingPerS = 4.0;   // the fling loses 98 % of its speed in one second
constexpr double kFlingStopPxPerS = 10.0;   // slower than this the eye sees no movement
constexpr double kSceneFetchTimeoutS = 40.0;  // past the URL client's own request time-out
constexpr std::chrono::milliseconds kStopPoll{50};  // how soon a stopping map ends a scene fetch

// A relative font path as the renderer opens it: from the working directory, else from the
// executable's folder, where the build puts the fonts.
std::string findFont(const std::string& path) {
  if (path.empty() || path[0] == '/' || std::ifstream(path).good()) return path;
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return path;
  const std::filesystem::path beside = executable.parent_path() / path;
  return std::ifstream(beside).good() ? beside.string() : path;
}

// Names each fallback font that cannot be found, once in the process's life.
void reportMissingFonts(const Platform& platform) {
  static std::mutex s_mutex;
  static std::set<std::string> s_reported;
  for (const FontSourceHandle& font : platform.systemFontFallbacksHandle()) {
    const std::string path = font.path().string();
    if (path.empty() || std::ifstream(findFont(path)).good()) continue;
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_reported.insert(path).second) logMsg("Font %s not found\n", path.c_str());
  }
}

}  // namespace

struct tSceneLoad;

class tMapImpl {
 public:
  explicit tMapImpl(std::shared_ptr<Platform> platform)
      : m_platform(std::move(platform)), m_tiles(*m_platform) {
    reportMissingFonts(*m_platform);
  }
  ~tMapImpl() { stopLoader(); }

  std::shared_ptr<Platform> m_platform;
  View m_view;
  tTileManager m_tiles;
  tRenderer m_renderer;
  std::shared_ptr<const tScene> m_scene = sceneDefault();

  tEase m_positionEaseX, m_positionEaseY, m_zoomEase, m_rotationEase, m_tiltEase;
  glm::dvec2 m_flingVelocity{0.0};  // metres per second of the view centre
  bool m_flinging = false;
  bool m_animationStarting = false;

  // Scene loading on a thread of its own; the GUI thread takes the result in update().
  std::shared_ptr<tSceneLoad> m_load;
  std::thread m_loader;
  std::string m_sceneUrl;
  std::vector<SceneUpdate> m_sceneUpdates;
  bool m_sceneLoading = false;  // a scene, or its MBTiles files, still on the way

  void stopLoader();
  void startLoad(bool usePosition);
  void takeLoadedScene();

  void cancelPositionMoves() {
    m_positionEaseX.cancel();
    m_positionEaseY.cancel();
    m_flinging = false;
  }
  void startAnimation() {
    m_animationStarting = true;
    m_platform->requestRender();
  }
  bool animating() const {
    return m_flinging || m_positionEaseX.active() || m_positionEaseY.active() ||
           m_zoomEase.active() || m_rotationEase.active() || m_tiltEase.active();
  }
  // Keeps the world point under (x, y) where it is across a change of zoom or rotation.
  template <typename Change>
  void keepGroundPointUnder(double x, double y, Change change) {
    double bx = 0, by = 0, ax = 0, ay = 0;
    const bool before = m_view.screenToGroundPlane(x, y, bx, by);
    change();
    const bool after = m_view.screenToGroundPlane(x, y, ax, ay);
    if (!before || !after) return;  // above the horizon there is no ground point to keep
    const glm::dvec3 pos = m_view.getPosition();
    m_view.setPosition(pos.x + bx - ax, pos.y + by - ay);
  }
};

// One scene load, shared by the map and its loader thread. A loader the map gave up on
// (one stuck in a file that never answers) keeps it alive and, once stopped, touches
// nothing else: the platform is used under the mutex, and only while the load goes on.
struct tSceneLoad {
  tSceneLoad(Platform* p, bool position) : platform(p), usePosition(position) {}

  std::mutex mutex;
  std::condition_variable ended;
  Platform* const platform;
  const bool usePosition;
  std::atomic<bool> stopping{false};  // written under the mutex; an MBTiles file opening reads it
  UrlRequestHandle request = 0;
  std::shared_ptr<tScene> scene;  // read, for the GUI thread to take over
  // Opened after the scene was handed over, one per scene source (null: none, or failed).
  std::vector<std::shared_ptr<MBTilesSource>> files;
  bool filesReady = false;
  bool finished = false;  // the loader has nothing more to hand over

  // Asks the platform for a frame, unless the load was stopped.
  void requestRender() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!stopping) platform->requestRender();
  }
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      finished = true;
      if (!stopping) platform->requestRender();
    }
    ended.notify_all();
  }
  // Stops the load and waits a little for its thread; one that does not end in time is left
  // to end by itself.
  void stop(std::thread& thread) {
    std::unique_lock<std::mutex> lock(mutex);
    stopping = true;
    if (request != 0) platform->cancelUrlRequest(request);
    request = 0;
    const bool done = ended.wait_for(lock, std::chrono::milliseconds(kWorkerStopWaitMs), [&] { return finished; });
    lock.unlock();
    if (!thread.joinable()) return;
    if (done) {
      thread.join();
    } else {
      thread.detach();
    }
  }
};

namespace {

bool fetchScene(tSceneLoad& load, const std::string& url, std::string& text, std::string& error) {
  const Url parsed(url);
  if (!parsed.hasHttpScheme()) {
    const std::string path = parsed.hasFileScheme() ? parsed.path() : url;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      error = "cannot open " + path;
      return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
  }
  struct tWait {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    UrlResponse response;
  };
  auto wait = std::make_shared<tWait>();
  {
    std::lock_guard<std::mutex> lock(load.mutex);
    if (load.stopping) return false;
    load.request = load.platform->startUrlRequest(parsed, [wait](UrlResponse response) {
      std::lock_guard<std::mutex> lock(wait->mutex);
      wait->response = std::move(response);
      wait->finished = true;
      wait->done.notify_all();
    });
  }
  bool finished = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSceneFetchTimeoutS);
  while (!finished && std::chrono::steady_clock::now() < deadline && !load.stopping) {
    std::unique_lock<std::mutex> lock(wait->mutex);
    finished = wait->done.wait_for(lock, kStopPoll, [&] { return wait->finished; });
  }
  {
    std::lock_guard<std::mutex> lock(load.mutex);
    // A stopped load's request was cancelled by the one who stopped it.
    if (!finished && !load.stopping) load.platform->cancelUrlRequest(load.request);
    load.request = 0;
  }
  if (!finished) {
    error = "time-out";
    return false;
  }
  if (wait->response.error != nullptr) {
    error = wait->response.error;
    return false;
  }
  text.assign(wait->response.content.begin(), wait->response.content.end());
  return true;
}

// The loader thread. The scene is handed over before its MBTiles files are opened, so that
// a file slow or stuck to open holds back only its own source; the files follow. They are
// opened here and not when the tile manager takes them: a hostile file must not hold up
// the GUI thread. A source whose file cannot be used goes on with its URL, if it has one.
void loadScene(const std::shared_ptr<tSceneLoad>& load, const std::string& url,
               const std::vector<SceneUpdate>& updates) {
  std::string text, error;
  auto scene = std::make_shared<tScene>();
  bool ok = fetchScene(*load, url, text, error);
  if (ok) ok = sceneRead(text, url, updates, *scene, error);
  if (!ok) {
    if (!load->stopping) {
      // The scene names the key in its text: say only where it came from and why it failed.
      const Url where(url);
      logWarning("Scene %s not loaded: %s\n",
                 where.hasHttpScheme() ? "(remote)" : where.hasFileScheme() ? where.path().c_str() : url.c_str(),
                 error.c_str());
    }
    load->finish();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(load->mutex);
    load->scene = scene;
  }
  load->requestRender();
  std::vector<std::shared_ptr<MBTilesSource>> files(scene->sources.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& path = scene->sources[i].mbtiles;
    if (path.empty()) continue;
    files[i] = MBTilesSource::open(path, error, &load->stopping);
    if (!files[i] && !load->stopping) logWarning("MBTiles %s not opened: %s\n", path.c_str(), error.c_str());
  }
  {
    std::lock_guard<std::mutex> lock(load->mutex);
    load->files = std::move(files);
    load->filesReady = true;
  }
  load->finish();
}

}  // namespace

void tMapImpl::stopLoader() {
  if (m_load) m_load->stop(m_loader);
  m_load.reset();
}

void tMapImpl::startLoad(bool usePosition) {
  stopLoader();
  m_load = std::make_shared<tSceneLoad>(m_platform.get(), usePosition);
  m_sceneLoading = true;
  m_loader = std::thread(loadScene, m_load, m_sceneUrl, m_sceneUpdates);
}

void tMapImpl::takeLoadedScene() {
  if (!m_load) return;
  std::shared_ptr<tScene> scene;
  std::vector<std::shared_ptr<MBTilesSource>> files;
  bool filesReady = false;
  {
    std::lock_guard<std::mutex> lock(m_load->mutex);
    scene = std::move(m_load->scene);
    filesReady = m_load->filesReady;
    files = std::move(m_load->files);
    m_load->filesReady = false;
    m_sceneLoading = !m_load->finished;
  }
  if (scene) {
    m_scene = scene;
    m_tiles.setScene(m_scene);
    if (m_load->usePosition && scene->hasPosition) {
      cancelPositionMoves();
      const glm::dvec2 m = MapProjection::LonLatToMeters({scene->longitude, scene->latitude});
      m_view.setPosition(m.x, m.y);
      m_view.setZoom(scene->zoom);
    }
  }
  // Always after their scene, which the loader hands over first.
  if (filesReady) m_tiles.setMBTilesFiles(files);
}

Map::Map(std::shared_ptr<Platform> platform) : m_impl(std::make_unique<tMapImpl>(std::move(platform))) {
  m_impl->m_tiles.setScene(m_impl->m_scene);
}

Map::~Map() = default;

void Map::loadSceneAsync(const std::string& url, bool useScenePosition,
                         const std::vector<SceneUpdate>& updates) {
  m_impl->m_sceneUrl = url;
  m_impl->m_sceneUpdates = updates;
  m_impl->startLoad(useScenePosition);
}

void Map::updateSceneAsync(const std::vector<SceneUpdate>& updates) {
  for (const SceneUpdate& update : updates) {
    auto& list = m_impl->m_sceneUpdates;
    auto same = std::find_if(list.begin(), list.end(), [&](const SceneUpdate& u) { return u.path == update.path; });
    if (same != list.end()) {
      same->value = update.value;
    } else {
      list.push_back(update);
    }
  }
  if (!m_impl->m_sceneUrl.empty()) m_impl->startLoad(false);
}

void Map::setupGL() { m_impl->m_renderer.setupGL(); }

void Map::resize(int width, int height) {
  m_impl->m_view.setSize(width, height);
  m_impl->m_platform->requestRender();
}

bool Map::update(float dt) {
  tMapImpl& m = *m_impl;
  double step = std::isfinite(dt) ? std::clamp(double(dt), 0.0, kMaxStepS) : 0.0;
  if (m.m_animationStarting) {
    step = std::min(step, kFirstStepS);
    m.m_animationStarting = false;
  }
  m.takeLoadedScene();
  m.m_positionEaseX.step(step);
  m.m_positionEaseY.step(step);
  m.m_zoomEase.step(step);
  m.m_rotationEase.step(step);
  m.m_tiltEase.step(step);
  if (m.m_flinging) {
    const glm::dvec3 pos = m.m_view.getPosition();
    m.m_view.setPosition(pos.x + m.m_flingVelocity.x * step, pos.y + m.m_flingVelocity.y * step);
    m.m_flingVelocity *= std::exp(-kFlingDampingPerS * step);
    if (glm::length(m.m_flingVelocity) / m.m_view.metersPerPixel() < kFlingStopPxPerS) m.m_flinging = false;
  }
  const bool moving = m.animating();
  const bool loading = m.m_tiles.update(m.m_view) || m.m_sceneLoading;
  if (moving || m.m_platform->isContinuousRendering()) m.m_platform->requestRender();
  return moving || loading;
}

void Map::render() { m_impl->m_renderer.render(m_impl->m_view, *m_impl->m_scene, m_impl->m_tiles); }

void Map::handlePanGesture(float startX, float startY, float endX, float endY) {
  tMapImpl& m = *m_impl;
  double sx, sy, ex, ey;
  if (!m.m_view.screenToGroundPlane(startX, startY, sx, sy)) return;
  if (!m.m_view.screenToGroundPlane(endX, endY, ex, ey)) return;
  m.cancelPositionMoves();
  const glm::dvec3 pos = m.m_view.getPosition();
  m.m_view.setPosition(pos.x + sx - ex, pos.y + sy - ey);
  m.m_platform->requestRender();
}

void Map::handleFlingGesture(float x, float y, float velocityX, float velocityY) {
  tMapImpl& m = *m_impl;
  if (!std::isfinite(velocityX) || !std::isfinite(velocityY)) return;
  if (std::hypot(velocityX, velocityY) < kFlingStopPxPerS) return;
  double ax, ay, bx, by;
  if (!m.m_view.screenToGroundPlane(x, y, ax, ay)) return;
  if (!m.m_view.screenToGroundPlane(x + velocityX * kFlingSampleS, y + velocityY * kFlingSampleS, bx, by)) return;
  m.cancelPositionMoves();
  // The ground follows the pointer: the centre moves against it.
  m.m_flingVelocity = glm::dvec2(ax - bx, ay - by) / kFlingSampleS;
  m.m_flinging = true;
  m.startAnimation();
}

void Map::handlePinchGesture(float x, float y, float scale, float /*velocity*/) {
  tMapImpl& m = *m_impl;
  if (!(scale > 0.0f) || !std::isfinite(scale)) return;
  m.m_zoomEase.cancel();
  m.m_flinging = false;
  m.keepGroundPointUnder(x, y, [&] { m.m_view.setZoom(m.m_view.getZoom() + std::log2(double(scale))); });
  m.m_platform->requestRender();
}

void Map::handleRotateGesture(float x, float y, float radians) {
  tMapImpl& m = *m_impl;
  if (!std::isfinite(radians)) return;
  m.m_rotationEase.cancel();
  m.keepGroundPointUnder(x, y, [&] { m.m_view.setRoll(m.m_view.getRoll() + radians); });
  m.m_platform->requestRender();
}

void Map::cancelCameraAnimation() {
  m_impl->cancelPositionMoves();
  m_impl->m_zoomEase.cancel();
  m_impl->m_rotationEase.cancel();
  m_impl->m_tiltEase.cancel();
}

void Map::setPosition(double lng, double lat) {
  m_impl->cancelPositionMoves();
  const glm::dvec2 p = MapProjection::LonLatToMeters({lng, lat});
  m_impl->m_view.setPosition(p.x, p.y);
  m_impl->m_platform->requestRender();
}

void Map::setPositionEased(double lng, double lat, float seconds, EaseType ease) {
  tMapImpl& m = *m_impl;
  m.cancelPositionMoves();
  const glm::dvec2 to = MapProjection::LonLatToMeters({lng, lat});
  const glm::dvec3 from = m.m_view.getPosition();
  // The short way round: across the 180th meridian when that is nearer.
  const double world = 2.0 * MapProjection::kHalfCircumferenceM;
  const double dx = std::remainder(to.x - from.x, world);
  View& view = m.m_view;
  m.m_positionEaseX = tEase(from.x, from.x + dx, seconds, ease,
                            [&view](double x) { view.setPosition(x, view.getPosition().y); });
  m.m_positionEaseY = tEase(from.y, to.y, seconds, ease,
                            [&view](double y) { view.setPosition(view.getPosition().x, y); });
  m.startAnimation();
}

void Map::getPosition(double& lng, double& lat) const {
  const glm::dvec3 pos = m_impl->m_view.getPosition();
  const glm::dvec2 lonLat = MapProjection::MetersToLonLat({pos.x, pos.y});
  lng = lonLat.x;
  lat = lonLat.y;
}

void Map::setZoom(float zoom) {
  m_impl->m_zoomEase.cancel();
  m_impl->m_view.setZoom(zoom);
  m_impl->m_platform->requestRender();
}

void Map::setZoomEased(float zoom, float seconds, EaseType ease) {
  View& view = m_impl->m_view;
  m_impl->m_zoomEase = tEase(view.getZoom(), zoom, seconds, ease, [&view](double z) { view.setZoom(z); });
  m_impl->startAnimation();
}

float Map::getZoom() const { return float(m_impl->m_view.getZoom()); }

void Map::setRotation(float radians) {
  m_impl->m_rotationEase.cancel();
  m_impl->m_view.setRoll(radians);
  m_impl->m_platform->requestRender();
}

void Map::setRotationEased(float radians, float seconds, EaseType ease) {
  View& view = m_impl->m_view;
  const double from = view.getRoll();
  const double to = from + std::remainder(double(radians) - from, 2.0 * kPi);  // the short way
  m_impl->m_rotationEase = tEase(from, to, seconds, ease, [&view](double r) { view.setRoll(r); });
  m_impl->startAnimation();
}

float Map::getRotation() const { return float(m_impl->m_view.getRoll()); }

void Map::setTilt(float radians) {
  m_impl->m_tiltEase.cancel();
  m_impl->m_view.setPitch(radians);
  m_impl->m_platform->requestRender();
}

void Map::setTiltEased(float radians, float seconds, EaseType ease) {
  View& view = m_impl->m_view;
  m_impl->m_tiltEase = tEase(view.getPitch(), radians, seconds, ease, [&view](double t) { view.setPitch(t); });
  m_impl->startAnimation();
}

float Map::getTilt() const { return float(m_impl->m_view.getPitch()); }

bool Map::isAnimating() const { return m_impl->animating(); }

int Map::getViewportWidth() const { return m_impl->m_view.getWidth(); }
int Map::getViewportHeight() const { return m_impl->m_view.getHeight(); }

bool Map::screenPositionToLngLat(double x, double y, double* lng, double* lat) {
  double gx = 0, gy = 0;
  const bool hit = m_impl->m_view.screenToGroundPlane(x, y, gx, gy);
  const glm::dvec3 pos = m_impl->m_view.getPosition();
  glm::dvec2 lonLat = MapProjection::MetersToLonLat({pos.x + gx, pos.y + gy});
  lonLat.x = std::remainder(lonLat.x, 360.0);
  if (lng != nullptr) *lng = lonLat.x;
  if (lat != nullptr) *lat = lonLat.y;
  return hit;
}

bool Map::lngLatToScreenPosition(double lng, double lat, double* x, double* y) {
  return lngLatAltToScreenPosition(lng, lat, 0.0, x, y);
}

bool Map::lngLatAltToScreenPosition(double lng, double lat, double alt, double* x, double* y) {
  bool clipped = false;
  const glm::vec2 screen = m_impl->m_view.lonLatAltToScreenPosition(lng, lat, alt, clipped);
  *x = screen.x;
  *y = screen.y;
  const View& view = m_impl->m_view;
  return screen.x >= 0.0f && screen.x <= view.getWidth() && screen.y >= 0.0f &&
         screen.y <= view.getHeight() && !clipped;
}

void Map::lngLatToGlPosition(double lng, double lat, double* x, double* y) {
  const glm::dvec2 m = m_impl->m_view.getMapProjection().LonLatToMeters({lng, lat});
  const glm::dvec3 pos = m_impl->m_view.getPosition();
  *x = m.x - pos.x;
  *y = m.y - pos.y;
}

glm::mat4 Map::getViewProjectionMatrix() { return m_impl->m_view.getViewProjectionMatrix(); }

glm::vec3 Map::getViewPosition() { return glm::vec3(m_impl->m_view.getPosition()); }

void Map::setMBTiles(const char* source, const char* path) {
  updateSceneAsync({SceneUpdate(std::string("sources.") + source + ".mbtiles", path)});
}

Platform& Map::getPlatform() { return *m_impl->m_platform; }
const View& Map::getView() const { return m_impl->m_view; }

}  // namespace Tangram
