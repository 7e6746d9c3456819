// The OpenGL canvas that hosts the vector map: it owns the GL context, creates the map on its
// first frame, loads the scene with the tile service's API key, turns the mouse into the
// map's gestures, and offers Render() for a derived view to draw over the map.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <wx/glcanvas.h>

namespace Tangram {
class Map;
}

class wxTangram : public wxGLCanvas {
 public:
  using tClock = std::function<int64_t()>;  // milliseconds since the epoch (UTC)

  static constexpr double kMaxFlingPxPerS = 2000.0;  // a flick never throws the map further
  static constexpr double kDefaultWheelFactor = 0.1;  // zoom step per wheel notch

  wxTangram(wxWindow* parent, const wxGLAttributes& attributes, int id, const wxString& name,
            const wxString& apiKey, const wxString& scenePath, const wxPoint& position = wxDefaultPosition,
            const wxSize& size = wxDefaultSize, long style = 0);
  ~wxTangram() override;

  // Updates and draws the map for one frame; true when the frame must be shown.
  virtual bool Render();
  void ShowMap(bool show) { m_showMap = show; }
  // Null until the first frame has created the map.
  Tangram::Map* GetMap() const { return m_map.get(); }
  // The paint sequence without a paint event.
  void Prerender();

  // Time is an input, for tests; the system clock by default.
  void setClock(tClock clock) { m_clock = std::move(clock); }

  void OnPaint(wxPaintEvent& event);
  void OnIdle(wxIdleEvent& event);
  void OnResize(wxSizeEvent& event);
  void OnMouseDown(wxMouseEvent& event);
  void OnMouseUp(wxMouseEvent& event);
  void OnMouseMove(wxMouseEvent& event);
  void OnMouseWheel(wxMouseEvent& event);
  void OnMouseWheelDown(wxMouseEvent& event);
  void OnClose(wxCloseEvent& event);

 protected:
  // Makes this canvas's context current, for a derived view that frees its GL objects.
  bool makeCurrent();

 private:
  void paint();
  int64_t nowMs() const;

  bool m_glLoaded = false;
  bool m_mapCreated = false;
  wxString m_apiKey;
  wxString m_scenePath;
  std::shared_ptr<wxGLContext> m_context;
  std::shared_ptr<Tangram::Map> m_map;
  std::mutex m_paintLock;
  int64_t m_lastRenderTimeMs = 0;
  bool m_showMap = true;
  double m_pixelScale = 1.0;
  int m_previousX = 0;
  int m_previousY = 0;
  int m_middleDownY = 0;
  bool m_dragging = false;
  bool m_paintingEnabled = true;
  int64_t m_lastMouseTimeMs = 0;
  double m_velocityX = 0.0;
  double m_velocityY = 0.0;
  double m_wheelFactor = kDefaultWheelFactor;
  tClock m_clock;
};
