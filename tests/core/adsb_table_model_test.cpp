#include "adsb_table_model.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "proto/comma_locale.h"

namespace {

using tCol = tAdsbTableModel::tColId;

tTimePoint atMs(int64_t ms) { return tTimePoint(std::chrono::milliseconds(ms)); }

tPlaneDataPoint row(uint32_t icao, int64_t ms = 0) {
  tPlaneDataPoint p;
  p.time = atMs(ms);
  p.frame.valid = true;
  p.frame.kind = tProtoFrame::kAircraft;
  p.frame.icao = icao;
  return p;
}

tPlaneDataPoint fullRow() {
  tPlaneDataPoint p = row(0xAABBCC);
  tProtoFrame& f = p.frame;
  f.flags = 0xFFF;
  f.pos = nApp::tLatLon(-51.11957, -14.58287);
  f.altBaro = 32025;
  f.altGeo = 32100.4;
  f.velo = 404.5;  // half-way: rounds to even, as printf does
  f.track = 353.2;
  f.dst = 12.345678;
  f.vrate = -1088;
  f.ident = "DLH4AB";
  f.squawk = 7000;
  f.ecat = 23;
  f.nicNac = 0xFFF;
  f.fps = 60;
  f.sigs = 567.7;
  f.sigq = 542;
  return p;
}

std::vector<std::string> cellsOf(tPlaneDataPoint const& p) {
  std::vector<std::string> cells;
  for (int c = 0; c < tAdsbTableModel::kColumnCount; ++c) {
    cells.push_back(tAdsbTableModel::cellText(p, c).ToStdString());
  }
  return cells;
}

std::vector<uint32_t> icaosOf(tAdsbTableModel const& model) {
  std::vector<uint32_t> icaos;
  for (const auto& p : model.rows()) icaos.push_back(p.frame.icao);
  return icaos;
}

TEST(AdsbTableCells, SetAndUnsetRows) {
  struct Case {
    const char* name;
    tPlaneDataPoint point;
    std::vector<std::string> cells;
  };
  tPlaneDataPoint smallAddress = row(0xABC);
  smallAddress.frame.flags = 1;
  smallAddress.frame.squawk = 7;
  smallAddress.frame.nicNac = 0;
  smallAddress.frame.ecat = -3;
  smallAddress.frame.pos = nApp::tLatLon(0.0, -0.000004);
  tPlaneDataPoint zeroFlags = row(0x123456);
  zeroFlags.frame.flags = 0;
  const Case kCases[] = {
      {"every field set", fullRow(),
       {"AABBCC", "0FFF", "-14.58287", "-51.11957", "32025", "32100", "404", "353", "12.35",
        "-1088", "DLH4AB", "7000", "23", "FFF", "60", "568", "542"}},
      {"nothing set: empty cells but the address", row(0xAABBCC),
       {"AABBCC", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""}},
      {"short address, small values, zero NIC/NAC", smallAddress,
       {"000ABC", "0001", "-0.00000", "0.00000", "", "", "", "", "", "", "", "0007", "-3", "0", "",
        "", ""}},
      {"flags 0 shows empty", zeroFlags,
       {"123456", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cellsOf(c.point), c.cells);
  }
}

TEST(AdsbTableCells, ColumnOutsideTableIsEmpty) {
  EXPECT_TRUE(tAdsbTableModel::cellText(fullRow(), -1).empty());
  EXPECT_TRUE(tAdsbTableModel::cellText(fullRow(), tAdsbTableModel::kColumnCount).empty());
}

TEST(AdsbTableCells, DecimalPointInEveryLocale) {
  std::vector<std::string> cells;
  {
    const tCommaLocale comma(LC_ALL);
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma installed";
    cells = cellsOf(fullRow());
  }
  EXPECT_EQ(cells[tCol::kLon], "-14.58287");
  EXPECT_EQ(cells[tCol::kDst], "12.35");
}

TEST(AdsbTableSort, Comparators) {
  struct Case {
    const char* name;
    int column;
    tPlaneDataPoint a, b;
    bool aFirst;
  };
  auto with = [](uint32_t icao, auto set) {
    tPlaneDataPoint p = row(icao);
    set(p.frame);
    return p;
  };
  auto lon = [&](double v) { return with(1, [v](tProtoFrame& f) { f.pos.lon = v; f.pos.lat = -v; }); };
  auto alt = [&](double v) { return with(1, [v](tProtoFrame& f) { f.altBaro = v; }); };
  auto flags = [&](int v) { return with(1, [v](tProtoFrame& f) { f.flags = v; }); };
  auto nic = [&](int v) { return with(1, [v](tProtoFrame& f) { f.nicNac = v; }); };
  auto squawk = [&](int v) { return with(1, [v](tProtoFrame& f) { f.squawk = v; }); };
  auto ident = [&](std::string v) { return with(1, [v](tProtoFrame& f) { f.ident = v; }); };
  const Case kCases[] = {
      {"icao ascending", tCol::kIcao, row(0x000001), row(0xFFFFFF), true},
      {"icao is signed", tCol::kIcao, row(0x80000000u), row(0x000001), true},
      {"lon: smaller first", tCol::kLon, lon(-1.0), lon(2.0), true},
      {"lon compares longitudes, not latitudes", tCol::kLon, lon(2.0), lon(-1.0), false},
      {"lat compares latitudes", tCol::kLat, lon(2.0), lon(-1.0), true},
      {"NaN before a number", tCol::kAltBaro, alt(NAN), alt(-1e9), true},
      {"number not before NaN", tCol::kAltBaro, alt(-1e9), alt(NAN), false},
      {"NaN not before NaN", tCol::kAltBaro, alt(NAN), alt(NAN), false},
      {"equal not before", tCol::kAltBaro, alt(5.0), alt(5.0), false},
      {"flags unsigned", tCol::kFlags, flags(0x7FFFFFFF), flags(INT_MIN), true},
      {"unset flags after set", tCol::kFlags, flags(INT_MIN), flags(1), false},
      {"unset NIC/NAC last", tCol::kNicNac, nic(0xFFF), nic(-1), true},
      {"unset squawk first", tCol::kSquawk, squawk(INT_MIN), squawk(0), true},
      {"squawk ascending", tCol::kSquawk, squawk(1200), squawk(7000), true},
      {"ident: shorter prefix first", tCol::kIdent, ident("AB"), ident("ABC"), true},
      {"ident: bytes are unsigned", tCol::kIdent, ident("Z"), ident("\xC4"), true},
      {"ident: empty first", tCol::kIdent, ident(""), ident("A"), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tAdsbTableModel::m_pSortFns[c.column](c.a, c.b), c.aFirst);
  }
}

TEST(AdsbTableSort, EveryColumnIsIrreflexiveOnUnsetRows) {
  // std::sort needs a strict weak order: an unset field must never sort before itself.
  const tPlaneDataPoint empty = row(1);
  for (int c = 0; c < tAdsbTableModel::kColumnCount; ++c) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(tAdsbTableModel::m_pSortFns[c](empty, empty));
  }
}

TEST(AdsbTableSort, ColumnClicksAndDirection) {
  tAdsbTableModel model;
  std::vector<tPlaneDataPoint> rows;
  const double lons[] = {5.0, NAN, -3.0, 1.0};
  for (uint32_t i = 0; i < 4; ++i) {
    rows.push_back(row(0x10 + i));
    rows.back().frame.pos = nApp::tLatLon(0.0, lons[i]);
  }
  model.setRows(std::move(rows));

  model.sortTable();  // starts descending by address
  EXPECT_EQ(icaosOf(model), (std::vector<uint32_t>{0x13, 0x12, 0x11, 0x10}));
  model.clickColumn(tCol::kIcao);
  EXPECT_TRUE(model.sortAscending());
  EXPECT_EQ(icaosOf(model), (std::vector<uint32_t>{0x10, 0x11, 0x12, 0x13}));
  model.clickColumn(tCol::kIcao);
  EXPECT_FALSE(model.sortAscending());
  model.clickColumn(tCol::kIcao);

  model.clickColumn(tCol::kLon);  // another column keeps the direction: ascending
  EXPECT_TRUE(model.sortAscending());
  EXPECT_EQ(icaosOf(model), (std::vector<uint32_t>{0x11, 0x12, 0x13, 0x10}));
  model.clickColumn(tCol::kLon);
  EXPECT_EQ(icaosOf(model), (std::vector<uint32_t>{0x10, 0x13, 0x12, 0x11}));

  model.clickColumn(-1);  // beside the last header
  model.clickColumn(tAdsbTableModel::kColumnCount);
  EXPECT_EQ(model.sortColumn(), tCol::kLon);
  EXPECT_FALSE(model.sortAscending());
}

TEST(AdsbTableRefresh, HidesRowsStaleAgainstThePreviousUpdate) {
  tAdsbTableModel model;
  // First refresh after start: the previous update time is 0, nothing is too old.
  auto state = model.refresh({row(1, 0), row(2, 50000)}, atMs(60000));
  EXPECT_EQ(state.rows, 2u);
  EXPECT_EQ(model.lastUpdate(), atMs(60000));

  struct Case {
    const char* name;
    int64_t rowMs;
    bool kept;
  };
  const Case kCases[] = {
      {"more than 5 s before the previous update", 54999, false},
      {"exactly 5 s before", 55000, true},
      {"newer than the previous update", 70000, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tAdsbTableModel m = model;
    state = m.refresh({row(7, c.rowMs)}, atMs(80000));
    EXPECT_EQ(state.rows, c.kept ? 1u : 0u);
    EXPECT_EQ(m.rows().size(), state.rows);
  }
}

TEST(AdsbTableRefresh, SelectionAndHighlightFollowTheirRows) {
  tAdsbTableModel model;
  model.refresh({row(0x1, 10000), row(0x2, 10000), row(0x3, 10000)}, atMs(10000));
  EXPECT_EQ(model.selectPlane(0x1), 2);  // descending by address
  EXPECT_TRUE(model.highlightPlane(0x3));

  // 0x1 keeps its row, now in another place; 0x3 goes stale.
  auto state = model.refresh({row(0x1, 9000), row(0x3, 1000), row(0x0, 9000)}, atMs(11000));
  EXPECT_EQ(state.rows, 2u);
  EXPECT_EQ(state.selectedRow, 0);
  EXPECT_FALSE(state.selectionLost);
  EXPECT_EQ(model.selectedPlane(), 0x1);
  EXPECT_EQ(model.highlightedPlane(), -1);

  state = model.refresh({row(0x0, 12000)}, atMs(12000));
  EXPECT_EQ(state.selectedRow, -1);
  EXPECT_TRUE(state.selectionLost);
  EXPECT_EQ(model.selectedPlane(), -1);
  state = model.refresh({row(0x0, 12000)}, atMs(13000));
  EXPECT_FALSE(state.selectionLost);  // lost once, not at every refresh
}

TEST(AdsbTableRefresh, SelectAndHighlightNeedARow) {
  tAdsbTableModel model;
  // MAVLink carries 32-bit addresses: those at or above 2^31 are rows like any other.
  model.setRows({row(0x00ABCD), row(0xAABBCC), row(0xF0000001u)});
  struct Case {
    const char* name;
    tIcao icao;
    long row;
    tIcao selected;
  };
  const Case kCases[] = {
      {"address with fewer than six hex digits", 0x00ABCD, 0, 0x00ABCD},
      {"address without a row changes nothing", 0x123456, -1, 0x00ABCD},
      {"negative id changes nothing", -1, -1, 0x00ABCD},
      {"another row", 0xAABBCC, 1, 0xAABBCC},
      {"32-bit address", 0xF0000001u, 2, 0xF0000001u},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model.selectPlane(c.icao), c.row);
    EXPECT_EQ(model.selectedPlane(), c.selected);
  }
  EXPECT_TRUE(model.highlightPlane(0x00ABCD));
  EXPECT_FALSE(model.highlightPlane(-1));
  EXPECT_FALSE(model.highlightPlane(0x123456));
  EXPECT_EQ(model.highlightedPlane(), 0x00ABCD);
  EXPECT_TRUE(model.highlightPlane(0xF0000001u));
  EXPECT_EQ(model.highlightedPlane(), 0xF0000001u);
}

TEST(AdsbTableRefresh, FollowsTheStoreThroughAClear) {
  tPlaneDataManager store;
  tAdsbTableModel model;
  EXPECT_FALSE(model.needsRefresh(store.getUpdateTime()));  // empty store at start

  for (int second = 1; second <= 3; ++second) {
    for (uint32_t icao : {0x4CA123u, 0x3C6544u}) {
      tProtoFrame f = row(icao).frame;
      f.pos = nApp::tLatLon(46.0 + second * 0.01, 14.5);
      store.insertFrame(std::move(f), atMs(second * 1000));
    }
  }
  const tTimePoint t = store.getUpdateTime();
  ASSERT_TRUE(model.needsRefresh(t));
  EXPECT_EQ(model.refresh(store.getPlanesFromTime(t, false), t).rows, 2u);
  EXPECT_FALSE(model.needsRefresh(store.getUpdateTime()));

  store.clear();
  ASSERT_TRUE(model.needsRefresh(store.getUpdateTime()));
  EXPECT_EQ(model.refresh(store.getPlanesFromTime(store.getUpdateTime(), false),
                          store.getUpdateTime()).rows, 0u);
  EXPECT_FALSE(model.needsRefresh(store.getUpdateTime()));
}

// A live device dates its reports by the wall clock. When it falls silent the store's time
// stands still, yet its aircraft must leave 5 s after the last report.
TEST(AdsbTableRefresh, LiveRowsAgeByTheWallClockToo) {
  tAdsbTableModel model;
  model.refresh({row(0x1, 100000), row(0x2, 98000)}, atMs(100000), atMs(100000));
  ASSERT_EQ(model.selectPlane(0x1), 1);
  struct Case {
    const char* name;
    int64_t wallMs;
    std::vector<uint32_t> rows;
  };
  const Case kCases[] = {
      {"2 s of silence", 102000, {0x2, 0x1}},
      {"0x2 exactly 5 s old", 103000, {0x2, 0x1}},
      {"0x2 more than 5 s old", 103001, {0x1}},
      {"0x1 exactly 5 s old", 105000, {0x1}},
      {"everything more than 5 s old", 105001, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(model.needsRefresh(atMs(100000)));  // the store has not moved
    const auto state = model.age(atMs(c.wallMs));
    EXPECT_EQ(icaosOf(model), c.rows);
    EXPECT_EQ(state.rows, c.rows.size());
  }
  EXPECT_EQ(model.selectedPlane(), -1);

  // The next report does not bring back aircraft the silence made stale, though they are
  // within 5 s of the previous update time.
  model.refresh({row(0x1, 100000), row(0x3, 107000)}, atMs(107000), atMs(107000));
  EXPECT_EQ(icaosOf(model), (std::vector<uint32_t>{0x3}));
}

TEST(AdsbTableRefresh, DelayFollowsThePlaybackSpeed) {
  struct Case {
    int speed;
    long elapsedMs;
    long delayMs;
  };
  const Case kCases[] = {
      {1, 0, 1000}, {2, 0, 500},  {3, 0, 333},   {10, 0, 100}, {10, 30, 70},
      {10, 99, 1},  {10, 100, 1}, {10, 5000, 1}, {1, 998, 2},  {0, 0, 1000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.speed << "x after " << c.elapsedMs << " ms");
    EXPECT_EQ(tAdsbTableModel::refreshDelayMs(c.speed, c.elapsedMs), c.delayMs);
  }
}

}  // namespace
