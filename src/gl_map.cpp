#include <epoxy/gl.h>  // before the toolkit's GL headers, which it replaces

#include "gl_map.h"

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/log.h>
#include <wx/slider.h>

#include "app_events.h"
#include "data_sources/data_source_file.h"
#include "gfx/guarded.h"
#include "gl_map_projection.h"
#include "main.h"
#include "main_frame.h"
#include "map_settings.h"
#include "tangram/map.h"
#include "ui/adsb_table.h"
#include "ui/ribbon.h"

namespace {

const wxString kMapName = "ADS-B Map";

enum tStatusField : int { kStatusCursor = 1, kStatusFps = 2, kStatus3dMouse = 3 };

bool checked(int id, bool otherwise) {
  const auto* box = wxDynamicCast(wxWindow::FindWindowById(id), wxCheckBox);
  return box != nullptr ? box->GetValue() : otherwise;
}

tMyFrame* mainFrame() { return wxTheApp != nullptr ? wxGetApp().getFrame() : nullptr; }

}  // namespace

tGlMap::tGlMap(wxWindow* parent, const wxGLAttributes& attributes, const wxString& scenePath,
               std::unique_ptr<nMouse3d::aBackend> mouse)
    : wxTangram(parent, attributes, nApp::kIdMapView, kMapName, nMapSettings::apiKey(), scenePath),
      m_fpsTimer(this, kIdFpsTimer),
      m_frameTimer(this, kIdFrameTimer),
      m_mouseTimer(this, kId3dMouseTimer),
      m_lastFrame(std::chrono::steady_clock::now()),
      m_wallClock([] { return std::chrono::system_clock::now(); }),
      m_mouse(std::move(mouse)) {
  // Bound after the canvas's own handlers, so these run first and pass the events on.
  Bind(wxEVT_MOTION, &tGlMap::onMotion, this);
  Bind(wxEVT_LEFT_DOWN, &tGlMap::onLeftDown, this);
  Bind(wxEVT_LEFT_DCLICK, &tGlMap::onLeftDoubleClick, this);
  Bind(wxEVT_SIZE, &tGlMap::onSize, this);
  Bind(wxEVT_TIMER, &tGlMap::onFpsTimer, this, kIdFpsTimer);
  Bind(wxEVT_TIMER, &tGlMap::onFrameTimer, this, kIdFrameTimer);
  Bind(wxEVT_TIMER, &tGlMap::on3dMouseTimer, this, kId3dMouseTimer);
  m_fpsTimer.Start(kFpsPeriodMs);
  m_mouseTimer.Start(k3dMouseRetryMs);
  m_frameTimer.StartOnce(glmapFramePeriodMs(m_maxFps));
}

tGlMap::~tGlMap() {
  m_fpsTimer.Stop();
  m_frameTimer.Stop();
  m_mouseTimer.Stop();
  close3dMouse();
  // The overlay's GL objects go with this canvas's context.
  if (m_overlay.isInitialised()) makeCurrent();
}

double tGlMap::getScaledUnit() const {
  const Tangram::Map* map = GetMap();
  return glmapScaledUnit(map != nullptr ? map->getZoom() : 0.0);
}

bool tGlMap::setMaxFps(int fps) {
  if (!glmapValidMaxFps(fps)) return false;
  m_maxFps = fps;
  return true;
}

tAdsbTable* tGlMap::table() {
  return dynamic_cast<tAdsbTable*>(wxWindow::FindWindowById(nApp::kIdAdsbTable));
}

void tGlMap::setStatus(int field, wxString const& text) {
  if (tMyFrame* frame = mainFrame()) frame->SetStatusText(text, field);
}

tMapOverlay::tInput tGlMap::frameInput() const {
  tMapOverlay::tInput input;
  input.wallNow = m_wallClock();
  if (tAdsbTable* t = table()) {
    input.highlighted = t->getHighlightedPlane();
    input.selected = t->getSelectedPlane();
  }
  if (tMyFrame* frame = mainFrame()) {
    // The copy keeps the source alive for the frame.
    const std::shared_ptr<tDataSourceBase> source = frame->getDataSource();
    if (source) {
      input.source = dynamic_cast<tDataSourceFile*>(source.get()) != nullptr ? tClockSource::kFile
                                                                              : tClockSource::kLive;
      const tDataSourceBase::tWorkerState state = source->getState();
      input.paused = state == tDataSourceBase::kPause;
      input.stopped = state == tDataSourceBase::kStop;
    }
  }
  if (const auto* speed = wxDynamicCast(wxWindow::FindWindowById(nApp::kIdPlaybackSpeedSlider), wxSlider)) {
    input.speed = static_cast<unsigned>(speed->GetValue());
  }
  input.showTrajectories = checked(nApp::kIdShowTrajectories, true);
  return input;
}

bool tGlMap::Render() {
  if (wxTheApp == nullptr || wxTheApp->GetTopWindow() == nullptr || !IsShownOnScreen()) return false;
  const auto now = std::chrono::steady_clock::now();
  if (!glmapFrameDue(m_maxFps, now, m_lastFrame)) return false;
  GLMAP_GUARDED([&] {
    ShowMap(checked(nApp::kIdShowMap, true));
    wxTangram::Render();
  });
  if (!m_mapViewButtonsEnabled && GetMap() != nullptr) {
    // Reset view and Pick position have a map to act on from now on.
    if (tMyFrame* frame = mainFrame()) frame->getRibbon()->enableMapViewBtns(true);
    m_mapViewButtonsEnabled = true;
  }
  GLMAP_GUARDED([&] {
    const wxSize size = GetSize();
    m_overlay.initGl(size.x, size.y);
  });
  GLMAP_GUARDED([&] {
    Tangram::Map* map = GetMap();
    if (map == nullptr || !m_overlay.isInitialised()) return;
    tTangramProjection projection(*map);
    m_overlay.drawFrame(frameInput(), projection);
  });
  ++m_frameCount;
  ++m_framesDrawn;
  m_lastFrame = now;
  return true;
}

void tGlMap::onFpsTimer(wxTimerEvent&) {
  tMyFrame* frame = mainFrame();
  if (frame == nullptr || !frame->IsShown()) return;
  setStatus(kStatusFps, wxString::Format("Map draw FPS: %u", static_cast<unsigned>(m_frameCount)));
  m_frameCount = 0;
}

void tGlMap::onFrameTimer(wxTimerEvent&) {
  tMyFrame* frame = mainFrame();
  if (frame == nullptr) return;  // the frame is going: no more frames
  poll3dMouse();
  if (frame->IsShown()) {
    Refresh(true);
    Update();
  }
  m_frameTimer.StartOnce(glmapFramePeriodMs(m_maxFps));
}

void tGlMap::on3dMouseTimer(wxTimerEvent&) {
  if (!m_mouseOpen) setup3dMouse();
}

bool tGlMap::setup3dMouse() {
  if (!m_mouse) return false;
  const nMouse3d::tOpenStatus status = m_mouse->open(kAppName);
  using nMouse3d::tOpenResult;
  // A failure that repeats every second is logged once, until something changes.
  const bool firstTime = status.result != m_mouseFailureLogged;
  m_mouseFailureLogged = status.result;
  switch (status.result) {
    case tOpenResult::kOpened:
      m_mouseOpen = true;
      setStatus(kStatus3dMouse, "3D mouse: drivers initialized");
      return true;
    case tOpenResult::kDriverNotFound:
      setStatus(kStatus3dMouse, "3D mouse: drivers not found");
      return false;
    case tOpenResult::kNoDevice:
      if (firstTime) wxLogError("SiOpen() error");
      return false;
    case tOpenResult::kInitFailed:
      if (firstTime) wxLogError("SiInitialize() failed: (%d) '%s'", status.code, status.text);
      return false;
  }
  return false;
}

void tGlMap::close3dMouse() {
  if (m_mouseOpen && m_mouse) m_mouse->close();
  m_mouseOpen = false;
  wxLogMessage("Closed 3D mouse");
}

void tGlMap::set3dMouseBackend(std::unique_ptr<nMouse3d::aBackend> mouse) {
  if (m_mouseOpen && m_mouse) m_mouse->close();
  m_mouseOpen = false;
  m_mouseFailureLogged = nMouse3d::tOpenResult::kOpened;
  m_mouse = std::move(mouse);
}

void tGlMap::poll3dMouse() {
  if (!m_mouseOpen || !m_mouse) return;
  Tangram::Map* map = GetMap();
  nMouse3d::tMotion motion;
  while (m_mouse->poll(motion)) {
    if (map == nullptr) continue;  // nothing to steer yet: the motion is dropped
    tMapCamera camera{0.0, 0.0, map->getZoom(), map->getRotation(), map->getTilt()};
    map->getPosition(camera.lng, camera.lat);
    camera = glmap3dMouseMotion(camera, {motion.axes, motion.periodMs});
    map->setRotation(static_cast<float>(camera.rotation));
    map->setPosition(camera.lng, camera.lat);
    map->setZoom(static_cast<float>(camera.zoom));
    map->setTilt(static_cast<float>(camera.tilt));
  }
  // A backend that let its device go is opened again by the 3D-mouse timer.
  if (!m_mouse->isOpen()) m_mouseOpen = false;
}

void tGlMap::enterPickMode(std::function<void(double lat, double lon)> callback) {
  m_pickMode = true;
  m_pickCallback = std::move(callback);
  SetCursor(wxCursor(wxCURSOR_HAND));
}

void tGlMap::leavePickMode() {
  m_pickMode = false;
  SetCursor(wxCursor(wxCURSOR_ARROW));
}

bool tGlMap::pointerPosition(wxMouseEvent const& event, double& lat, double& lon) {
  Tangram::Map* map = GetMap();
  if (map == nullptr) return false;
  double lng = 0.0;
  double latitude = 0.0;
  const bool onGround = map->screenPositionToLngLat(event.GetX(), event.GetY(), &lng, &latitude);
  if (!glmapOnGround(onGround, latitude, lng)) return false;
  lat = latitude;
  lon = lng;
  return true;
}

void tGlMap::onMotion(wxMouseEvent& event) {
  event.Skip();
  double lat = 0.0, lon = 0.0;
  if (!pointerPosition(event, lat, lon)) return;
  setStatus(kStatusCursor, wxString::Format("Cursor lat/lon: %.6lf, %.6lf", lat, lon));
  if (m_pickMode) return;
  const tIcao icao = g_cPlaneDataManager.getNearestPlaneIcao2d(nApp::tLatLon(lat, lon), kAnyDistanceM);
  if (tAdsbTable* t = table()) t->highlightPlane(icao);
}

void tGlMap::onLeftDown(wxMouseEvent& event) {
  if (!m_pickMode) {
    event.Skip();
    return;
  }
  // The click is the pick's: no drag starts from it.
  double lat = 0.0, lon = 0.0;
  if (!pointerPosition(event, lat, lon)) return;  // the sky: pick again
  auto callback = m_pickCallback;
  leavePickMode();
  if (callback) callback(lat, lon);
}

void tGlMap::onLeftDoubleClick(wxMouseEvent& event) {
  event.Skip();
  double lat = 0.0, lon = 0.0;
  if (m_pickMode || !pointerPosition(event, lat, lon)) return;
  const tIcao icao = g_cPlaneDataManager.getNearestPlaneIcao2d(nApp::tLatLon(lat, lon), kAnyDistanceM);
  if (icao == kNoIcao) return;
  if (tAdsbTable* t = table()) t->selectPlane(icao);
}

void tGlMap::onSize(wxSizeEvent& event) {
  event.Skip();
  const wxSize size = GetSize();
  m_overlay.setSize(size.x, size.y);
}
