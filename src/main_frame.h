// The main window: status bar, ribbon and a page book with the AT console page and the map
// tab. It carries out the ribbon's commands and owns the current data source and, while
// recording, the traffic log writer.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <wx/frame.h>
#include <wx/string.h>

class tDataSourceBase;
class tFileLog;
class tRibbon;
class wxCommandEvent;
class wxPanel;
class wxRibbonBarEvent;
class wxRibbonButtonBarEvent;
class wxSimplebook;

class tMyFrame : public wxFrame {
 public:
  // Status-bar fields; the frame writes none of them itself.
  static constexpr int kStatusFields = 4;  // table refresh, cursor, map FPS, 3D mouse

  tMyFrame(int width, int height);
  ~tMyFrame() override;

  void resetTitle();
  // Releases the current source (its worker quits), clears the aircraft store, keeps `source`.
  void setDataSource(std::shared_ptr<tDataSourceBase> source);
  void removeDataSource();
  // The traffic log writer while recording, else empty. Any thread; the copy keeps the writer
  // alive while the caller writes through it.
  std::shared_ptr<tFileLog> getFileLog();
  std::shared_ptr<tDataSourceBase> getDataSource() const { return m_dataSource; }
  tRibbon* getRibbon() const { return m_ribbon; }
  wxString const& getPlainTitle() const { return m_title; }

 private:
  void onRibbonPageChanged(wxRibbonBarEvent& event);
  void onConnectBtn(wxRibbonButtonBarEvent& event);
  void onDisconnectBtn(wxRibbonButtonBarEvent& event);
  void onOfflineOpen(wxRibbonButtonBarEvent& event);
  void onStartBtn(wxRibbonButtonBarEvent& event);
  void onPauseBtn(wxRibbonButtonBarEvent& event);
  void onStopBtn(wxRibbonButtonBarEvent& event);
  void onSettingsBtn(wxRibbonButtonBarEvent& event);
  void onFirmwareBtn(wxRibbonButtonBarEvent& event);
  void onLogToFileBtn(wxRibbonButtonBarEvent& event);
  void onStopLogToFileBtn(wxRibbonButtonBarEvent& event);
  void onMapTabCommand(wxRibbonButtonBarEvent& event);
  // Installs a serial source when its port opens; false when it did not.
  bool connectSerial(std::string const& portName, int baud);

  wxPanel* m_panel = nullptr;
  tRibbon* m_ribbon = nullptr;
  wxSimplebook* m_book = nullptr;
  std::mutex m_fileLogMutex;
  std::shared_ptr<tFileLog> m_fileLog;
  const wxString m_title;

 public:
  // Shared with other windows; declared last so that the source is released first.
  // Set by Connect before the connection dialog opens; cleared by that dialog's Cancel and by
  // the port lister. GUI thread only; nothing decides on it.
  bool m_portQueryPending = false;
  // The current data source; replaced only by the frame's commands, on the GUI thread. Read it
  // on the GUI thread, or through a copy while a modal dialog blocks the commands.
  std::shared_ptr<tDataSourceBase> m_dataSource;
};
