// A flat, light look for the ribbon: plain fills and 1-pixel borders in place of the
// gradients of the toolkit's Windows-style art. Everything not overridden here (sizes,
// fonts, bitmaps, the other drawing) is the base provider's.
#pragma once

#include <functional>

#include <wx/ribbon/art.h>
#include <wx/string.h>

class wxRibbonMSW10ArtProvider : public wxRibbonMSWArtProvider {
 public:
  wxRibbonMSW10ArtProvider() = default;
  ~wxRibbonMSW10ArtProvider() override;

  wxColour GetColour(int id) const override;

  void DrawTabCtrlBackground(wxDC& dc, wxWindow* wnd, const wxRect& rect) override;
  void DrawTab(wxDC& dc, wxWindow* wnd, const wxRibbonPageTabInfo& tab) override;
  void DrawPageBackground(wxDC& dc, wxWindow* wnd, const wxRect& rect) override;
  void DrawScrollButton(wxDC& dc, wxWindow* wnd, const wxRect& rect, long style) override;
  void DrawPanelBackground(wxDC& dc, wxRibbonPanel* wnd, const wxRect& rect) override;
  void DrawButtonBarBackground(wxDC& dc, wxWindow* wnd, const wxRect& rect) override;
  void DrawButtonBarButton(wxDC& dc, wxWindow* wnd, const wxRect& rect, wxRibbonButtonKind kind,
                           long state, const wxString& label, const wxBitmap& bitmapLarge,
                           const wxBitmap& bitmapSmall) override;
  void DrawToggleButton(wxDC& dc, wxRibbonBar* wnd, const wxRect& rect,
                        wxRibbonDisplayMode mode) override;

  // A panel label narrowed to `available` pixels: the label itself when it fits, else its
  // longest beginning of at least 3 characters that fits with "..." appended. When even the
  // 3-character form does not fit, the full label comes back with *clip set.
  static wxString fitPanelLabel(const wxString& label, int available,
                                const std::function<int(const wxString&)>& widthOf, bool* clip);
};
