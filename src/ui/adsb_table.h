// The aircraft table in the map tab's right pane: one row per aircraft heard within the last
// 5 s (of the playback clock for a played file, also of the wall clock for a device), polled
// from the aircraft store at the playback speed's pace, sortable by any column.
// It also holds the user's selected and highlighted aircraft for the map view.
// GUI thread only.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include <wx/listctrl.h>
#include <wx/timer.h>

#include "adsb_table_model.h"

class tAdsbTable : public wxListCtrl {
 public:
  using tColId = tAdsbTableModel::tColId;

  static constexpr int kIdDataTimer = 7007;
  static constexpr int kIdRedrawTimer = 7008;
  static constexpr int kRedrawPeriodMs = 500;  // sorted rows show within half a second
  static constexpr int kFirstRefreshMs = 1000;
  static constexpr float kFollowEaseS = 1.0f;  // the map's move to a selected aircraft

  explicit tAdsbTable(wxWindow* parent);
  ~tAdsbTable() override;

  wxString OnGetItemText(long item, long column) const override;

  // A negative id, or an aircraft without a row, changes nothing.
  void selectPlane(tIcao icao);
  void highlightPlane(tIcao icao);
  tIcao getSelectedPlane() const;
  tIcao getHighlightedPlane() const;

  // Refreshes the rows from the store when its update time has moved on.
  void updateData();
  // Sorts, drops the stale rows, restores the selection; returns the number of rows.
  size_t updateTable();
  void sortTable();
  void addCol(tColId id, const wxString& title);
  // Sizes every column to fit sample rows and its header.
  void adjustColumns();

 private:
  void onDataUpdateTimer(wxTimerEvent& event);
  void onRedrawTimer(wxTimerEvent& event);
  void onColumnClick(wxListEvent& event);
  void onItemSelected(wxListEvent& event);
  void onMouseMotion(wxMouseEvent& event);
  // What the table needs to know of the frame's current source.
  struct tSourceState {
    bool live = false;          // a device: its rows also age by the wall clock
    std::string reconnecting;   // the port being reopened, empty when none is
  };
  tSourceState sourceState();
  // Shows what the model's refresh left behind.
  size_t showState(tAdsbTableModel::tTableState const& state);
  void setStatus(long elapsedMs, size_t rows, std::string const& reconnecting);

  tAdsbTableModel m_model;
  wxTimer m_dataTimer;
  wxTimer m_redrawTimer;
  // Recursive: the control raises its selection event synchronously while a refresh that
  // restores the selection holds the lock, and the event's handler locks again.
  mutable std::recursive_mutex m_mutex;
};
