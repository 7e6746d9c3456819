// What the aircraft table shows, apart from the window that shows it: the rows of the last
// refresh in display order, the sort state, the selected and highlighted aircraft, the
// cell texts and the refresh pace. Not thread-safe: the table guards it with its own lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include <wx/string.h>

#include "plane_data.h"

class tAdsbTableModel {
 public:
  // Column indices, in display order.
  enum tColId : int {
    kIcao = 0,
    kFlags,
    kLon,
    kLat,
    kAltBaro,
    kAltGeo,
    kVelo,
    kTrack,
    kDst,
    kVrate,
    kIdent,
    kSquawk,
    kEcat,
    kNicNac,
    kFps,
    kSigs,
    kSigq,
    kColumnCount
  };

  // True when the first row sorts before the second.
  using tSortFn = bool (*)(tPlaneDataPoint const&, tPlaneDataPoint const&);
  static const tSortFn m_pSortFns[kColumnCount];
  static const char* const kColumnTitles[kColumnCount];

  // An aircraft whose newest point is older than this, against the previous refresh's
  // update time, is no longer heard.
  static constexpr std::chrono::nanoseconds kStaleAfterNs = std::chrono::seconds(5);
  static constexpr long kRefreshPeriodMs = 1000;  // at real time; divided by the speed
  static constexpr long kMinRefreshDelayMs = 1;    // a slow refresh never stops the timer

  // The text of one cell; empty for an unset field or a cell outside the table.
  static wxString cellText(tPlaneDataPoint const& row, long column);
  // How long to wait for the next refresh at `speed` (1 to 10) after one that took
  // `elapsedMs`.
  static long refreshDelayMs(int speed, long elapsedMs);

  // What a refresh left behind, for the window to show.
  struct tTableState {
    size_t rows = 0;
    long selectedRow = -1;       // the selected aircraft's row, -1 for none
    bool selectionLost = false;  // the selected aircraft has just lost its row
  };

  // The store has moved on since the last refresh.
  bool needsRefresh(tTimePoint updateTime) const { return updateTime != m_lastUpdate; }
  // Takes the store's points at `updateTime` as the new rows, sorts them, drops the stale
  // ones and remembers `updateTime`. Stale is judged against the previous update time, and
  // for a live device (`wallNow` given) also against the wall clock: its reports carry the
  // wall clock's time, and a device that falls silent moves the store's time no more.
  tTableState refresh(std::vector<tPlaneDataPoint>&& rows, tTimePoint updateTime,
                      std::optional<tTimePoint> wallNow = std::nullopt);
  // A live device's rows between two reports: drops those the wall clock has made stale.
  tTableState age(tTimePoint wallNow);
  // Sorts the rows and drops those more than kStaleAfterNs older than the last update time
  // or, for a live device, than the wall clock.
  tTableState updateTable();
  void sortTable();
  // A click on a column header: the sorting column flips its direction, another column
  // sorts in the current direction. A column outside the table is ignored.
  void clickColumn(long column);

  // The row of an aircraft, -1 for none.
  long findRow(tIcao icao) const;
  // Returns the aircraft's row, or -1 when it has none (nothing changes then).
  long selectPlane(tIcao icao);
  bool highlightPlane(tIcao icao);

  void setRows(std::vector<tPlaneDataPoint>&& rows) { m_rows = std::move(rows); }
  void clearRows() { m_rows.clear(); }
  std::vector<tPlaneDataPoint> const& rows() const { return m_rows; }
  tTimePoint lastUpdate() const { return m_lastUpdate; }
  tIcao selectedPlane() const { return m_selectedPlane; }
  tIcao highlightedPlane() const { return m_highlightedPlane; }
  int sortColumn() const { return m_sortColumn; }
  bool sortAscending() const { return m_sortAscending; }

 private:
  std::vector<tPlaneDataPoint> m_rows;
  tTimePoint m_lastUpdate{};
  std::optional<tTimePoint> m_wallNow;  // set while the rows come from a live device
  bool m_sortAscending = false;
  int m_sortColumn = kIcao;
  tIcao m_selectedPlane = kNoIcao;
  tIcao m_highlightedPlane = kNoIcao;
};
