// The map view (window 7002): the map canvas drawing, over the map of every frame, the
// aircraft of the store with their trails, the receiver and the labels (tMapOverlay), at a
// frame rate it caps itself. It shows the pointer's position, highlights the aircraft nearest
// to it and selects one on a double click, hands a clicked ground position to a caller in
// pick mode, and steers the map with a 3D mouse. GUI thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <wx/timer.h>

#include "gfx/map_logic.h"
#include "gfx/map_overlay.h"
#include "mouse3d/mouse3d.h"
#include "wxtangram.h"

class tAdsbTable;

class tGlMap : public wxTangram {
 public:
  static constexpr int kIdFpsTimer = 7003;
  static constexpr int kIdFrameTimer = 7004;
  static constexpr int kId3dMouseTimer = 7005;
  static constexpr int kFpsPeriodMs = 1000;        // the status bar's frames per second
  static constexpr int k3dMouseRetryMs = 1000;     // a 3D mouse plugged in later is found
  static constexpr double kAnyDistanceM = 1e8;     // beyond any distance on the Earth
  static constexpr const char* kAppName = "Travonel";

  using tWallClock = std::function<tTimePoint()>;

  tGlMap(wxWindow* parent, const wxGLAttributes& attributes, const wxString& scenePath,
         std::unique_ptr<nMouse3d::aBackend> mouse = nMouse3d::makeSpnavBackend());
  ~tGlMap() override;

  bool Render() override;

  // 1 to kMaxMaxFps; anything else is refused (false) and the cap stays.
  bool setMaxFps(int fps);
  int getMaxFps() const { return m_maxFps; }
  double getScaledUnit() const;

  // The next left click on the ground calls back with its latitude and longitude instead of
  // starting a drag; a click above the horizon is not taken. Hand cursor meanwhile.
  void enterPickMode(std::function<void(double lat, double lon)> callback);
  void leavePickMode();
  bool isPickMode() const { return m_pickMode; }

  // Opens the 3D mouse; true when it is open. Its timer retries every second until then.
  bool setup3dMouse();
  void close3dMouse();
  bool is3dMouseOpen() const { return m_mouseOpen; }
  // Another backend (tests); the current one is closed first.
  void set3dMouseBackend(std::unique_ptr<nMouse3d::aBackend> mouse);
  // Takes the 3D mouse's pending motion events and steers the map with them.
  void poll3dMouse();

  // What the next frame takes from the windows and the data source.
  tMapOverlay::tInput frameInput() const;
  // Time is an input, for tests: the wall clock that runs the display time between updates.
  void setWallClock(tWallClock clock) { m_wallClock = std::move(clock); }
  tMapOverlay& overlay() { return m_overlay; }
  int framesDrawn() const { return m_framesDrawn; }

 private:
  void onFpsTimer(wxTimerEvent& event);
  void onFrameTimer(wxTimerEvent& event);
  void on3dMouseTimer(wxTimerEvent& event);
  void onMotion(wxMouseEvent& event);
  void onLeftDown(wxMouseEvent& event);
  void onLeftDoubleClick(wxMouseEvent& event);
  void onSize(wxSizeEvent& event);
  // The ground position under a window pixel; false before the map exists or above the horizon.
  bool pointerPosition(wxMouseEvent const& event, double& lat, double& lon);
  static tAdsbTable* table();
  static void setStatus(int field, wxString const& text);

  bool m_pickMode = false;
  std::function<void(double, double)> m_pickCallback;
  wxTimer m_fpsTimer;
  wxTimer m_frameTimer;
  wxTimer m_mouseTimer;
  int m_frameCount = 0;  // since the last FPS tick
  int m_framesDrawn = 0;
  int m_maxFps = kDefaultMaxFps;
  std::chrono::steady_clock::time_point m_lastFrame;
  tWallClock m_wallClock;
  tMapOverlay m_overlay;
  bool m_mapViewButtonsEnabled = false;

  std::unique_ptr<nMouse3d::aBackend> m_mouse;
  bool m_mouseOpen = false;
  nMouse3d::tOpenResult m_mouseFailureLogged = nMouse3d::tOpenResult::kOpened;  // none yet
};
