#include "ui/tab_map.h"

#include <algorithm>
#include <memory>

#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/splitter.h>
#include <wx/stattext.h>

#include "app_events.h"
#include "data_sources/data_source_file.h"
#include "main.h"
#include "main_frame.h"
#include "gl_map.h"
#include "ui/adsb_table.h"
#include "ui/ribbon.h"
#include "tangram/map.h"

namespace {

constexpr double kSashGravityMapTakesAll = 1.0;  // a wider tab widens the map, not the table

// The scene file the build installs beside the executable.
wxString scenePath() { return appExecutableFolder() + "/tangram" + "/refill-zinc.yaml"; }

// Sets a ribbon label and lays its row out again for the new text's width.
void setLabel(int id, const wxString& text) {
  wxWindow* label = wxWindow::FindWindowById(id);
  if (label == nullptr) return;
  label->SetLabel(text);
  if (label->GetParent() != nullptr) label->GetParent()->Layout();
}

}  // namespace

tTabMap::tTabMap(wxWindow* parent)
    : wxPanel(parent, nApp::kIdMapTab, wxDefaultPosition, wxDefaultSize,
              wxTAB_TRAVERSAL | wxNO_BORDER, "panel") {
  m_splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                    wxSP_3D | wxSP_LIVE_UPDATE, "splitter");
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(m_splitter, 1, wxEXPAND);
  SetSizer(sizer);

  wxGLAttributes attributes;
  attributes.PlatformDefaults().Defaults().EndList();
  m_map = new tGlMap(m_splitter, attributes, scenePath());
  m_table = new tAdsbTable(m_splitter);

  m_splitter->SetMinimumPaneSize(kMinPaneWidthPx);
  m_splitter->SplitVertically(m_map, m_table);
  m_splitter->SetSashGravity(kSashGravityMapTakesAll);

  if (wxWindow* ribbon = wxWindow::FindWindowById(nApp::kIdRibbon)) {
    ribbon->Bind(wxEVT_SLIDER, &tTabMap::onSpeedSlider, this, nApp::kIdPlaybackSpeedSlider);
    ribbon->Bind(wxEVT_SLIDER, &tTabMap::onFpsSlider, this, nApp::kIdMapFpsSlider);
  }
  m_splitter->Bind(wxEVT_SPLITTER_SASH_POS_CHANGING, &tTabMap::onSashChanging, this);
}

tTabMap::~tTabMap() {
  // The ribbon may outlive the tab while the frame takes its windows down.
  if (wxWindow* ribbon = wxWindow::FindWindowById(nApp::kIdRibbon)) {
    ribbon->Unbind(wxEVT_SLIDER, &tTabMap::onSpeedSlider, this, nApp::kIdPlaybackSpeedSlider);
    ribbon->Unbind(wxEVT_SLIDER, &tTabMap::onFpsSlider, this, nApp::kIdMapFpsSlider);
  }
}

void tTabMap::onSpeedSlider(wxCommandEvent& event) {
  event.Skip();
  const int speed = event.GetInt();
  if (auto* frame = dynamic_cast<tMyFrame*>(wxGetTopLevelParent(this))) {
    // The copy keeps the source alive while it takes the new speed.
    const std::shared_ptr<tDataSourceBase> source = frame->getDataSource();
    if (auto* file = dynamic_cast<tDataSourceFile*>(source.get())) {
      file->setPlaybackSpeed(speed);
    }
  }
  setLabel(nApp::kIdPlaybackSpeedLabel, wxString::Format("Playback speed: %3dx", speed));
}

void tTabMap::onFpsSlider(wxCommandEvent& event) {
  event.Skip();
  const int fps = event.GetInt() / kFpsStep * kFpsStep;
  if (auto* slider = wxDynamicCast(wxWindow::FindWindowById(nApp::kIdMapFpsSlider), wxSlider)) {
    slider->SetValue(fps);
  }
  setLabel(nApp::kIdMapFpsLabel, wxString::Format("Max map FPS: %3dx", fps));
  m_map->setMaxFps(fps);
}

tTabMap::tSashDecision tTabMap::sashRule(int width, int minTableWidth, int tableWidth, int pos,
                                         int lastSashPos) {
  if (minTableWidth >= width - pos) return {true, -1};
  if (pos > lastSashPos) return {true, pos};  // moving right: the table narrows
  const int target = width - std::max(minTableWidth, tableWidth);
  return {false, pos < lastSashPos ? target : -1};
}

void tTabMap::onSashChanging(wxSplitterEvent& event) {
  const int minTableWidth = m_table->GetEffectiveMinSize().GetWidth() +
                            wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, m_table);
  // The width that the sash position and the table share, so that it less a sash position
  // is the table's width there; the tab's own width would also count the sash and borders.
  const int sharedWidth = m_splitter->GetClientSize().GetWidth() - m_splitter->GetSashSize() -
                          m_splitter->GetBorderSize();
  // The splitter holds the position the rule last accepted or set, and keeps it true when the
  // tab is resized or the table toggled, which a copy of our own would not.
  const tSashDecision decision = sashRule(sharedWidth, minTableWidth, m_table->GetSize().GetWidth(),
                                          event.GetSashPosition(), m_splitter->GetSashPosition());
  if (!decision.accept) event.Veto();
  if (decision.moveTo >= 0) m_splitter->SetSashPosition(decision.moveTo, true);
}

void tTabMap::toggleTable() {
  // Where the sash was when the table was hidden, for bringing it back.
  static int sashPos = 0;
  if (m_tableShown) {
    sashPos = m_splitter->GetSashPosition();
    m_splitter->Unsplit(m_table);
    m_tableShown = false;
  } else {
    m_splitter->SplitVertically(m_map, m_table);
    m_splitter->SetSashPosition(sashPos, true);
    m_tableShown = true;
  }
}

void tTabMap::resetView() {
  Tangram::Map* map = m_map->GetMap();
  if (map == nullptr) return;
  map->setRotationEased(0.0f, kResetEaseS, Tangram::EaseType::quint);
  map->setTiltEased(0.0f, kResetEaseS, Tangram::EaseType::quint);
}

void tTabMap::pickPositionStart() {
  m_map->enterPickMode([](double lat, double lon) {
    g_cPlaneDataManager.setOverridePosition(tLngLatAlt(lat, lon, 0.0));
  });
}
