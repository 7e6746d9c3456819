/*
 * Draws the ribbon's tab strip, tabs, pages, panels, button bars, scroll buttons and minimize
 * toggle as flat fills with 1-pixel borders. Sizes, fonts, pens and bitmaps come from the
 * wxRibbonMSWArtProvider base, and GetColour passes every colour id it does not list on to the
 * base. Most fills go through the shared box helper, which leaves its pen and brush set on the dc.
 * Button labels and icons are drawn by the base's DrawButtonBarButtonForeground after this class
 * paints the state box, and panel labels are shortened by the static fitPanelLabel, which measures
 * text through a callback.
 */
#include "ui/art_msw10.h"

#include <wx/dc.h>
#include <wx/ribbon/bar.h>
#include <wx/ribbon/page.h>
#include <wx/ribbon/panel.h>

namespace {

// Fills and borders shared by the drawing below; the button-bar colours are served by GetColour
// instead, so they can be looked up by id.
const wxColour kWhite(0xFF, 0xFF, 0xFF);
const wxColour kPanelFill(0xF5, 0xF6, 0xF7);
const wxColour kPageBorder(0xDA, 0xDB, 0xDC);
const wxColour kTabHoverBorder(0xEB, 0xEC, 0xEC);
const wxColour kTabHoverFill(0xFD, 0xFD, 0xFF);
const wxColour kPanelSeparator(0xE2, 0xE3, 0xE4);
const wxColour kPanelLabel(0x5A, 0x5A, 0x5A);
const wxColour kScrollHoverBorder(0xA0, 0xCD, 0xF9);
const wxColour kScrollBorder(0xDC, 0xDC, 0xDD);
const wxColour kScrollHoverFill(0xE8, 0xEF, 0xF7);
const wxColour kScrollArrow(0x4C, 0x60, 0x7A);
const wxColour kToggleHoverBorder(0xAB, 0xD4, 0xFE);
const wxColour kToggleHoverFill(0xF1, 0xF7, 0xFE);

constexpr int kTabMinHeight = 3;          // a thinner tab has no room for anything
constexpr int kExtButtonSize = 13;        // the panel's extension button, square
constexpr int kMinLabelChars = 3;         // shortened labels keep at least this much
// Appended to a shortened panel label, and its width counts toward the space the label must fit.
const wxString kEllipsis = "...";

// A rectangle with a 1-pixel border over the whole rect.
void box(wxDC& dc, const wxRect& rect, const wxColour& border, const wxColour& fill) {
  // The pen and brush stay set on dc after the call.
  dc.SetPen(wxPen(border, 1));
  dc.SetBrush(wxBrush(fill));
  dc.DrawRectangle(rect);
}

}  // namespace

wxRibbonMSW10ArtProvider::~wxRibbonMSW10ArtProvider() = default;

// Only the button bar's label, hover, active and disabled-label colours change; DrawTab and
// DrawButtonBarButton read them through this function.
wxColour wxRibbonMSW10ArtProvider::GetColour(int id) const {
  switch (id) {
    case wxRIBBON_ART_BUTTON_BAR_LABEL_COLOUR:
      return wxColour(0x3C, 0x3C, 0x3C);
    case wxRIBBON_ART_BUTTON_BAR_HOVER_BORDER_COLOUR:
      return wxColour(0xAA, 0xD3, 0xFE);
    case wxRIBBON_ART_BUTTON_BAR_HOVER_BACKGROUND_COLOUR:
      return wxColour(0xE8, 0xEF, 0xF7);
    case wxRIBBON_ART_BUTTON_BAR_ACTIVE_BORDER_COLOUR:
      return wxColour(0x65, 0xA6, 0xE7);
    case wxRIBBON_ART_BUTTON_BAR_ACTIVE_BACKGROUND_COLOUR:
      return wxColour(0xCF, 0xE6, 0xFE);
    case wxRIBBON_ART_BUTTON_BAR_LABEL_DISABLED_COLOUR:
      return wxColour(0x8D, 0x8D, 0x8D);
    default:
      return wxRibbonMSWArtProvider::GetColour(id);
  }
}

void wxRibbonMSW10ArtProvider::DrawTabCtrlBackground(wxDC& dc, wxWindow*, const wxRect& rect) {
  // Border and fill are the same, so the tab strip is one plain area.
  box(dc, rect, kWhite, kWhite);
}

void wxRibbonMSW10ArtProvider::DrawPageBackground(wxDC& dc, wxWindow*, const wxRect& rect) {
  // The same border frames the active tab in DrawTab, so the active tab and its page share an
  // outline.
  box(dc, rect, kPageBorder, kPanelFill);
}

void wxRibbonMSW10ArtProvider::DrawButtonBarBackground(wxDC& dc, wxWindow*, const wxRect& rect) {
  box(dc, rect, kPanelFill, kPanelFill);
}

void wxRibbonMSW10ArtProvider::DrawTab(wxDC& dc, wxWindow*, const wxRibbonPageTabInfo& tab) {
  const wxRect& r = tab.rect;
  // A tab shorter than kTabMinHeight gets no box, icon or label.
  if (r.height < kTabMinHeight) return;

  // A tab that is neither active nor hovered gets no box and shows on the strip's background.
  if (tab.active || tab.hovered) {
    const wxColour border = tab.active ? kPageBorder : kTabHoverBorder;
    const wxColour fill = tab.active ? kPanelFill : kTabHoverFill;
    box(dc, r, border, fill);
    // merge with the page below
    dc.SetPen(wxPen(fill, 1));
    // Repaints the bottom row in the fill colour from one pixel in on the left, erasing the box's
    // lower border so the tab opens into the page; for x 10 and width 50 the line runs from 11
    // toward 59.
    dc.DrawLine(r.x + 1, r.y + r.height - 1, r.x + r.width - 1, r.y + r.height - 1);
  }

  const bool showIcons = (m_flags & wxRIBBON_BAR_SHOW_PAGE_ICONS) != 0;
  const bool showLabels = (m_flags & wxRIBBON_BAR_SHOW_PAGE_LABELS) != 0;
  int iconOffset = 0;
  if (showIcons) {
    const wxBitmap& icon = tab.page->GetIcon();
    if (icon.IsOk()) {
      const int iconW = icon.GetScaledWidth();
      const int iconH = icon.GetScaledHeight();
      // With labels the icon sits 4 px from the left; alone it is centred, so a width of 60 and an
      // icon of 16 give r.x + 22.
      const int x = showLabels ? r.x + 4 : r.x + (r.width - iconW + 1) / 2;
      // Vertically this is r.y + 1 + (height - iconH) / 2; a height of 24 and an icon of 16 give
      // r.y + 5.
      dc.DrawBitmap(icon, x, r.y + 1 + (r.height - 1 - iconH + 1) / 2, true);
      // The label then starts past the icon plus a 3 px gap.
      iconOffset = iconW + 3;
    }
  }

  if (!showLabels) return;
  const wxString label = tab.page->GetLabel();
  if (label.empty()) return;
  dc.SetFont(m_tab_label_font);
  dc.SetTextForeground(GetColour(wxRIBBON_ART_BUTTON_BAR_LABEL_COLOUR));
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  int textW = 0, textH = 0;
  dc.GetTextExtent(label, &textW, &textH);
  const int x = r.x + 3 + iconOffset;
  // Leaves 3 px on the left and 2 px on the right of the tab after the icon.
  const int width = r.width - 5 - iconOffset;
  const int y = r.y + (r.height - textH) / 2;
  // A label narrower than the space is centred, so a width of 80 and text of 50 give x + 16; a
  // wider one is left-aligned and cut off by the clipper.
  if (textW < width) {
    dc.DrawText(label, x + 1 + (width - textW) / 2, y);
  } else {
    // wxDCClipper restores the previous clipping when it goes out of scope.
    wxDCClipper clip(dc, x, r.y, width, r.height);
    dc.DrawText(label, x, y);
  }
}

wxString wxRibbonMSW10ArtProvider::fitPanelLabel(const wxString& label, int available,
                                                 const std::function<int(const wxString&)>& widthOf,
                                                 bool* clip) {
  *clip = false;
  // The full label is tried first and then the 3-character floor, so the loop runs only when some
  // shortened form is known to fit.
  if (widthOf(label) <= available) return label;
  if (widthOf(label.Left(kMinLabelChars) + kEllipsis) > available) {
    *clip = true;
    return label;
  }
  // Tries lengths from one less than the label down to kMinLabelChars + 1, longest first, so the
  // first fit is the longest; for "Settings" that is "Setting..." through "Sett...".
  for (size_t len = label.length() - 1; len > kMinLabelChars; --len) {
    const wxString shorter = label.Left(len) + kEllipsis;
    if (widthOf(shorter) <= available) return shorter;
  }
  // Reached only when no longer form fits; the check above already proved that this 3-character
  // form does.
  return label.Left(kMinLabelChars) + kEllipsis;
}

void wxRibbonMSW10ArtProvider::DrawPanelBackground(wxDC& dc, wxRibbonPanel* wnd, const wxRect& rect) {
  box(dc, rect, kPanelFill, kPanelFill);

  dc.SetPen(wxPen(kPanelSeparator, 1));
  // The separator runs down the panel's right edge, starting 2 px below the top.
  dc.DrawLine(rect.x + rect.width - 1, rect.y + 2, rect.x + rect.width - 1, rect.y + rect.height - 1);

  dc.SetFont(m_panel_label_font);
  dc.SetPen(*wxTRANSPARENT_PEN);
  // With a transparent pen and the panel fill, the label band drawn below wipes what lay under the
  // label and has no outline.
  dc.SetBrush(wxBrush(kPanelFill));
  dc.SetTextForeground(kPanelLabel);

  const bool hasExt = wnd->HasExtButton();
  // The extension button's square is taken off the width the label may use.
  const int available = rect.width - (hasExt ? kExtButtonSize : 0);
  bool clip = false;
  const wxString label = fitPanelLabel(
      wnd->GetLabel(), available, [&dc](const wxString& s) { return dc.GetTextExtent(s).x; }, &clip);
  const wxSize labelSize = dc.GetTextExtent(label);
  // The label band spans the panel's width at its bottom, ending 1 px above the last row.
  const wxRect labelRect(rect.x, rect.y + rect.height - 1 - labelSize.y, rect.width, labelSize.y);
  dc.DrawRectangle(labelRect);
  if (clip) {
    wxDCClipper clipper(dc, labelRect);
    dc.DrawText(label, labelRect.x, labelRect.y);
  } else {
    // Centred within available rather than the full width, so it stays clear of the extension
    // button; available 87 and a label of 47 give an offset of 20.
    dc.DrawText(label, labelRect.x + (available - labelSize.x) / 2, labelRect.y);
  }

  if (!hasExt) return;
  // The bitmap sits 2 px past the label area and 12 px above the bottom; the hover box starts 3 px
  // further left and 3 px higher.
  const int bx = rect.x + available + 2;
  const int by = rect.y + rect.height - 12;
  if (wnd->IsExtButtonHovered()) {
    dc.SetPen(m_panel_hover_button_border_pen);
    dc.SetBrush(m_panel_hover_button_background_brush);
    dc.DrawRoundedRectangle(rect.x + available - 1, rect.y + rect.height - 15, kExtButtonSize,
                            kExtButtonSize, 1.0);
    // Index 1 is the hover variant and index 0 the normal one.
    dc.DrawBitmap(m_panel_extension_bitmap[1], bx, by, true);
  } else {
    dc.DrawBitmap(m_panel_extension_bitmap[0], bx, by, true);
  }
}

void wxRibbonMSW10ArtProvider::DrawScrollButton(wxDC& dc, wxWindow*, const wxRect& rectIn, long style) {
  wxRect rect = rectIn;
  const long direction = style & wxRIBBON_SCROLL_BTN_DIRECTION_MASK;
  // Page-scroll buttons sit on the tab strip: its background is filled first and drawing is
  // clipped to the button's rect.
  const bool forPage = (style & wxRIBBON_SCROLL_BTN_FOR_MASK) == wxRIBBON_SCROLL_BTN_FOR_PAGE;
  if (forPage) {
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(m_tab_ctrl_background_brush);
    dc.DrawRectangle(rect);
    dc.SetClippingRegion(rect);
    if (direction == wxRIBBON_SCROLL_BTN_UP) {
      // Both are inset 1 px on each side; up buttons reach 1 px above the clip, which cuts off
      // their top border, and down buttons end 1 px higher.
      rect = wxRect(rect.x + 1, rect.y - 1, rect.width - 2, rect.height + 1);
    } else if (direction == wxRIBBON_SCROLL_BTN_DOWN) {
      rect = wxRect(rect.x + 1, rect.y, rect.width - 2, rect.height - 1);
    }
  }

  const bool hovered = (style & wxRIBBON_SCROLL_BTN_HOVERED) != 0;
  box(dc, rect, hovered ? kScrollHoverBorder : kScrollBorder, hovered ? kScrollHoverFill : kPanelFill);

  // Pressing moves the arrow 1 px: right and down for left and right arrows, down only for up and
  // down arrows.
  const int a = (style & wxRIBBON_SCROLL_BTN_ACTIVE) ? 1 : 0;
  const int cx = rect.width / 2;
  const int cy = rect.height / 2;
  // Points are relative to the button's corner; DrawPolygon offsets them by rect.x and rect.y.
  wxPoint arrow[3];
  switch (direction) {
    case wxRIBBON_SCROLL_BTN_LEFT:
      arrow[0] = wxPoint(cx - 2 + a, cy + a);
      arrow[1] = wxPoint(cx + 1 + a, cy - 3 + a);
      arrow[2] = wxPoint(cx + 1 + a, cy + 3 + a);
      break;
    case wxRIBBON_SCROLL_BTN_RIGHT:
      arrow[0] = wxPoint(cx + 2 + a, cy + a);
      arrow[1] = wxPoint(cx - 1 + a, cy - 3 + a);
      arrow[2] = wxPoint(cx - 1 + a, cy + 3 + a);
      break;
    case wxRIBBON_SCROLL_BTN_UP: {
      const int tip = cy - 2 + a;
      arrow[0] = wxPoint(cx, tip);
      arrow[1] = wxPoint(cx + 3, tip + 3);
      arrow[2] = wxPoint(cx - 3, tip + 3);
      break;
    }
    // Covers down and any other direction value.
    default: {
      const int tip = cy + 2 + a;
      arrow[0] = wxPoint(cx, tip);
      arrow[1] = wxPoint(cx - 3, tip - 3);
      arrow[2] = wxPoint(cx + 3, tip - 3);
      break;
    }
  }
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(kScrollArrow));
  dc.DrawPolygon(3, arrow, rect.x, rect.y);
  // Only the page branch set a clip, so only it removes one.
  if (forPage) dc.DestroyClippingRegion();
}

void wxRibbonMSW10ArtProvider::DrawButtonBarButton(wxDC& dc, wxWindow*, const wxRect& rect,
                                                   wxRibbonButtonKind kind, long state,
                                                   const wxString& label, const wxBitmap& bitmapLarge,
                                                   const wxBitmap& bitmapSmall) {
  // Toggle buttons are drawn as normal buttons, and a toggled one has its active bits flipped so
  // that it shows the pressed box.
  if (kind == wxRIBBON_BUTTON_TOGGLE) {
    // a toggled button looks pressed
    kind = wxRIBBON_BUTTON_NORMAL;
    if (state & wxRIBBON_BUTTONBAR_BUTTON_TOGGLED) state ^= wxRIBBON_BUTTONBAR_BUTTON_ACTIVE_MASK;
  }
  // Hover wins when both hover and active are set; a button in neither state gets no box and shows
  // the bar's background.
  if (state & (wxRIBBON_BUTTONBAR_BUTTON_HOVER_MASK | wxRIBBON_BUTTONBAR_BUTTON_ACTIVE_MASK)) {
    if (state & wxRIBBON_BUTTONBAR_BUTTON_HOVER_MASK) {
      box(dc, rect, GetColour(wxRIBBON_ART_BUTTON_BAR_HOVER_BORDER_COLOUR),
          GetColour(wxRIBBON_ART_BUTTON_BAR_HOVER_BACKGROUND_COLOUR));
    } else {
      box(dc, rect, GetColour(wxRIBBON_ART_BUTTON_BAR_ACTIVE_BORDER_COLOUR),
          GetColour(wxRIBBON_ART_BUTTON_BAR_ACTIVE_BACKGROUND_COLOUR));
    }
  }
  // Font and text colour are set here for the base's foreground drawing; disabled buttons take the
  // disabled-label colour.
  dc.SetFont(GetFont(wxRIBBON_ART_BUTTON_BAR_LABEL_FONT));
  dc.SetTextForeground(GetColour((state & wxRIBBON_BUTTONBAR_BUTTON_DISABLED)
                                     ? wxRIBBON_ART_BUTTON_BAR_LABEL_DISABLED_COLOUR
                                     : wxRIBBON_ART_BUTTON_BAR_LABEL_COLOUR));
  DrawButtonBarButtonForeground(dc, rect, kind, state, label, bitmapLarge, bitmapSmall);
}

void wxRibbonMSW10ArtProvider::DrawToggleButton(wxDC& dc, wxRibbonBar* wnd, const wxRect& rect,
                                                wxRibbonDisplayMode mode) {
  // The page background behind the button is painted first, so an earlier hover box does not
  // remain.
  DrawPartialPageBackground(dc, wnd, rect, false);
  // Clip to the button alone: the paint's own clip may not cover the button's new place.
  dc.DestroyClippingRegion();
  dc.SetClippingRegion(rect);
  // Variant 1 picks the hover bitmap from each pair.
  int variant = 0;
  if (wnd->IsToggleButtonHovered()) {
    box(dc, rect, kToggleHoverBorder, kToggleHoverFill);
    variant = 1;
  }
  switch (mode) {
    case wxRIBBON_BAR_PINNED:
      dc.DrawBitmap(m_ribbon_toggle_up_bitmap[variant], rect.x + 7, rect.y + 6, true);
      break;
    case wxRIBBON_BAR_MINIMIZED:
      dc.DrawBitmap(m_ribbon_toggle_down_bitmap[variant], rect.x + 7, rect.y + 6, true);
      break;
    case wxRIBBON_BAR_EXPANDED:
      dc.DrawBitmap(m_ribbon_toggle_pin_bitmap[variant], rect.x + 4, rect.y + 5, true);
      break;
  }
  // Removed so later drawing on this dc is not confined to the button.
  dc.DestroyClippingRegion();
}
