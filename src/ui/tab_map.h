// The map tab, second page of the main frame's book: the map on the left, the aircraft table
// on the right, a sash that never widens the table, the ribbon's view commands and its
// playback-speed and map frame-rate sliders.
#pragma once

#include <wx/panel.h>

class tAdsbTable;
class wxCommandEvent;
class wxSplitterEvent;
class wxSplitterWindow;
class tGlMap;

class tTabMap : public wxPanel {
 public:
  static constexpr int kMinPaneWidthPx = 100;
  static constexpr int kFpsStep = 5;  // the map's frame-rate cap moves in steps of 5

  explicit tTabMap(wxWindow* parent);
  ~tTabMap() override;

  static constexpr float kResetEaseS = 1.0f;

  void toggleTable();
  // Turns the map back to north up and flat; position and zoom stay. Nothing before the map
  // exists (the ribbon keeps the button disabled until then).
  void resetView();
  // The next click on the ground becomes the store's override position (the receiver's place
  // for distances).
  void pickPositionStart();
  tGlMap* mapView() const { return m_map; }

  // What the sash rule makes of a proposed sash position `pos` (the map pane's width), with
  // the sash where the rule last left it at `lastSashPos`: the table may narrow freely but
  // never grows past the larger of `minTableWidth` and its current width. `width` less a
  // sash position is the table's width at that position.
  struct tSashDecision {
    bool accept;  // false: veto the move
    int moveTo;   // set the sash here, -1 for no move of our own
  };
  static tSashDecision sashRule(int width, int minTableWidth, int tableWidth, int pos,
                                int lastSashPos);

 private:
  void onSpeedSlider(wxCommandEvent& event);
  void onFpsSlider(wxCommandEvent& event);
  void onSashChanging(wxSplitterEvent& event);

  tAdsbTable* m_table = nullptr;
  tGlMap* m_map = nullptr;
  bool m_tableShown = true;
  wxSplitterWindow* m_splitter = nullptr;
};
