/*
 * Shows the aircraft rows held by tAdsbTableModel in a virtual report list. A one-shot data timer
 * polls the global plane store and hands new points to the model, then reschedules itself by
 * playback speed; a periodic redraw timer only repaints. Each model access here holds m_mutex. The
 * tTableState returned by the model's refresh, age and updateTable goes to showState, which turns
 * it into the control's item count and selection. Column clicks, row selection and mouse moves
 * feed the model's sort order, selection and highlight, and selecting a row with a position also
 * pans the Tangram map to it.
 */
#include "ui/adsb_table.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <wx/frame.h>
#include <wx/slider.h>
#include <wx/statusbr.h>
#include <wx/stopwatch.h>

#include "app_events.h"
#include "data_sources/data_source_serial.h"
#include "main_frame.h"
#include "plane_data.h"
#include "tangram/map.h"
#include "wxtangram.h"

namespace {

// Rows as wide as the device's widest values, for sizing the columns.
const char* const kSampleRecords[] = {
    "#U:AABBCC,-51.11957,-14.58287,32025,353,404,171.755,-1088,1234567,1000,567,542\r\n",
    "#A:AABBCC,FFF,1234567,1337,-51.11957,-14.58287,32025,353,404,-1088,567,542,60,FFF,32025,"
    "23,CAFE\r\n",
};
// Starting width only; adjustColumns, run at the end of construction, replaces it for every
// column.
constexpr int kInitialColumnWidthPx = 10;
// Index of the status bar field that setStatus writes; a bar with no more fields than this gets no
// text.
constexpr int kStatusFieldTable = 0;
constexpr long kUsPerMs = 1000;

// Truncates to whole milliseconds, so 1999 microseconds gives 1.
long wholeMs(const wxStopWatch& watch) {
  return static_cast<long>(watch.TimeInMicro().GetValue() / kUsPerMs);
}

// The playback speed, 1 to 10; real time while the ribbon has no slider.
int playbackSpeed() {
  // Looked up by id on every call, so a missing window, or one that is not a wxSlider, gives the
  // default of 1.
  auto* slider = wxDynamicCast(wxWindow::FindWindowById(nApp::kIdPlaybackSpeedSlider), wxSlider);
  return slider != nullptr ? slider->GetValue() : 1;
}

}  // namespace

// wxLC_VIRTUAL: the control stores no text; it asks OnGetItemText for each visible cell and knows
// only the count set with SetItemCount.
tAdsbTable::tAdsbTable(wxWindow* parent)
    : wxListCtrl(parent, nApp::kIdAdsbTable, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL, wxDefaultValidator, "listCtrl"),
      m_dataTimer(this, kIdDataTimer),
      m_redrawTimer(this, kIdRedrawTimer) {
  // A teletype font gives every digit the same width, so widths measured from the samples hold for
  // other values.
  wxFont font = GetFont();
  font.SetFamily(wxFONTFAMILY_TELETYPE);
  SetFont(font);

  // Column ids are the model's column indices, so column c here is column c in cellText.
  for (int c = 0; c < tAdsbTableModel::kColumnCount; ++c) {
    addCol(static_cast<tColId>(c), tAdsbTableModel::kColumnTitles[c]);
  }
  SetItemCount(0);
  Bind(wxEVT_TIMER, &tAdsbTable::onDataUpdateTimer, this, kIdDataTimer);
  Bind(wxEVT_TIMER, &tAdsbTable::onRedrawTimer, this, kIdRedrawTimer);
  // Bound to the table's own id, so only this control's header clicks reach onColumnClick.
  Bind(wxEVT_LIST_COL_CLICK, &tAdsbTable::onColumnClick, this, nApp::kIdAdsbTable);
  Bind(wxEVT_LIST_ITEM_SELECTED, &tAdsbTable::onItemSelected, this);
  Bind(wxEVT_MOTION, &tAdsbTable::onMouseMotion, this);

  // Must follow the column insertion, since it measures every column.
  adjustColumns();

  EnableAlternateRowColours();
  // One-shot: onDataUpdateTimer restarts it after each poll, so a slow poll only delays the next
  // one.
  m_dataTimer.StartOnce(kFirstRefreshMs);
  m_redrawTimer.Start(kRedrawPeriodMs);
}

// Both timers are stopped before the control's members go away.
tAdsbTable::~tAdsbTable() {
  m_dataTimer.Stop();
  m_redrawTimer.Stop();
}

void tAdsbTable::addCol(tColId id, const wxString& title) {
  InsertColumn(id, title, wxLIST_FORMAT_LEFT, kInitialColumnWidthPx);
}

// Loads the sample rows into the model, autosizes each column once to its contents and once to its
// header, keeps the wider of the two, then empties the model again, all under one lock.
void tAdsbTable::adjustColumns() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<tPlaneDataPoint> samples;
  const tTimePoint now = std::chrono::system_clock::now();
  for (const char* record : kSampleRecords) {
    // Each sample record is parsed into a frame stamped with the current time.
    samples.push_back(tPlaneDataPoint{now, tProtoFrame(std::string(record))});
  }
  m_model.setRows(std::move(samples));
  // updateTable sets the item count, so the control has rows to measure.
  updateTable();
  for (int c = 0; c < tAdsbTableModel::kColumnCount; ++c) {
    SetColumnWidth(c, wxLIST_AUTOSIZE);
    const int contents = GetColumnWidth(c);
    SetColumnWidth(c, wxLIST_AUTOSIZE_USEHEADER);
    const int header = GetColumnWidth(c);
    // For example, contents of 80 px and a header of 120 px give a width of 120.
    SetColumnWidth(c, std::max(contents, header));
  }
  m_model.clearRows();
  // Leaves the control with zero items and the measured widths.
  updateTable();
}

wxString tAdsbTable::OnGetItemText(long item, long column) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const auto& rows = m_model.rows();
  // The control may ask for an index the model no longer has, which gives an empty cell instead of
  // a read past the rows.
  if (item < 0 || static_cast<size_t>(item) >= rows.size()) return wxString();
  return tAdsbTableModel::cellText(rows[static_cast<size_t>(item)], column);
}

tAdsbTable::tSourceState tAdsbTable::sourceState() {
  tSourceState state;
  auto* frame = dynamic_cast<tMyFrame*>(wxGetTopLevelParent(this));
  // Outside a tMyFrame, or for any source that is not a serial device, the default state (not
  // live, no port) comes back.
  if (frame == nullptr) return state;
  // The copy keeps the source alive while it is asked.
  const std::shared_ptr<tDataSourceBase> source = frame->getDataSource();
  if (const auto* serial = dynamic_cast<const tDataSourceSerial*>(source.get())) {
    state.live = true;
    if (serial->isReconnecting()) state.reconnecting = serial->getPortName();
  }
  return state;
}

void tAdsbTable::updateData() {
  // Started before the lock, so the reported time includes any wait for it.
  wxStopWatch watch;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const tSourceState source = sourceState();
  // Only a live source passes the wall clock to the model; otherwise the model gets nullopt.
  const std::optional<tTimePoint> wallNow =
      source.live ? std::optional<tTimePoint>(std::chrono::system_clock::now()) : std::nullopt;
  const tTimePoint t = g_cPlaneDataManager.getUpdateTime();
  size_t n = 0;
  // Three cases: the store has news for t; nothing new but the source is live; or nothing new from
  // a source that is not live, which leaves both the table and the status bar untouched.
  if (m_model.needsRefresh(t)) {
    std::vector<tPlaneDataPoint> rows = g_cPlaneDataManager.getPlanesFromTime(t, false);
    // An empty result also clears the control's items before the model is refreshed.
    if (rows.empty()) DeleteAllItems();
    n = showState(m_model.refresh(std::move(rows), t, wallNow));
  } else if (wallNow) {
    // No report came, yet a silent device's aircraft grow old all the same.
    n = showState(m_model.age(*wallNow));
  } else {
    return;
  }
  // Shows the poll's duration and row count, or the port being reopened.
  setStatus(wholeMs(watch), n, source.reconnecting);
}

size_t tAdsbTable::updateTable() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return showState(m_model.updateTable());
}

size_t tAdsbTable::showState(tAdsbTableModel::tTableState const& state) {
  // The count first: the selection may have moved to a row the control does not have yet.
  SetItemCount(static_cast<long>(state.rows));
  // selectedRow is the selected aircraft's index after the model's reorder, so the highlight and
  // scroll follow the aircraft rather than the old row position.
  if (state.selectedRow >= 0) {
    SetItemState(state.selectedRow, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EnsureVisible(state.selectedRow);
  } else if (state.selectionLost) {
    // Else the highlight stays on whichever aircraft now sorts into that place.
    const long shown = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (shown >= 0) SetItemState(shown, 0, wxLIST_STATE_SELECTED);
  }
  return state.rows;
}

void tAdsbTable::sortTable() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Only reorders the model; the control shows the new order at the next redraw tick.
  m_model.sortTable();
}

void tAdsbTable::setStatus(long elapsedMs, size_t rows, std::string const& reconnecting) {
  auto* frame = wxDynamicCast(wxGetTopLevelParent(this), wxFrame);
  wxStatusBar* bar = frame != nullptr ? frame->GetStatusBar() : nullptr;
  // Does nothing when the top-level window is not a frame, has no status bar, or has too few
  // fields.
  if (bar == nullptr || bar->GetFieldsCount() <= kStatusFieldTable) return;
  // The monitor says it too, but the status bar is where a user looks; first, so a narrow
  // field still shows it.
  const wxString text =
      reconnecting.empty()
          ? wxString::Format("ADS-B Update time: %ldms, planes: %d", elapsedMs,
                             static_cast<int>(rows))
          : wxString::Format("Reconnecting to %s..., planes: %d", reconnecting,
                             static_cast<int>(rows));
  bar->SetStatusText(text, kStatusFieldTable);
}

void tAdsbTable::onDataUpdateTimer(wxTimerEvent&) {
  wxStopWatch watch;
  updateData();
  // The slider value and the poll's own duration both go to refreshDelayMs to choose the next
  // delay.
  m_dataTimer.StartOnce(static_cast<int>(
      tAdsbTableModel::refreshDelayMs(playbackSpeed(), wholeMs(watch))));
}

// Repainting makes the virtual list fetch its cells again through OnGetItemText, which shows model
// changes that set no new item count, such as a re-sort.
void tAdsbTable::onRedrawTimer(wxTimerEvent&) { Refresh(); }

void tAdsbTable::onColumnClick(wxListEvent& event) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // The clicked column goes to the model; the new order appears at the next repaint.
  m_model.clickColumn(event.GetColumn());
}

void tAdsbTable::onItemSelected(wxListEvent& event) {
  tPlaneDataPoint row;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto& rows = m_model.rows();
    const long index = event.GetIndex();
    if (index < 0 || static_cast<size_t>(index) >= rows.size()) return;
    // The row is copied under the lock and used after the lock is released.
    row = rows[static_cast<size_t>(index)];
  }
  // A row without a position gets no map move, and the event is then not skipped either.
  if (std::isnan(row.frame.pos.lat) || std::isnan(row.frame.pos.lon)) return;
  selectPlane(static_cast<tIcao>(row.frame.icao));
  // Lets other handlers of the selection event run too.
  event.Skip();
}

void tAdsbTable::onMouseMotion(wxMouseEvent& event) {
  // Skipped first so the control's own mouse handling runs whatever happens below.
  event.Skip();
  int flags = 0;
  const long item = HitTest(event.GetPosition(), flags);
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const auto& rows = m_model.rows();
  // HitTest gives -1 when the pointer is off every row.
  if (item < 0 || static_cast<size_t>(item) >= rows.size()) return;
  const tIcao icao = static_cast<tIcao>(rows[static_cast<size_t>(item)].frame.icao);
  // A negative id is left out, so hovering such a row keeps the current highlight.
  if (icao >= 0) m_model.highlightPlane(icao);
}

void tAdsbTable::selectPlane(tIcao icao) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const long row = m_model.selectPlane(icao);
  // A negative row means the aircraft has none; then neither the control nor the map moves.
  if (row < 0) return;
  SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  EnsureVisible(row);
  // The map moves to the selected aircraft.
  const nApp::tLatLon pos = m_model.rows()[static_cast<size_t>(row)].frame.pos;
  // With no map view, or with a NaN latitude or longitude, the map stays where it is.
  auto* view = dynamic_cast<wxTangram*>(wxWindow::FindWindowById(nApp::kIdMapView));
  Tangram::Map* map = view != nullptr ? view->GetMap() : nullptr;
  if (map != nullptr && !std::isnan(pos.lat) && !std::isnan(pos.lon)) {
    // Tangram takes longitude first; the move eases over kFollowEaseS seconds on a quint curve.
    map->setPositionEased(pos.lon, pos.lat, kFollowEaseS, Tangram::EaseType::quint);
  }
}

void tAdsbTable::highlightPlane(tIcao icao) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_model.highlightPlane(icao);
}

tIcao tAdsbTable::getSelectedPlane() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_model.selectedPlane();
}

tIcao tAdsbTable::getHighlightedPlane() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_model.highlightedPlane();
}
