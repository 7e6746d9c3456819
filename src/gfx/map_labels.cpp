/*
 * Keeps one pair of text-overlay labels per aircraft, keyed by address, in step with the aircraft
 * drawn each frame. update first marks every entry unused. It then creates or refreshes and places
 * the labels of the drawn aircraft and raises the emphasised pairs. Last, it removes each pair
 * still unused in one removeTexts call. clear removes them all.
 */
#include "gfx/map_labels.h"

#include <cmath>
#include <string>

#include "gfx/guarded.h"
#include "gfx/map_logic.h"

namespace {
const glm::vec4 kTextColour(0.0f, 0.0f, 0.0f, 1.0f);
const glm::vec3 kStrokeColour(0.75f, 0.75f, 0.75f);
}  // namespace

void tMapLabels::update(std::vector<const tPlaneDataPoint*> const& drawn, long highlighted,
                        long selected, aMapProjection& map) {
  // Marks are cleared first, so the sweep at the end removes exactly the aircraft absent from this
  // frame.
  for (auto& entry : m_labels) entry.second.used = false;
  // The emphasised aircraft's texts, in the order they go to the front.
  std::vector<tTextOverlay::tTextPtr> frontSelected;
  std::vector<tTextOverlay::tTextPtr> frontHighlighted;
  std::string distanceText;
  for (const tPlaneDataPoint* p : drawn) {
    const long icao = static_cast<long>(p->frame.icao);
    auto found = m_labels.find(icao);
    // Creation is guarded separately from placement. If making a text throws, found stays at end,
    // the aircraft is skipped this frame, and creation is tried again on the next frame.
    GLMAP_GUARDED([&] {
      if (found != m_labels.end()) return;
      tPlaneLabel label;
      label.icao = m_overlay.addText(glmapIcaoText(p->frame.icao), kIcaoSize, kTextColour, kStrokeColour, 0, 0);
      label.distance = m_overlay.addText("", kDistanceSize, kTextColour, kStrokeColour, 0, 0);
      found = m_labels.emplace(icao, label).first;
    });
    if (found == m_labels.end()) continue;
    GLMAP_GUARDED([&] {
      tPlaneLabel& label = found->second;
      const double km = p->frame.dst;
      const bool emphasised = icao == highlighted || icao == selected;
      const tLabelAlpha alpha = glmapLabelAlpha(emphasised, km);
      // A NaN distance keeps the previous text.
      if (glmapDistanceText(km, distanceText)) label.distance->setText(distanceText);
      // The mark is set before placement, so an aircraft off the screen keeps its hidden labels
      // instead of losing them in the sweep.
      label.used = true;

      const tLngLatAlt position = p->frame.getLatLonAlt();
      // Altitude is in feet, and a missing altitude projects the point at ground level.
      const double altM = std::isnan(position.alt) ? 0.0 : position.alt * kFeetToMetres;
      double x = 0.0;
      double y = 0.0;
      const bool inView = map.lngLatAltToScreen(position.latLon.lon, position.latLon.lat, altM, x, y);
      if (!glmapLabelPlaceable(inView, x, y)) {
        label.icao->setAlpha(0.0f);
        label.distance->setAlpha(0.0f);
        return;
      }
      label.icao->setAlpha(alpha.icao);
      label.distance->setAlpha(alpha.distance);
      const int sx = static_cast<int>(x);
      const int sy = static_cast<int>(y);
      label.icao->setPosition(sx, sy - kIcaoAbovePx);
      label.distance->setPosition(sx, sy + kDistanceBelowPx);
      // An aircraft that is both highlighted and selected is treated as highlighted.
      if (icao == highlighted) {
        frontHighlighted = {label.distance, label.icao};
      } else if (icao == selected) {
        frontSelected = {label.distance, label.icao};
      }
    });
  }
  // The selected pair is moved to the front first and the highlighted pair last, so the
  // highlighted one ends on top. Within each pair the address is moved after the distance, so it
  // covers the distance.
  for (const auto& text : frontSelected) m_overlay.moveTextToFront(text);
  for (const auto& text : frontHighlighted) m_overlay.moveTextToFront(text);

  std::vector<tTextOverlay::tTextPtr> gone;
  for (auto it = m_labels.begin(); it != m_labels.end();) {
    if (it->second.used) {
      ++it;
      continue;
    }
    gone.push_back(it->second.icao);
    gone.push_back(it->second.distance);
    it = m_labels.erase(it);
  }
  m_overlay.removeTexts(gone);
}

void tMapLabels::clear() {
  std::vector<tTextOverlay::tTextPtr> gone;
  for (const auto& entry : m_labels) {
    gone.push_back(entry.second.icao);
    gone.push_back(entry.second.distance);
  }
  m_overlay.removeTexts(gone);
  m_labels.clear();
}
