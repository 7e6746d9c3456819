// The two labels of every drawn aircraft (its address, and its distance from the receiver)
// in the text overlay: made when an aircraft first shows, updated and placed every frame,
// the highlighted and selected aircraft's on top, removed when it is no longer drawn.
#pragma once

#include <map>
#include <vector>

#include "gfx/map_projection.h"
#include "gfx/text_overlay.h"
#include "plane_data.h"

class tMapLabels {
 public:
  static constexpr float kIcaoSize = 14.0f;
  static constexpr float kDistanceSize = 10.0f;
  static constexpr int kIcaoAbovePx = 10;     // the address stands above the aircraft
  static constexpr int kDistanceBelowPx = 25; // the distance below it

  struct tPlaneLabel {
    tTextOverlay::tTextPtr icao;
    tTextOverlay::tTextPtr distance;
    bool used = false;  // the aircraft was labelled in this frame
  };

  explicit tMapLabels(tTextOverlay& overlay) : m_overlay(overlay) {}
  ~tMapLabels() { clear(); }
  tMapLabels(tMapLabels const&) = delete;
  tMapLabels& operator=(tMapLabels const&) = delete;

  // One frame: labels for the drawn aircraft, placed by the map. An aircraft whose point is
  // off the screen or behind the camera keeps its label, hidden, for this frame.
  void update(std::vector<const tPlaneDataPoint*> const& drawn, long highlighted, long selected,
              aMapProjection& map);
  void clear();
  std::map<long, tPlaneLabel> const& labels() const { return m_labels; }

 private:
  tTextOverlay& m_overlay;
  std::map<long, tPlaneLabel> m_labels;
};
