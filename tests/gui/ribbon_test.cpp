// The ribbon in the running application: its layout, its button changes requested through
// its own queued events (from any thread), and the images the buttons carry.
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/ribbon/page.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include "app_events.h"
#include "gui_harness.h"
#include "main_frame.h"
#include "ui/art_msw10.h"
#include "ui/ribbon.h"

using namespace nApp;
using nGuiTest::pumpPending;
using nGuiTest::pumpUntil;
using tIds = std::vector<int>;

namespace {

// Remembers what each button was last drawn with.
class tRecordingArt : public wxRibbonMSW10ArtProvider {
 public:
  // The ribbon calls this for each button it paints; it records the large bitmap under the label
  // and then delegates, so the button is still drawn.
  void DrawButtonBarButton(wxDC& dc, wxWindow* wnd, const wxRect& rect, wxRibbonButtonKind kind,
                           long state, const wxString& label, const wxBitmap& large,
                           const wxBitmap& small) override {
    // Only valid large bitmaps are kept; a later draw of the same label replaces the earlier
    // image.
    if (large.IsOk()) m_drawn[label] = large.ConvertToImage();
    wxRibbonMSW10ArtProvider::DrawButtonBarButton(dc, wnd, rect, kind, state, label, large, small);
  }
  // Keyed by label, because the draw call receives no button id.
  std::map<wxString, wxImage> m_drawn;
};

// Two images are equal only when both are valid, of one size, and equal in RGB and in alpha; any
// other case returns false.
bool samePixels(const wxImage& a, const wxImage& b) {
  if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize()) return false;
  // Cast to size_t before the multiplication, so the pixel count is computed without int overflow.
  const size_t n = static_cast<size_t>(a.GetWidth()) * a.GetHeight();
  // RGB data takes three bytes per pixel: a 32x32 image compares 3072 bytes.
  if (memcmp(a.GetData(), b.GetData(), n * 3) != 0) return false;
  if (a.HasAlpha() != b.HasAlpha()) return false;
  // Alpha presence must match; when both have alpha, the one-byte-per-pixel planes are compared as
  // well.
  return !a.HasAlpha() || memcmp(a.GetAlpha(), b.GetAlpha(), n) == 0;
}

wxImage resourceImage(const char* name) {
  // Loads the named bitmap from the application's XRC resources and converts it for samePixels.
  return wxXmlResource::Get()->LoadBitmap(name).ConvertToImage();
}

}  // namespace

class tRibbonTest : public tAppTest {
 protected:
  // Waits until the queued requests have been applied.
  void settle() { pumpPending(); }

  // The image a button was drawn with, after a repaint of its bar.
  wxImage drawnImage(int id, const wxString& label) {
    // A fresh recorder for each call, so labels drawn before cannot satisfy the wait below.
    auto* art = new tRecordingArt;
    ribbon()->SetArtProvider(art);  // the ribbon owns it
    wxRibbonButtonBar* bar = barHolding(id);
    // No bar holds the id: an invalid image, which samePixels treats as unequal to any image.
    if (bar == nullptr) return wxImage();
    // Refresh only schedules a repaint; pumpUntil runs the event loop until the recorder has seen
    // this label.
    bar->Refresh();
    pumpUntil([&] { return art->m_drawn.count(label) != 0; });
    // If the wait gave up, the count check returns an invalid image without inserting an empty
    // entry through operator[].
    return art->m_drawn.count(label) ? art->m_drawn[label] : wxImage();
  }
};

TEST_F(tRibbonTest, StartsWithOpenAndConnectTheOnlyEnabledButtons) {
  // ribbonBarIds lists the ids in the bar that holds the given button, in display order.
  EXPECT_EQ(ribbonBarIds(kIdBtnOpen), (tIds{kIdBtnOpen, kIdBtnStart, kIdBtnStop}));
  EXPECT_EQ(ribbonBarIds(kIdBtnConnect),
            (tIds{kIdBtnConnect, kIdBtnSettings, kIdBtnFirmware, kIdBtnLogToFile}));
  EXPECT_EQ(ribbonBarIds(kIdBtnToggleTable), (tIds{kIdBtnToggleTable, kIdBtnResetView, kIdBtnPickPosition}));
  // A std::map iterates sorted by id, not in bar order; SCOPED_TRACE names the id of any failure.
  const std::map<int, bool> expected = {
      {kIdBtnOpen, true},      {kIdBtnStart, false},    {kIdBtnStop, false},
      {kIdBtnConnect, true},   {kIdBtnSettings, false}, {kIdBtnFirmware, false},
      {kIdBtnLogToFile, false}, {kIdBtnToggleTable, true}, {kIdBtnResetView, false},
      {kIdBtnPickPosition, false}};
  for (const auto& [id, enabled] : expected) {
    SCOPED_TRACE(id);
    EXPECT_EQ(isRibbonButtonEnabled(id), enabled);
  }
  // At start the title carries no connection prefix.
  EXPECT_EQ(frame()->GetTitle(), "Travonel ver. 1.17.1");
}

TEST_F(tRibbonTest, PagesPanelsAndPlaybackControls) {
  EXPECT_EQ(ribbon()->GetId(), kIdRibbon);
  // ASSERT, because the page lookups below index up to 1.
  ASSERT_EQ(ribbon()->GetPageCount(), 2u);
  EXPECT_EQ(ribbon()->GetPage(0)->GetId(), kIdPageControl);
  EXPECT_EQ(ribbon()->GetPage(0)->GetLabel(), "Control");
  EXPECT_EQ(ribbon()->GetPage(1)->GetId(), kIdPage3dView);
  EXPECT_EQ(ribbon()->GetPage(1)->GetLabel(), "3D View");

  // dynamic_cast yields null both when no window has the id and when it has another type; the
  // ASSERT stops the test there.
  auto* speed = dynamic_cast<wxSlider*>(wxWindow::FindWindowById(kIdPlaybackSpeedSlider));
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->GetValue(), 1);
  EXPECT_EQ(speed->GetMin(), 1);
  EXPECT_EQ(speed->GetMax(), 10);
  auto* fps = dynamic_cast<wxSlider*>(wxWindow::FindWindowById(kIdMapFpsSlider));
  ASSERT_NE(fps, nullptr);
  EXPECT_EQ(fps->GetValue(), 60);
  EXPECT_EQ(fps->GetMin(), 10);
  EXPECT_EQ(fps->GetMax(), 200);
  for (int id : {kIdShowTrajectories, kIdShowMap}) {
    auto* box = dynamic_cast<wxCheckBox*>(wxWindow::FindWindowById(id));
    ASSERT_NE(box, nullptr) << id;
    EXPECT_TRUE(box->GetValue()) << id;
  }
  auto* speedLabel = dynamic_cast<wxStaticText*>(wxWindow::FindWindowById(kIdPlaybackSpeedLabel));
  ASSERT_NE(speedLabel, nullptr);
  // The label puts three spaces before the factor at speed 1.
  EXPECT_EQ(speedLabel->GetLabel(), "Playback speed:   1x");
  EXPECT_EQ(speed->GetBackgroundColour(), wxColour(245, 246, 247));
}

TEST_F(tRibbonTest, ReplacementsKeepTheirPlaceAndFollowTheQueueOrder) {
  // Each case holds the requests to queue, a button whose bar is checked, that bar's expected ids
  // in order, and the enabled state expected for some buttons.
  struct Case {
    const char* name;
    std::function<void(tRibbon*)> request;
    int barOf;
    tIds ids;
    std::map<int, bool> enabled;
  };
  // Replacement cases check that the new button takes the old one's position; multi-request cases
  // check that the requests apply in the order they were queued.
  const Case kCases[] = {
      {"Start already shows: nothing to replace", [](tRibbon* r) { r->changeStartBtn(true); },
       kIdBtnOpen, {kIdBtnOpen, kIdBtnStart, kIdBtnStop}, {{kIdBtnStart, false}}},
      {"Pause in place of Start, enabled", [](tRibbon* r) { r->changeStartBtn(false); },
       kIdBtnOpen, {kIdBtnOpen, kIdBtnPause, kIdBtnStop}, {{kIdBtnPause, true}}},
      {"an enable request for a button the bar lacks is ignored",
       [](tRibbon* r) { r->setButtonState(tRibbon::OFFLINE, kIdBtnPause, true); },
       kIdBtnOpen, {kIdBtnOpen, kIdBtnStart, kIdBtnStop}, {{kIdBtnStart, false}}},
      {"an enable request after a replacement acts on the new button",
       [](tRibbon* r) {
         r->changeStartBtn(false);
         // Queued after the replacement, so when it is handled Pause exists and is the button that
         // gets disabled.
         r->setButtonState(tRibbon::OFFLINE, kIdBtnPause, false);
       },
       kIdBtnOpen, {kIdBtnOpen, kIdBtnPause, kIdBtnStop}, {{kIdBtnPause, false}}},
      {"a bar value other than the two selects nothing",
       [](tRibbon* r) { r->setButtonState(static_cast<tRibbon::tBar>(7), kIdBtnOpen, false); },
       kIdBtnOpen, {kIdBtnOpen, kIdBtnStart, kIdBtnStop}, {{kIdBtnOpen, true}}},
      {"Disconnect in place of Connect", [](tRibbon* r) { r->changeConnectBtn(false); },
       kIdBtnSettings, {kIdBtnDisconnect, kIdBtnSettings, kIdBtnFirmware, kIdBtnLogToFile},
       {{kIdBtnDisconnect, true}}},
      {"leaving online mode puts Connect back, enabled, and disables the online buttons",
       [](tRibbon* r) {
         // Online mode first, so that leaving it has something to undo.
         r->enableOnlineBtns(true);
         r->changeConnectBtn(false);
         r->enableOnlineBtns(false);
       },
       kIdBtnSettings, {kIdBtnConnect, kIdBtnSettings, kIdBtnFirmware, kIdBtnLogToFile},
       {{kIdBtnConnect, true}, {kIdBtnSettings, false}, {kIdBtnFirmware, false}, {kIdBtnLogToFile, false}}},
      {"leaving online mode leaves Stop logging to file in place",
       [](tRibbon* r) {
         // Stop logging to file replaces Log to file; leaving online mode must not swap it back.
         r->changeLoggingToFileBtn(false);
         r->enableOnlineBtns(false);
       },
       kIdBtnSettings, {kIdBtnConnect, kIdBtnSettings, kIdBtnFirmware, kIdBtnStopLogToFile},
       {{kIdBtnStopLogToFile, true}}},
      {"playback mode enables the offline buttons and leaves online mode",
       [](tRibbon* r) {
         r->enableOnlineBtns(true);
         // Entering playback while online leaves online mode, so the online Log to file button
         // ends disabled.
         r->enablePlaybackBtns(true);
       },
       kIdBtnOpen, {kIdBtnOpen, kIdBtnStart, kIdBtnStop},
       {{kIdBtnOpen, true}, {kIdBtnStart, true}, {kIdBtnStop, true}, {kIdBtnLogToFile, false}}},
      {"a second playback request only repeats the enables",
       [](tRibbon* r) {
         r->enablePlaybackBtns(true);
         // Repeating the request adds no duplicate button: the bar still holds three.
         r->enablePlaybackBtns(true);
       },
       kIdBtnOpen, {kIdBtnOpen, kIdBtnStart, kIdBtnStop}, {{kIdBtnStart, true}}},
      {"online mode disables the playback buttons",
       [](tRibbon* r) {
         r->enablePlaybackBtns(true);
         r->changeStartBtn(false);
         // Online mode puts Start back in place of Pause and disables the playback buttons.
         r->enableOnlineBtns(true);
       },
       kIdBtnOpen, {kIdBtnOpen, kIdBtnStart, kIdBtnStop},
       {{kIdBtnOpen, true}, {kIdBtnStart, false}, {kIdBtnStop, false}, {kIdBtnLogToFile, true}}},
  };
  // Each case starts from the same state; the reset requests are queued like the others, so settle
  // runs before the case's own requests.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // back to the start state
    ribbon()->changeLoggingToFileBtn(true);
    ribbon()->enablePlaybackBtns(false);
    ribbon()->enableOnlineBtns(false);
    settle();

    c.request(ribbon());
    // Pumps the queued replace and enable events, so the checks see them applied.
    settle();
    EXPECT_EQ(ribbonBarIds(c.barOf), c.ids);
    for (const auto& [id, enabled] : c.enabled) {
      SCOPED_TRACE(id);
      EXPECT_EQ(isRibbonButtonEnabled(id), enabled);
    }
  }
}

TEST_F(tRibbonTest, AnyThreadMayAskForChanges) {
  // The ribbon pointer is captured by value; the worker only queues requests and touches no
  // window.
  std::thread worker([r = ribbon()] {
    r->changeStartBtn(false);
    r->setButtonState(tRibbon::OFFLINE, kIdBtnStop, true);
    r->changeLoggingToFileBtn(false);
  });
  // Joined first, so all three requests are queued before the main loop runs.
  worker.join();
  // Waits until the replacement has been applied; the following pumpPending handles whatever is
  // still queued, such as the Stop enable and the logging replacement.
  ASSERT_TRUE(pumpUntil([&] { return ribbonBarIds(kIdBtnOpen) == tIds{kIdBtnOpen, kIdBtnPause, kIdBtnStop}; }));
  pumpPending();
  EXPECT_TRUE(isRibbonButtonEnabled(kIdBtnStop));
  EXPECT_EQ(ribbonBarIds(kIdBtnSettings),
            (tIds{kIdBtnConnect, kIdBtnSettings, kIdBtnFirmware, kIdBtnStopLogToFile}));
}

TEST_F(tRibbonTest, LeavingOnlineModeResetsTheTitleAtOnce) {
  // A title with a port prefix, as one set while online would look.
  frame()->SetTitle("[/dev/ttyUSB0 @ 921600] Travonel ver. 1.17.1");
  ribbon()->enableOnlineBtns(false);
  // enableOnlineBtns(false) resets the title synchronously, so it has changed before any event is
  // pumped.
  EXPECT_EQ(frame()->GetTitle(), "Travonel ver. 1.17.1");  // before any event is handled
}

// Connect as first built shows the joined-plug image; its replacements show the image of the state
// they lead to.
TEST_F(tRibbonTest, ConnectCarriesThePictureOfTheStateItLeadsTo) {
  // as built: plug joined
  EXPECT_TRUE(samePixels(drawnImage(kIdBtnConnect, "Connect"), resourceImage("IMG_ONLINE_CONNECT")));
  ribbon()->changeConnectBtn(false);
  settle();
  // Disconnect in Connect's place still shows the joined-plug image.
  EXPECT_TRUE(samePixels(drawnImage(kIdBtnDisconnect, "Disconnect"), resourceImage("IMG_ONLINE_CONNECT")));
  ribbon()->enableOnlineBtns(false);
  settle();
  // once replaced: plug apart
  EXPECT_TRUE(samePixels(drawnImage(kIdBtnConnect, "Connect"), resourceImage("IMG_ONLINE_DISCONNECT")));
  ribbon()->changeStartBtn(false);
  settle();
  // Pause carries its own resource image.
  EXPECT_TRUE(samePixels(drawnImage(kIdBtnPause, "Pause"), resourceImage("IMG_OFFLINE_PAUSE")));
}

TEST_F(tRibbonTest, EventCopiesCarryEveryField) {
  // Arguments: old id, new id, position, image resource name, label and bar.
  wxMyBtnReplaceEvent replace(kIdBtnStart, kIdBtnPause, 1, "IMG_OFFLINE_PAUSE", "Pause", tRibbon::OFFLINE);
  replace.SetString("text");
  replace.SetInt(7);
  // Clone is how wxWidgets copies an event for queuing; every field has to survive it, including
  // those of the base class.
  std::unique_ptr<wxEvent> copy(replace.Clone());
  auto* r = dynamic_cast<wxMyBtnReplaceEvent*>(copy.get());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetEventType(), wxMYEVT_RIBBON_BTN_REPLACE);
  // The event carries the ribbon's id, not the button's.
  EXPECT_EQ(r->GetId(), kIdRibbon);
  EXPECT_EQ(r->m_oldId, kIdBtnStart);
  EXPECT_EQ(r->m_newId, kIdBtnPause);
  EXPECT_EQ(r->m_pos, 1);
  EXPECT_EQ(r->m_bitmap, "IMG_OFFLINE_PAUSE");
  EXPECT_EQ(r->m_label, "Pause");
  EXPECT_EQ(r->m_bar, tRibbon::OFFLINE);
  EXPECT_EQ(r->GetString(), "text");
  EXPECT_EQ(r->GetInt(), 7);

  // Arguments: button id, enable flag and bar.
  wxMyBtnEnableEvent enable(kIdBtnStop, true, tRibbon::ONLINE);
  std::unique_ptr<wxEvent> copy2(enable.Clone());
  auto* e = dynamic_cast<wxMyBtnEnableEvent*>(copy2.get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetEventType(), wxMYEVT_RIBBON_BTN_ENABLE);
  EXPECT_EQ(e->m_id, kIdBtnStop);
  EXPECT_TRUE(e->m_enable);
  EXPECT_EQ(e->m_bar, tRibbon::ONLINE);
}
