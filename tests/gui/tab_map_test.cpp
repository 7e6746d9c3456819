// The map tab in the running application: its panes, the table toggle, the sash rule and
// the ribbon's two sliders, with a file playing and with a device connected.
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/settings.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/simplebook.h>
#include <wx/slider.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "app_events.h"
#include "core/devsim_process.h"
#include "core/test_clock.h"
#include "data_sources/data_source_file.h"
#include "data_sources/data_source_serial.h"
#include "gl_map.h"
#include "gui_harness.h"
#include "main_frame.h"
#include "plane_data.h"
#include "trafficgen.h"
#include "ui/adsb_table.h"
#include "ui/ribbon.h"
#include "ui/tab_map.h"

using nGuiTest::pumpPending;
using nGuiTest::pumpUntil;

namespace {

constexpr int kDeviceBaud = 115200;  // the simulated device's rate in configuration mode

class tTabMapTest : public tAppTest {
 protected:
  void SetUp() override {
    tAppTest::SetUp();
    m_tab = dynamic_cast<tTabMap*>(wxWindow::FindWindowById(nApp::kIdMapTab));
    ASSERT_NE(m_tab, nullptr);
    m_splitter = dynamic_cast<wxSplitterWindow*>(m_tab->FindWindow("splitter"));
    ASSERT_NE(m_splitter, nullptr);
    // Show the tab, as the ribbon's "3D View" page does.
    auto* book = dynamic_cast<wxSimplebook*>(m_tab->GetParent());
    ASSERT_NE(book, nullptr);
    book->ChangeSelection(static_cast<size_t>(book->FindPage(m_tab)));
    ASSERT_TRUE(pumpUntil([this] { return m_tab->IsShownOnScreen() && m_splitter->GetSashPosition() > 0; }));
  }

  // Moves a ribbon slider as the user would: the control's value, then its event.
  void moveSlider(int id, int value) {
    auto* slider = dynamic_cast<wxSlider*>(wxWindow::FindWindowById(id));
    ASSERT_NE(slider, nullptr);
    slider->SetValue(value);
    wxCommandEvent event(wxEVT_SLIDER, id);
    event.SetEventObject(slider);
    event.SetInt(value);
    slider->GetEventHandler()->ProcessEvent(event);
  }
  // Drags the sash with the pointer, through the X server, by dx pixels.
  bool drag(int dx) {
    wxUIActionSimulator pointer;
    const int from = m_splitter->GetSashPosition();
    const int y = m_splitter->GetClientSize().y / 2;
    const wxPoint grip =
        m_splitter->ClientToScreen(wxPoint(from + m_splitter->GetSashSize() / 2, y));
    pointer.MouseMove(grip);
    pumpPending();
    pointer.MouseDown();
    pumpPending();
    pointer.MouseMove(grip + wxPoint(dx, 0));
    pumpPending();
    pointer.MouseUp();
    return pumpUntil([] { return !wxGetMouseState().LeftIsDown(); });
  }
  static wxString labelOf(int id) { return wxWindow::FindWindowById(id)->GetLabel(); }

  tTabMap* m_tab = nullptr;
  wxSplitterWindow* m_splitter = nullptr;
};

TEST_F(tTabMapTest, MapOnTheLeftTableOnTheRight) {
  ASSERT_TRUE(m_splitter->IsSplit());
  EXPECT_EQ(m_splitter->GetSplitMode(), wxSPLIT_VERTICAL);
  EXPECT_EQ(m_splitter->GetWindow2(), wxWindow::FindWindowById(nApp::kIdAdsbTable));
  EXPECT_EQ(m_splitter->GetMinimumPaneSize(), tTabMap::kMinPaneWidthPx);
  EXPECT_EQ(m_splitter->GetSashGravity(), 1.0);
}

TEST_F(tTabMapTest, ToggleTableTwiceBringsItBackWhereItWas) {
  m_splitter->SetSashPosition(m_splitter->GetSashPosition() - 37, true);
  pumpPending();
  const int before = m_splitter->GetSashPosition();
  ASSERT_TRUE(clickRibbonButton(nApp::kIdBtnToggleTable));
  pumpPending();
  EXPECT_FALSE(m_splitter->IsSplit());
  EXPECT_FALSE(wxWindow::FindWindowById(nApp::kIdAdsbTable)->IsShown());

  ASSERT_TRUE(clickRibbonButton(nApp::kIdBtnToggleTable));
  pumpPending();
  EXPECT_TRUE(m_splitter->IsSplit());
  EXPECT_EQ(m_splitter->GetWindow2(), wxWindow::FindWindowById(nApp::kIdAdsbTable));
  EXPECT_EQ(m_splitter->GetSashPosition(), before);
}

TEST_F(tTabMapTest, FrameRateSliderMovesInStepsOfFive) {
  struct Case {
    int moved;
    int shown;
    const char* label;
  };
  const Case kCases[] = {
      {17, 15, "Max map FPS:  15x"},
      {200, 200, "Max map FPS: 200x"},
      {10, 10, "Max map FPS:  10x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.moved);
    moveSlider(nApp::kIdMapFpsSlider, c.moved);
    EXPECT_EQ(dynamic_cast<wxSlider*>(wxWindow::FindWindowById(nApp::kIdMapFpsSlider))->GetValue(),
              c.shown);
    EXPECT_EQ(labelOf(nApp::kIdMapFpsLabel), c.label);
  }
}

// A playing file takes the new speed at its next played second.
TEST_F(tTabMapTest, SpeedSliderSetsThePaceOfAPlayingFile) {
  const std::string path = home() + "/seconds.kvl";
  {
    std::ofstream file(path, std::ios::binary);
    for (int second = 100; second < 110; ++second) file << "#T:" << second << "\r\n";
  }
  tTestClock clock;  // stands still: a played second ends when the test says so
  auto source = std::make_shared<tDataSourceFile>(wxString(path), tDataSourceFile::kMinSpeed, clock);
  frame()->setDataSource(source);
  source->setState(tDataSourceBase::kRun);
  uint64_t second = 0;
  ASSERT_TRUE(clock.awaitWait(std::chrono::milliseconds(1000), &second));  // real time

  moveSlider(nApp::kIdPlaybackSpeedSlider, 4);
  EXPECT_EQ(labelOf(nApp::kIdPlaybackSpeedLabel), "Playback speed:   4x");
  clock.advance(std::chrono::milliseconds(1000));
  ASSERT_TRUE(clock.awaitEnd(second));
  EXPECT_TRUE(clock.awaitWait(std::chrono::milliseconds(250)));  // four played seconds a second
  frame()->removeDataSource();
}

// A connected device reports in real time: the slider changes only its own label.
TEST_F(tTabMapTest, SpeedSliderLeavesAConnectedDeviceAlone) {
  const _tTrafficScenario twoAircraftTenMinutes{tTrafficFormat::kText, 2, 600};
  nTestDevsim::tDevsimProcess device({"--strict-baud", "--line-interval-ms", "5"},
                                     trafficgenStream(twoAircraftTenMinutes));
  ASSERT_TRUE(device.started());
  g_cPlaneDataManager.clear();
  auto source = std::make_shared<tDataSourceSerial>(device.link(), kDeviceBaud);
  frame()->setDataSource(source);
  ASSERT_TRUE(pumpUntil([] { return g_cPlaneDataManager.getUpdateTime() != tTimePoint{}; }));

  moveSlider(nApp::kIdPlaybackSpeedSlider, 7);
  EXPECT_EQ(labelOf(nApp::kIdPlaybackSpeedLabel), "Playback speed:   7x");
  EXPECT_EQ(frame()->getDataSource(), source);
  EXPECT_EQ(source->getState(), tDataSourceBase::kRun);
  // The device's traffic goes on arriving.
  const tTimePoint moved = g_cPlaneDataManager.getUpdateTime();
  EXPECT_TRUE(pumpUntil([&] { return g_cPlaneDataManager.getUpdateTime() > moved; }));
  frame()->removeDataSource();
}

// The application as it starts, its map tab not yet shown.
using tTabMapUnshownTest = tAppTest;

// Reset view and Pick position act on the map: until the map view has its map (its first
// frame, once the tab shows), a click on them reaches nothing; then it reaches the frame.
TEST_F(tTabMapUnshownTest, ResetViewAndPickWaitForTheMapToEnableThem) {
  std::vector<int> commands;
  auto note = [&commands](wxRibbonButtonBarEvent& event) {
    commands.push_back(event.GetId());
    event.Skip();
  };
  frame()->Bind(wxEVT_RIBBONBUTTONBAR_CLICKED, note);
  auto* tab = dynamic_cast<tTabMap*>(wxWindow::FindWindowById(nApp::kIdMapTab));
  ASSERT_NE(tab, nullptr);
  pumpPending();
  EXPECT_EQ(tab->mapView()->GetMap(), nullptr);
  for (int id : {nApp::kIdBtnResetView, nApp::kIdBtnPickPosition}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(isRibbonButtonEnabled(id));
    ASSERT_TRUE(clickRibbonButton(id));
  }
  EXPECT_TRUE(commands.empty());
  EXPECT_FALSE(tab->mapView()->isPickMode());

  auto* book = dynamic_cast<wxSimplebook*>(tab->GetParent());
  book->ChangeSelection(static_cast<size_t>(book->FindPage(tab)));
  ASSERT_TRUE(pumpUntil([&] { return tab->mapView()->GetMap() != nullptr; }));
  ASSERT_TRUE(pumpUntil([&] { return isRibbonButtonEnabled(nApp::kIdBtnResetView); }));
  for (int id : {nApp::kIdBtnResetView, nApp::kIdBtnPickPosition}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(isRibbonButtonEnabled(id));
    ASSERT_TRUE(clickRibbonButton(id));
  }
  EXPECT_EQ(commands, (std::vector<int>{nApp::kIdBtnResetView, nApp::kIdBtnPickPosition}));
  EXPECT_TRUE(tab->mapView()->isPickMode());
  EXPECT_TRUE(isRibbonButtonEnabled(nApp::kIdBtnToggleTable));
  frame()->Unbind(wxEVT_RIBBONBUTTONBAR_CLICKED, note);
}

TEST_F(tTabMapTest, FrameRateSliderSetsTheMapsCap) {
  moveSlider(nApp::kIdMapFpsSlider, 23);
  EXPECT_EQ(m_tab->mapView()->getMaxFps(), 20);
  moveSlider(nApp::kIdMapFpsSlider, 200);
  EXPECT_EQ(m_tab->mapView()->getMaxFps(), 200);
}

TEST_F(tTabMapTest, DraggingTheSashNeverWidensTheTable) {
  wxWindow* table = wxWindow::FindWindowById(nApp::kIdAdsbTable);
  // A table that needs little room, so that the tab is wide enough to widen it past that.
  table->SetMinSize(wxSize(200, -1));
  const int start = table->GetSize().x;
  ASSERT_TRUE(drag(60));  // to the right: the table narrows
  ASSERT_TRUE(pumpUntil([&] { return table->GetSize().x < start; }));
  const int narrowed = table->GetSize().x;
  EXPECT_NEAR(narrowed, start - 60, 2);

  ASSERT_TRUE(drag(-200));  // to the left: it does not grow
  pumpPending();
  EXPECT_EQ(table->GetSize().x, narrowed);
}

TEST_F(tTabMapTest, ATableNarrowerThanItNeedsCanBeDraggedBackToThat) {
  wxWindow* table = wxWindow::FindWindowById(nApp::kIdAdsbTable);
  const int start = table->GetSize().x;
  table->SetMinSize(wxSize(start + 100, -1));
  const int needed = start + 100 + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, table);
  ASSERT_TRUE(drag(-300));
  pumpPending();
  EXPECT_EQ(table->GetSize().x, needed);
}

TEST(TabMapSashRule, Table) {
  // 1000 wide in all; a table that needs 300 and is 400 wide, the sash at 600.
  struct Case {
    const char* name;
    int minTable, tableWidth, pos, lastSashPos;
    bool accept;
    int moveTo;
  };
  const Case kCases[] = {
      {"table narrower than its minimum: accepted", 300, 400, 750, 600, true, -1},
      {"exactly the minimum: accepted", 300, 400, 700, 800, true, -1},
      {"moving right narrows the table", 300, 400, 650, 600, true, 650},
      {"moving left is refused and the sash put back", 300, 400, 550, 600, false, 600},
      {"standing still is refused without a move", 300, 400, 600, 600, false, -1},
      {"a table under its minimum goes back to the minimum", 300, 200, 500, 800, false, 700},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto d = tTabMap::sashRule(1000, c.minTable, c.tableWidth, c.pos, c.lastSashPos);
    EXPECT_EQ(d.accept, c.accept);
    EXPECT_EQ(d.moveTo, c.moveTo);
  }
}

}  // namespace
