// The aircraft table in the running application: filled by a played traffic log, refreshed
// only when the store moves on, sorted by header clicks, keeping its selection.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/simplebook.h>
#include <wx/statusbr.h>
#include <wx/uiaction.h>

#include "../core/devsim_process.h"
#include "app_events.h"
#include "data_sources/data_source_file.h"
#include "data_sources/data_source_serial.h"
#include "gui_harness.h"
#include "main_frame.h"
#include "plane_data.h"
#include "trafficgen.h"
#include "ui/adsb_table.h"

using nGuiTest::pumpUntil;
using tCol = tAdsbTableModel::tColId;

namespace {

tTimePoint atS(int64_t s) { return tTimePoint(std::chrono::seconds(s)); }

// An aircraft report as a decoder leaves it.
void hear(uint32_t icao, const char* ident, double lat, double lon, int64_t second) {
  tProtoFrame f;
  f.valid = true;
  f.kind = tProtoFrame::kAircraft;
  f.icao = icao;
  f.ident = ident;
  f.pos = nApp::tLatLon(lat, lon);
  g_cPlaneDataManager.insertFrame(std::move(f), atS(second));
}

class tAdsbTableTest : public tAppTest {
 protected:
  void SetUp() override {
    g_cPlaneDataManager.clear();
    tAppTest::SetUp();
    m_table = dynamic_cast<tAdsbTable*>(wxWindow::FindWindowById(nApp::kIdAdsbTable));
    ASSERT_NE(m_table, nullptr);
    // Show the map tab, as the ribbon's "3D View" page does.
    wxWindow* tab = wxWindow::FindWindowById(nApp::kIdMapTab);
    auto* book = dynamic_cast<wxSimplebook*>(tab->GetParent());
    ASSERT_NE(book, nullptr);
    book->ChangeSelection(static_cast<size_t>(book->FindPage(tab)));
    ASSERT_TRUE(pumpUntil([this] { return m_table->IsShownOnScreen() && m_table->GetSize().x > 0; }));
  }
  void TearDown() override {
    tAppTest::TearDown();
    g_cPlaneDataManager.clear();
  }

  wxString status() const { return frame()->GetStatusBar()->GetStatusText(0); }
  std::vector<std::string> column(int col) const {
    std::vector<std::string> texts;
    for (long row = 0; row < m_table->GetItemCount(); ++row) {
      texts.push_back(m_table->GetItemText(row, col).ToStdString());
    }
    return texts;
  }
  // A click on a column header, as the control reports it.
  void clickHeader(int col) {
    wxListEvent event(wxEVT_LIST_COL_CLICK, m_table->GetId());
    event.SetEventObject(m_table);
    event.SetColumn(col);
    m_table->GetEventHandler()->ProcessEvent(event);
  }
  long shownSelection() const {
    return m_table->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  }

  tAdsbTable* m_table = nullptr;
};

TEST_F(tAdsbTableTest, FillsFromAPlayedLog) {
  _tTrafficScenario scenario;
  scenario.format = tTrafficFormat::kText;
  scenario.aircraft = 8;
  scenario.seconds = 600;  // far longer than the test needs: the store is cleared at the end
  std::map<uint32_t, std::string> idents;
  for (const auto& unit : trafficgenUnits(scenario)) {
    if (unit.kind == _tTrafficUnit::kAircraft) idents[unit.icao] = unit.ident;
  }
  ASSERT_EQ(idents.size(), scenario.aircraft);
  const std::string path = home() + "/traffic.kvl";
  std::ofstream(path, std::ios::binary) << trafficgenLog(scenario);

  auto source = std::make_shared<tDataSourceFile>(path, tDataSourceFile::kMaxSpeed);
  frame()->setDataSource(source);
  source->setState(tDataSourceBase::kRun);
  ASSERT_TRUE(pumpUntil([this] { return m_table->GetItemCount() == 8; }));

  EXPECT_TRUE(std::regex_match(status().ToStdString(),
                               std::regex("ADS-B Update time: [0-9]+ms, planes: 8")))
      << status();
  const std::vector<std::string> icaos = column(tCol::kIcao);
  const std::vector<std::string> names = column(tCol::kIdent);
  const std::vector<std::string> lats = column(tCol::kLat);
  const std::vector<std::string> lons = column(tCol::kLon);
  for (size_t row = 0; row < icaos.size(); ++row) {
    SCOPED_TRACE(icaos[row]);
    ASSERT_TRUE(std::regex_match(icaos[row], std::regex("[0-9A-F]{6}")));
    const auto expected = idents.find(std::strtoul(icaos[row].c_str(), nullptr, 16));
    ASSERT_NE(expected, idents.end());
    EXPECT_EQ(names[row], expected->second);
    ASSERT_TRUE(std::regex_match(lats[row], std::regex("-?[0-9]+\\.[0-9]{5}")));
    EXPECT_NEAR(std::strtod(lats[row].c_str(), nullptr), scenario.receiverLat, 2.0);
    EXPECT_NEAR(std::strtod(lons[row].c_str(), nullptr), scenario.receiverLon, 3.0);
    if (row > 0) {
      EXPECT_GT(icaos[row - 1], icaos[row]) << "starts descending by address";
    }
  }
  frame()->removeDataSource();
}

// A device that falls silent moves the store's time no more: its aircraft still leave the
// table 5 s after its last report, and while its port is lost the status bar says so.
TEST_F(tAdsbTableTest, AircraftOfASilentDeviceLeaveAndALostPortShows) {
  _tTrafficScenario scenario;
  scenario.format = tTrafficFormat::kText;
  scenario.aircraft = 3;
  scenario.seconds = 600;
  const std::string stream = home() + "/device.stream";
  std::ofstream(stream, std::ios::binary) << trafficgenStream(scenario);
  nTestDevsim::tDevsimProcess device(
      {"--strict-baud", "--traffic", stream, "--line-interval-ms", "5"});
  ASSERT_TRUE(device.started());
  frame()->setDataSource(std::make_shared<tDataSourceSerial>(device.link(), 115200));
  ASSERT_TRUE(pumpUntil([this] { return m_table->GetItemCount() == 3; }));

  ASSERT_EQ(device.command("silence on"), "ok");
  ASSERT_TRUE(pumpUntil([this] { return m_table->GetItemCount() == 0; }));
  EXPECT_TRUE(std::regex_match(status().ToStdString(),
                               std::regex("ADS-B Update time: [0-9]+ms, planes: 0")))
      << status();

  ASSERT_EQ(device.command("unplug"), "ok");
  const std::string lost = "Reconnecting to " + device.link() + "..., planes: 0";
  ASSERT_TRUE(pumpUntil([&] { return status() == lost; })) << status();
  ASSERT_EQ(device.command("replug"), "ok");
  ASSERT_EQ(device.command("silence off"), "ok");
  ASSERT_TRUE(pumpUntil([this] { return m_table->GetItemCount() == 3; }));
  EXPECT_EQ(status().ToStdString().find("Reconnecting"), std::string::npos) << status();
  frame()->removeDataSource();
}

TEST_F(tAdsbTableTest, RefreshesOnlyWhenTheStoreMovesOn) {
  m_table->updateData();  // empty store at start: nothing to refresh
  EXPECT_EQ(status(), "");
  EXPECT_EQ(m_table->GetItemCount(), 0);

  for (int64_t s = 1; s <= 3; ++s) {
    hear(0x4CA123, "KST1", 46.0, 14.5, s);
    hear(0x3C6544, "KST2", 46.1, 14.6, s);
  }
  m_table->updateData();
  EXPECT_EQ(m_table->GetItemCount(), 2);
  EXPECT_TRUE(status().EndsWith("planes: 2")) << status();

  g_cPlaneDataManager.clear();
  m_table->updateData();
  EXPECT_EQ(m_table->GetItemCount(), 0);
  EXPECT_TRUE(status().EndsWith("planes: 0")) << status();

  frame()->SetStatusText("marker", 0);
  m_table->updateData();  // still empty: no refresh, the text stays
  EXPECT_EQ(status(), "marker");
}

TEST_F(tAdsbTableTest, DataTimerRefreshesByItself) {
  for (int64_t s = 1; s <= 3; ++s) hear(0xABC, "SHORT", 46.0, 14.5, s);
  ASSERT_TRUE(pumpUntil([this] { return m_table->GetItemCount() == 1; }));
  EXPECT_EQ(m_table->GetItemText(0, tCol::kIcao), "000ABC");
  EXPECT_EQ(m_table->GetItemText(0, tCol::kAltBaro), "");
}

TEST_F(tAdsbTableTest, HeaderClicksSort) {
  const char* const kIdents[] = {"BRAVO", "ALPHA", "CHARLIE"};
  for (int64_t s = 1; s <= 2; ++s) {
    for (uint32_t i = 0; i < 3; ++i) hear(0x100 + i, kIdents[i], 46.0, 14.0 + i, s);
  }
  m_table->updateData();
  EXPECT_EQ(column(tCol::kIdent), (std::vector<std::string>{"CHARLIE", "ALPHA", "BRAVO"}));

  clickHeader(tCol::kIdent);  // keeps the starting direction: descending
  EXPECT_EQ(column(tCol::kIdent), (std::vector<std::string>{"CHARLIE", "BRAVO", "ALPHA"}));
  clickHeader(tCol::kIdent);
  EXPECT_EQ(column(tCol::kIdent), (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE"}));
  clickHeader(-1);  // beside the last header: nothing changes
  EXPECT_EQ(column(tCol::kIdent), (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE"}));
}

TEST_F(tAdsbTableTest, SelectionFollowsItsAircraftUntilItGoesStale) {
  for (int64_t s = 1; s <= 3; ++s) hear(0x0000A1, "A", 46.0, 14.0, s);
  m_table->updateData();
  m_table->selectPlane(0xA1);
  EXPECT_EQ(shownSelection(), 0);

  for (int64_t s = 4; s <= 5; ++s) {
    hear(0x0000A1, "A", 46.0, 14.0, s);
    hear(0x0000B2, "B", 46.1, 14.1, s);
  }
  m_table->updateData();  // A1 moves to a row that the control did not have before
  EXPECT_EQ(m_table->getSelectedPlane(), 0xA1);
  EXPECT_EQ(shownSelection(), 1);  // descending by address
  m_table->selectPlane(0x123456);  // no row: nothing changes
  m_table->selectPlane(-1);
  EXPECT_EQ(m_table->getSelectedPlane(), 0xA1);

  clickHeader(tCol::kIcao);  // ascending: A1 moves to the top at the next refresh
  for (int64_t s = 6; s <= 14; ++s) hear(0x0000B2, "B", 46.1, 14.1, s);
  m_table->updateData();
  EXPECT_EQ(m_table->GetItemCount(), 2);  // judged against the previous update: still heard
  EXPECT_EQ(shownSelection(), 0);
  EXPECT_EQ(m_table->getSelectedPlane(), 0xA1);

  hear(0x0000B2, "B", 46.1, 14.1, 15);
  m_table->updateData();
  EXPECT_EQ(m_table->GetItemCount(), 1);
  EXPECT_EQ(m_table->getSelectedPlane(), -1);
  EXPECT_EQ(shownSelection(), -1) << "no other aircraft shows as selected";
}

TEST_F(tAdsbTableTest, ClickingARowSelectsItsAircraftWhenItHasAPosition) {
  for (int64_t s = 1; s <= 2; ++s) {
    hear(0x0000A1, "A", 46.0, 14.0, s);
    hear(0x0000B2, "B", NAN, NAN, s);
  }
  m_table->updateData();
  nGuiTest::pumpPending();
  wxUIActionSimulator pointer;
  auto click = [&](long row) {
    wxRect rect;
    if (!m_table->GetItemRect(row, rect)) return false;
    pointer.MouseMove(m_table->ClientToScreen(wxPoint(rect.x + 5, rect.y + rect.height / 2)));
    nGuiTest::pumpPending();
    pointer.MouseClick();
    return pumpUntil([&] { return shownSelection() == row; });
  };
  ASSERT_TRUE(click(0));  // B2, without a position
  EXPECT_EQ(m_table->getSelectedPlane(), -1);
  ASSERT_TRUE(click(1));
  EXPECT_EQ(m_table->getSelectedPlane(), 0xA1);

  // A selection event for a row the table no longer has.
  wxListEvent event(wxEVT_LIST_ITEM_SELECTED, m_table->GetId());
  event.SetEventObject(m_table);
  event.SetIndex(5);
  m_table->GetEventHandler()->ProcessEvent(event);
  EXPECT_EQ(m_table->getSelectedPlane(), 0xA1);
}

TEST_F(tAdsbTableTest, HoveringARowHighlightsItsAircraft) {
  for (int64_t s = 1; s <= 2; ++s) {
    hear(0x0000A1, "A", 46.0, 14.0, s);
    hear(0x0000B2, "B", 46.1, 14.1, s);
  }
  m_table->updateData();
  nGuiTest::pumpPending();
  // The pointer's own motion events, through the X server.
  wxPoint lastMotion(-1, -1);
  m_table->Bind(wxEVT_MOTION, [&lastMotion](wxMouseEvent& event) {
    lastMotion = event.GetPosition();
    event.Skip();
  });
  wxUIActionSimulator pointer;
  auto moveTo = [&](wxPoint inTable) {
    lastMotion = wxPoint(-1, -1);
    pointer.MouseMove(m_table->ClientToScreen(inTable));
    return pumpUntil([&] { return lastMotion != wxPoint(-1, -1); });
  };
  wxRect rect;
  ASSERT_TRUE(m_table->GetItemRect(1, rect));
  ASSERT_TRUE(moveTo(wxPoint(rect.x + 5, rect.y + rect.height / 2)));
  EXPECT_EQ(m_table->getHighlightedPlane(), 0xA1);  // descending by address: A1 second

  ASSERT_TRUE(moveTo(wxPoint(rect.x + 5, rect.GetBottom() + 3 * rect.height)));
  EXPECT_EQ(m_table->getHighlightedPlane(), 0xA1) << "below the rows the highlight stays";
  m_table->highlightPlane(-1);
  m_table->highlightPlane(0x123456);
  EXPECT_EQ(m_table->getHighlightedPlane(), 0xA1);
}

}  // namespace
