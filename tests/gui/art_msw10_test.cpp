// The flat ribbon art: its colours, its label shortening and what it puts on screen.
#include <functional>

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include "gui_harness.h"
#include "ui/art_msw10.h"

namespace {

constexpr int kCanvas = 120;

// Draws into a fresh canvas filled with `background` and hands back its pixels.
wxImage paint(const wxColour& background, const std::function<void(wxDC&)>& draw) {
  wxBitmap bitmap(kCanvas, kCanvas, 24);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(background));
    dc.Clear();
    draw(dc);
  }
  return bitmap.ConvertToImage();
}

// A picture for a button; the toolkit draws one without pixels as it pleases.
wxBitmap filled(int size, const wxColour& colour) {
  wxBitmap bitmap(size, size, 24);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(wxBrush(colour));
  dc.Clear();
  return bitmap;
}

wxColour at(const wxImage& image, int x, int y) {
  return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

// The darkest pixel of a region: the core of a glyph drawn there.
wxColour darkest(const wxImage& image, const wxRect& region) {
  wxColour best(255, 255, 255);
  for (int y = region.y; y < region.GetBottom(); ++y) {
    for (int x = region.x; x < region.GetRight(); ++x) {
      const wxColour c = at(image, x, y);
      if (c.Red() + c.Green() + c.Blue() < best.Red() + best.Green() + best.Blue()) best = c;
    }
  }
  return best;
}

}  // namespace

using tArtTest = tAppTest;  // the toolkit must be up for fonts and device contexts

TEST_F(tArtTest, AnswersItsSixColoursAndPassesTheRestOn) {
  wxRibbonMSW10ArtProvider art;
  wxRibbonMSWArtProvider base;
  struct Case { int id; wxColour colour; };
  const Case kCases[] = {
      {wxRIBBON_ART_BUTTON_BAR_LABEL_COLOUR, wxColour(0x3C, 0x3C, 0x3C)},
      {wxRIBBON_ART_BUTTON_BAR_HOVER_BORDER_COLOUR, wxColour(0xAA, 0xD3, 0xFE)},
      {wxRIBBON_ART_BUTTON_BAR_HOVER_BACKGROUND_COLOUR, wxColour(0xE8, 0xEF, 0xF7)},
      {wxRIBBON_ART_BUTTON_BAR_ACTIVE_BORDER_COLOUR, wxColour(0x65, 0xA6, 0xE7)},
      {wxRIBBON_ART_BUTTON_BAR_ACTIVE_BACKGROUND_COLOUR, wxColour(0xCF, 0xE6, 0xFE)},
      {wxRIBBON_ART_BUTTON_BAR_LABEL_DISABLED_COLOUR, wxColour(0x8D, 0x8D, 0x8D)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(art.GetColour(c.id), c.colour);
  }
  for (int id : {wxRIBBON_ART_TAB_LABEL_COLOUR, wxRIBBON_ART_PAGE_BORDER_COLOUR,
                 wxRIBBON_ART_BUTTON_BAR_HOVER_BACKGROUND_TOP_COLOUR, wxRIBBON_ART_PANEL_LABEL_COLOUR}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(art.GetColour(id), base.GetColour(id));
  }
}

TEST_F(tArtTest, PanelLabelsThatDoNotFitAreShortened) {
  const auto tenPerChar = [](const wxString& s) { return static_cast<int>(s.length()) * 10; };
  struct Case { const char* label; int available; const char* shown; bool clip; };
  const Case kCases[] = {
      {"Playback options", 200, "Playback options", false},
      {"Playback options", 160, "Playback options", false},  // exactly fits
      {"Playback options", 159, "Playback opt...", false},
      {"Playback options", 100, "Playbac...", false},
      {"Playback options", 60, "Pla...", false},
      {"Playback options", 59, "Playback options", true},  // even "Pla..." is too wide
      {"View", 30, "View", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.label << " in " << c.available);
    bool clip = false;
    EXPECT_EQ(wxRibbonMSW10ArtProvider::fitPanelLabel(c.label, c.available, tenPerChar, &clip), c.shown);
    EXPECT_EQ(clip, c.clip);
  }
}

TEST_F(tArtTest, ButtonLabelsAreGreyWhenDisabledAndDarkOtherwise) {
  wxRibbonMSW10ArtProvider art;
  const wxColour background(0xF5, 0xF6, 0xF7);
  const wxBitmap picture = filled(32, background);
  struct Case { const char* name; long state; wxColour label; };
  const Case kCases[] = {
      {"enabled", wxRIBBON_BUTTONBAR_BUTTON_LARGE, wxColour(0x3C, 0x3C, 0x3C)},
      {"disabled", wxRIBBON_BUTTONBAR_BUTTON_LARGE | wxRIBBON_BUTTONBAR_BUTTON_DISABLED,
       wxColour(0x8D, 0x8D, 0x8D)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const wxRect button(0, 0, kCanvas, kCanvas);
    const wxImage image = paint(background, [&](wxDC& dc) {
      art.DrawButtonBarButton(dc, nullptr, button, wxRIBBON_BUTTON_NORMAL, c.state, "WMW", picture,
                              wxNullBitmap);
    });
    // the label sits below the picture
    const wxColour ink = darkest(image, wxRect(0, 40, kCanvas, kCanvas - 40));
    EXPECT_NEAR(ink.Red(), c.label.Red(), 6);
    EXPECT_NEAR(ink.Green(), c.label.Green(), 6);
    EXPECT_NEAR(ink.Blue(), c.label.Blue(), 6);
  }
}

TEST_F(tArtTest, HoveredAndActiveButtonsGetTheirBoxes) {
  wxRibbonMSW10ArtProvider art;
  const wxBitmap picture = filled(16, *wxRED);
  struct Case { const char* name; long state; wxColour border, fill; };
  const Case kCases[] = {
      {"hovered", wxRIBBON_BUTTONBAR_BUTTON_LARGE | wxRIBBON_BUTTONBAR_BUTTON_NORMAL_HOVERED,
       wxColour(0xAA, 0xD3, 0xFE), wxColour(0xE8, 0xEF, 0xF7)},
      {"active", wxRIBBON_BUTTONBAR_BUTTON_LARGE | wxRIBBON_BUTTONBAR_BUTTON_NORMAL_ACTIVE,
       wxColour(0x65, 0xA6, 0xE7), wxColour(0xCF, 0xE6, 0xFE)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const wxImage image = paint(*wxWHITE, [&](wxDC& dc) {
      art.DrawButtonBarButton(dc, nullptr, wxRect(10, 10, 100, 100), wxRIBBON_BUTTON_NORMAL, c.state,
                              wxEmptyString, picture, wxNullBitmap);
    });
    EXPECT_EQ(at(image, 10, 60), c.border);
    EXPECT_EQ(at(image, 12, 100), c.fill);
    EXPECT_EQ(at(image, 5, 5), *wxWHITE);  // nothing outside the button
  }
  // a plain button draws no box
  const wxImage plain = paint(*wxWHITE, [&](wxDC& dc) {
    art.DrawButtonBarButton(dc, nullptr, wxRect(10, 10, 100, 100), wxRIBBON_BUTTON_NORMAL,
                            wxRIBBON_BUTTONBAR_BUTTON_LARGE, wxEmptyString, picture, wxNullBitmap);
  });
  EXPECT_EQ(at(plain, 10, 60), *wxWHITE);
}

TEST_F(tArtTest, FlatFillsWithOnePixelBorders) {
  wxRibbonMSW10ArtProvider art;
  const wxRect r(10, 10, 80, 60);
  struct Case { const char* name; std::function<void(wxDC&)> draw; wxColour border, fill; };
  const Case kCases[] = {
      {"page", [&](wxDC& dc) { art.DrawPageBackground(dc, nullptr, r); }, wxColour(0xDA, 0xDB, 0xDC),
       wxColour(0xF5, 0xF6, 0xF7)},
      {"tab control", [&](wxDC& dc) { art.DrawTabCtrlBackground(dc, nullptr, r); }, *wxWHITE, *wxWHITE},
      {"button bar", [&](wxDC& dc) { art.DrawButtonBarBackground(dc, nullptr, r); },
       wxColour(0xF5, 0xF6, 0xF7), wxColour(0xF5, 0xF6, 0xF7)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const wxImage image = paint(*wxBLACK, c.draw);
    EXPECT_EQ(at(image, 10, 40), c.border);
    EXPECT_EQ(at(image, 11, 40), c.fill);
    EXPECT_EQ(at(image, 89, 40), c.border);
    EXPECT_EQ(at(image, 90, 40), *wxBLACK);
  }
}

TEST_F(tArtTest, ScrollButtonsDrawTheirArrow) {
  wxRibbonMSW10ArtProvider art;
  for (long direction : {wxRIBBON_SCROLL_BTN_LEFT, wxRIBBON_SCROLL_BTN_RIGHT, wxRIBBON_SCROLL_BTN_UP,
                         wxRIBBON_SCROLL_BTN_DOWN}) {
    SCOPED_TRACE(direction);
    const wxImage image = paint(*wxWHITE, [&](wxDC& dc) {
      art.DrawScrollButton(dc, nullptr, wxRect(0, 0, 20, 20), direction | wxRIBBON_SCROLL_BTN_FOR_OTHER);
    });
    EXPECT_EQ(at(image, 10, 10), wxColour(0x4C, 0x60, 0x7A));
    EXPECT_EQ(at(image, 0, 5), wxColour(0xDC, 0xDC, 0xDD));
    EXPECT_EQ(at(image, 2, 2), wxColour(0xF5, 0xF6, 0xF7));
  }
}
