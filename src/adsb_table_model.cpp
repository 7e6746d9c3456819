#include "adsb_table_model.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <wx/strconv.h>

namespace {

constexpr size_t kCellChars = 64;  // the widest cell, a fixed-point double near DBL_MAX, fits
constexpr int kLatLonDecimals = 5;
constexpr int kDistanceDecimals = 2;
constexpr int kWholeUnits = 0;

// Fixed-point text with a dot in every locale: the table reads the same everywhere.
wxString realText(double value, int decimals) {
  if (std::isnan(value)) return wxString();
  char buffer[kCellChars];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return wxString();
  return wxString::FromAscii(buffer, static_cast<size_t>(result.ptr - buffer));
}

wxString intText(const char* format, unsigned value) {
  char buffer[kCellChars];
  const int n = std::snprintf(buffer, sizeof buffer, format, value);
  return n > 0 ? wxString::FromAscii(buffer, static_cast<size_t>(n)) : wxString();
}

wxString signedText(const char* format, int value) {
  if (value == INT_MIN) return wxString();
  char buffer[kCellChars];
  const int n = std::snprintf(buffer, sizeof buffer, format, value);
  return n > 0 ? wxString::FromAscii(buffer, static_cast<size_t>(n)) : wxString();
}

// NaN sorts as the smallest value, so rows without the value gather at one end.
bool lessNanFirst(double a, double b) {
  if (std::isnan(b)) return false;
  if (std::isnan(a)) return true;
  return a < b;
}

template <double tProtoFrame::*kField>
bool lessReal(tPlaneDataPoint const& a, tPlaneDataPoint const& b) {
  return lessNanFirst(a.frame.*kField, b.frame.*kField);
}

bool lessLon(tPlaneDataPoint const& a, tPlaneDataPoint const& b) {
  return lessNanFirst(a.frame.pos.lon, b.frame.pos.lon);
}

bool lessLat(tPlaneDataPoint const& a, tPlaneDataPoint const& b) {
  return lessNanFirst(a.frame.pos.lat, b.frame.pos.lat);
}

bool lessIcao(tPlaneDataPoint const& a, tPlaneDataPoint const& b) {
  return static_cast<int32_t>(a.frame.icao) < static_cast<int32_t>(b.frame.icao);
}

// Unsigned: the unset values (-1, INT_MIN) sort after every set one.
template <int tProtoFrame::*kField>
bool lessUnsigned(tPlaneDataPoint const& a, tPlaneDataPoint const& b) {
  return static_cast<uint32_t>(a.frame.*kField) < static_cast<uint32_t>(b.frame.*kField);
}

template <int tProtoFrame::*kField>
bool lessSigned(tPlaneDataPoint const& a, tPlaneDataPoint const& b) {
  return a.frame.*kField < b.frame.*kField;
}

// Byte-wise: std::string compares its characters as unsigned char.
bool lessIdent(tPlaneDataPoint const& a, tPlaneDataPoint const& b) {
  return a.frame.ident < b.frame.ident;
}

}  // namespace

const tAdsbTableModel::tSortFn tAdsbTableModel::m_pSortFns[kColumnCount] = {
    lessIcao,
    lessUnsigned<&tProtoFrame::flags>,
    lessLon,
    lessLat,
    lessReal<&tProtoFrame::altBaro>,
    lessReal<&tProtoFrame::altGeo>,
    lessReal<&tProtoFrame::velo>,
    lessReal<&tProtoFrame::track>,
    lessReal<&tProtoFrame::dst>,
    lessReal<&tProtoFrame::vrate>,
    lessIdent,
    lessSigned<&tProtoFrame::squawk>,
    lessSigned<&tProtoFrame::ecat>,
    lessUnsigned<&tProtoFrame::nicNac>,
    lessReal<&tProtoFrame::fps>,
    lessReal<&tProtoFrame::sigs>,
    lessReal<&tProtoFrame::sigq>,
};

const char* const tAdsbTableModel::kColumnTitles[kColumnCount] = {
    "ICAO", "Flags", "Lon",   "Lat",  "AltBaro", "AltGeo",  "Velo", "Track", "Dst",
    "VRate", "Ident", "Squawk", "ECAT", "NIC/NAC", "FPS", "SIGS", "SIGQ",
};

wxString tAdsbTableModel::cellText(tPlaneDataPoint const& row, long column) {
  const tProtoFrame& f = row.frame;
  switch (column) {
    case kIcao: return intText("%06X", f.icao);
    case kFlags:
      return f.flags == 0 || f.flags == INT_MIN ? wxString()
                                                 : intText("%04X", static_cast<unsigned>(f.flags));
    case kLon: return realText(f.pos.lon, kLatLonDecimals);
    case kLat: return realText(f.pos.lat, kLatLonDecimals);
    case kAltBaro: return realText(f.altBaro, kWholeUnits);
    case kAltGeo: return realText(f.altGeo, kWholeUnits);
    case kVelo: return realText(f.velo, kWholeUnits);
    case kTrack: return realText(f.track, kWholeUnits);
    case kDst: return realText(f.dst, kDistanceDecimals);
    case kVrate: return realText(f.vrate, kWholeUnits);
    // The device sends callsigns in the local 8-bit code page.
    case kIdent: return wxString(f.ident.data(), wxConvLibc, f.ident.size());
    case kSquawk: return signedText("%04d", f.squawk);
    case kEcat: return signedText("%d", f.ecat);
    case kNicNac: return f.nicNac == -1 ? wxString() : intText("%X", static_cast<unsigned>(f.nicNac));
    case kFps: return realText(f.fps, kWholeUnits);
    case kSigs: return realText(f.sigs, kWholeUnits);
    case kSigq: return realText(f.sigq, kWholeUnits);
    default: return wxString();
  }
}

long tAdsbTableModel::refreshDelayMs(int speed, long elapsedMs) {
  // A missing or broken speed control must not divide by zero: play as real time.
  const long divisor = speed < 1 ? 1 : speed;
  return std::max(kMinRefreshDelayMs, kRefreshPeriodMs / divisor - elapsedMs);
}

tAdsbTableModel::tTableState tAdsbTableModel::refresh(std::vector<tPlaneDataPoint>&& rows,
                                                      tTimePoint updateTime,
                                                      std::optional<tTimePoint> wallNow) {
  m_rows = std::move(rows);
  m_wallNow = wallNow;
  const tTableState state = updateTable();
  m_lastUpdate = updateTime;
  return state;
}

tAdsbTableModel::tTableState tAdsbTableModel::age(tTimePoint wallNow) {
  m_wallNow = wallNow;
  return updateTable();
}

tAdsbTableModel::tTableState tAdsbTableModel::updateTable() {
  sortTable();
  const tTimePoint reference = m_wallNow ? std::max(m_lastUpdate, *m_wallNow) : m_lastUpdate;
  const tTimePoint oldest = reference - kStaleAfterNs;
  m_rows.erase(std::remove_if(m_rows.begin(), m_rows.end(),
                              [oldest](tPlaneDataPoint const& row) { return row.time < oldest; }),
               m_rows.end());
  tTableState state;
  state.rows = m_rows.size();
  bool highlightFound = false;
  for (size_t i = 0; i < m_rows.size(); ++i) {
    const int icao = static_cast<tIcao>(m_rows[i].frame.icao);
    if (icao == m_selectedPlane) state.selectedRow = static_cast<long>(i);
    if (icao == m_highlightedPlane) highlightFound = true;
  }
  if (state.selectedRow < 0) {
    state.selectionLost = m_selectedPlane != -1;
    m_selectedPlane = -1;
  }
  if (!highlightFound) m_highlightedPlane = -1;
  return state;
}

void tAdsbTableModel::sortTable() {
  const tSortFn less = m_pSortFns[m_sortColumn];
  if (m_sortAscending) {
    std::sort(m_rows.begin(), m_rows.end(), less);
  } else {
    std::sort(m_rows.rbegin(), m_rows.rend(), less);
  }
}

void tAdsbTableModel::clickColumn(long column) {
  // A click beside the last header reports no column.
  if (column < 0 || column >= kColumnCount) return;
  if (column == m_sortColumn) m_sortAscending = !m_sortAscending;
  m_sortColumn = static_cast<int>(column);
  sortTable();
}

long tAdsbTableModel::findRow(tIcao icao) const {
  for (size_t i = 0; i < m_rows.size(); ++i) {
    if (static_cast<tIcao>(m_rows[i].frame.icao) == icao) return static_cast<long>(i);
  }
  return -1;
}

long tAdsbTableModel::selectPlane(tIcao icao) {
  if (icao < 0) return -1;
  const long row = findRow(icao);
  if (row >= 0) m_selectedPlane = icao;
  return row;
}

bool tAdsbTableModel::highlightPlane(tIcao icao) {
  if (icao < 0 || findRow(icao) < 0) return false;
  m_highlightedPlane = icao;
  return true;
}
