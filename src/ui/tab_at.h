// The AT console page, first page of the main frame's book: a command line with its prefix
// and this run's history, sent through the serial source, and the communication monitor
// that shows everything the data sources receive or report. It also asks whether to play a
// recorded traffic log again once playback has reached its end.
#pragma once

#include <wx/panel.h>

class wxComboBox;
class wxCommandEvent;
class wxSizer;
class wxTextCtrl;

class tTabAt : public wxPanel {
 public:
  static constexpr const char* kDefaultPrefix = "AT+";

  explicit tTabAt(wxWindow* parent);
  ~tTabAt() override;

  void onSend();
  void onRxDisplay(wxCommandEvent& event);
  void onRxClear(wxCommandEvent& event);
  void onMaxLength(wxCommandEvent& event);

 private:
  void onPrefixChanged(wxCommandEvent& event);
  void onClearLog(wxCommandEvent& event);
  void onPlaybackEnded(wxCommandEvent& event);
  // The prefix field is as wide as its text.
  void fitPrefix();

  wxTextCtrl* m_prefix = nullptr;
  wxComboBox* m_command = nullptr;
  wxTextCtrl* m_monitor = nullptr;
  wxSizer* m_commandRow = nullptr;
};
