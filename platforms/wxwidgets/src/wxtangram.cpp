#include <epoxy/gl.h>  // before the toolkit's GL headers, which it replaces

#include "wxtangram.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <wx/dcclient.h>

#include "tangram/log.h"
#include "tangram/map.h"
#include "wxtangramplatform.h"

namespace {

constexpr float kClearRed = 240.0f / 255.0f;  // the canvas's colour until the map draws
constexpr float kClearGreen = 235.0f / 255.0f;
constexpr float kClearBlue = 235.0f / 255.0f;
constexpr int kMinGlVersion = 20;             // the map's shaders need GL 2.0
constexpr double kRotatePerPx = 0.01;         // radians per pixel of a right drag
constexpr double kTiltPerPx = 0.001 * 2.0 * M_PI;  // radians per pixel of a right drag
constexpr double kMaxTiltRad = 1.3613568165555772;  // 78 degrees
constexpr double kMiddleZoomPerPx = 0.01;     // a middle drag zooms 1 % per pixel
constexpr int kDefaultWheelDelta = 3;         // what a wheel reporting no delta counts as

// Shared by every canvas: the first middle drag of the process only anchors the zoom.
bool s_bFirstMiddleDragDone = false;

}  // namespace

wxTangram::wxTangram(wxWindow* parent, const wxGLAttributes& attributes, int id, const wxString& name,
                     const wxString& apiKey, const wxString& scenePath, const wxPoint& position,
                     const wxSize& size, long style)
    : wxGLCanvas(parent, attributes, id, position, size, style, name, wxNullPalette),
      m_apiKey(apiKey),
      m_scenePath(scenePath),
      m_context(std::make_shared<wxGLContext>(this)) {
  Bind(wxEVT_PAINT, &wxTangram::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &wxTangram::OnMouseDown, this);
  Bind(wxEVT_LEFT_UP, &wxTangram::OnMouseUp, this);
  Bind(wxEVT_MOTION, &wxTangram::OnMouseMove, this);
  Bind(wxEVT_MOUSEWHEEL, &wxTangram::OnMouseWheel, this);
  Bind(wxEVT_MIDDLE_DOWN, &wxTangram::OnMouseWheelDown, this);
  Bind(wxEVT_SIZE, &wxTangram::OnResize, this);
  Bind(wxEVT_IDLE, &wxTangram::OnIdle, this);
  Bind(wxEVT_CLOSE_WINDOW, &wxTangram::OnClose, this);
}

wxTangram::~wxTangram() {
  // The map's threads may still ask for repaints until it is gone: drop it first.
  m_map.reset();
  m_context.reset();
}

int64_t wxTangram::nowMs() const {
  if (m_clock) return m_clock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool wxTangram::makeCurrent() { return m_context && SetCurrent(*m_context); }

void wxTangram::OnPaint(wxPaintEvent&) {
  { wxPaintDC validate(this); }  // validates the damaged region
  paint();
}

void wxTangram::Prerender() { paint(); }

void wxTangram::paint() {
  if (!m_paintingEnabled) return;
  std::unique_lock<std::mutex> lock(m_paintLock, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (!m_context || !SetCurrent(*m_context)) return;
  if (!m_glLoaded) {
    // The entry points resolve on their first call once a context is current.
    if (epoxy_gl_version() < kMinGlVersion) {
      Tangram::logMsg("GLAD: Failed to initialize OpenGL context");
      return;
    }
    Tangram::logMsg("GLAD: Loaded OpenGL");
    glClearColor(kClearRed, kClearGreen, kClearBlue, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    SwapBuffers();
    m_glLoaded = true;
  }
  const wxSize size = GetSize();
  glViewport(0, 0, size.x, size.y);
  if (Render()) SwapBuffers();
}

bool wxTangram::Render() {
  const int64_t now = nowMs();
  const float dt = float(double(now - m_lastRenderTimeMs) / 1000.0);
  m_lastRenderTimeMs = now;
  if (!m_mapCreated) {
    const wxCharBuffer key = m_apiKey.mb_str(wxConvLibc);
    std::vector<Tangram::SceneUpdate> updates{
        {"global.sdk_mapzen_api_key", key.data() != nullptr ? std::string(key.data(), key.length()) : ""}};
    auto platform = std::make_shared<Tangram::wxTangramPlatform>(this);
    m_map = std::make_shared<Tangram::Map>(platform);
    // The file system's own bytes, also for a name the locale cannot read.
    const wxCharBuffer path = m_scenePath.fn_str();
    // A folder named "app#1" is a path, not a URL with a fragment.
    const std::string escaped = Tangram::Url::percentEncode(path.data() != nullptr ? path.data() : "", true);
    const Tangram::Url sceneUrl = Tangram::Url::resolve(Tangram::Url("file:///"), Tangram::Url("file://" + escaped));
    m_map->loadSceneAsync(sceneUrl.string(), true, updates);
    m_map->setupGL();
    const wxSize size = GetSize();
    m_map->resize(size.x, size.y);
    m_mapCreated = true;
  }
  try {
    m_map->update(dt);
    if (m_showMap) {
      m_map->render();
    } else {
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
  } catch (...) {
    Tangram::logMsg("TANGRAM: Unknown render error");
    return false;
  }
  return true;
}

void wxTangram::OnResize(wxSizeEvent&) {
  if (!m_mapCreated) return;
  const wxSize size = GetSize();
  m_map->resize(size.x, size.y);
  Refresh(true);
}

void wxTangram::OnIdle(wxIdleEvent&) {
  // No repaint here: the map asks for frames while it moves or loads, input and the view's
  // frame timer ask for the rest, so an idle map costs nothing.
}

void wxTangram::OnClose(wxCloseEvent&) { m_paintingEnabled = false; }

void wxTangram::OnMouseWheel(wxMouseEvent& event) {
  if (!m_mapCreated) return;
  const int delta = event.GetWheelDelta() != 0 ? event.GetWheelDelta() : kDefaultWheelDelta;
  const int steps = event.GetWheelRotation() / delta;
  const double x = event.GetX() * m_pixelScale, y = event.GetY() * m_pixelScale;
  m_map->handlePinchGesture(float(x), float(y), float(1.0 + steps * m_wheelFactor), 0.0f);
}

void wxTangram::OnMouseDown(wxMouseEvent& event) {
  if (!m_mapCreated || event.GetEventType() != wxEVT_LEFT_DOWN) return;
  m_lastMouseTimeMs = nowMs();
}

void wxTangram::OnMouseMove(wxMouseEvent& event) {
  if (!m_mapCreated) return;
  const int64_t now = nowMs();
  const double x = event.GetX() * m_pixelScale, y = event.GetY() * m_pixelScale;
  if (event.LeftIsDown()) {
    if (m_dragging) m_map->handlePanGesture(float(m_previousX), float(m_previousY), float(x), float(y));
    m_dragging = true;
    const double elapsed = double(now - m_lastMouseTimeMs) / 1000.0;
    if (elapsed > 0.0) {
      m_velocityX = (x - m_previousX) / elapsed;
      m_velocityY = (y - m_previousY) / elapsed;
    } else {
      // Two events in one millisecond tell no speed: such a drag ends without a fling.
      m_velocityX = m_velocityY = 0.0;
    }
  } else if (event.RightIsDown()) {
    m_map->handleRotateGesture(float(m_map->getViewportWidth() / 2), float(m_map->getViewportHeight() / 2),
                               float(-(x - m_previousX) * kRotatePerPx));
    double tilt = m_map->getTilt() + (m_previousY - y) * kTiltPerPx;
    if (tilt < 0.0) {
      tilt = 0.0;
    } else if (tilt > kMaxTiltRad) {
      tilt = kMaxTiltRad;
    }
    m_map->setTilt(float(tilt));
  }
  if (event.MiddleIsDown()) {
    if (!s_bFirstMiddleDragDone) {
      s_bFirstMiddleDragDone = true;
      m_map->handlePinchGesture(float(x), float(y), 1.0f, 0.0f);
    } else {
      m_map->handlePinchGesture(float(x), float(m_middleDownY), float((m_previousY - y) * kMiddleZoomPerPx + 1.0),
                                0.0f);
    }
  }
  m_previousX = int(x);
  m_previousY = int(y);
  m_lastMouseTimeMs = now;
}

void wxTangram::OnMouseUp(wxMouseEvent& event) {
  if (!m_mapCreated || event.GetEventType() != wxEVT_LEFT_UP) return;
  if (m_dragging) {  // a click without a drag throws nothing
    const double x = event.GetX() * m_pixelScale, y = event.GetY() * m_pixelScale;
    m_map->handleFlingGesture(float(x), float(y), float(std::clamp(m_velocityX, -kMaxFlingPxPerS, kMaxFlingPxPerS)),
                              float(std::clamp(m_velocityY, -kMaxFlingPxPerS, kMaxFlingPxPerS)));
  }
  m_dragging = false;
  m_velocityX = m_velocityY = 0.0;
}

void wxTangram::OnMouseWheelDown(wxMouseEvent& event) { m_middleDownY = event.GetY(); }
