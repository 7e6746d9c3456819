// The Settings command's dialog: for its whole life it borrows the serial source's port and
// shows the device's settings in a grid (page "Device") with four information labels, and
// writes them back, restores the defaults, or exchanges them with settings files. The
// conversation and its rules are tSettingsModel's; the dialog only shows them.
#pragma once

#include <cstdint>
#include <functional>

#include <wx/dialog.h>
#include <wx/grid.h>
#include <wx/panel.h>
#include <wx/string.h>

#include "settings_model.h"

class tSerial;
class wxGrid;
class wxGridSizeEvent;
class wxNotebook;
class wxStaticText;

namespace nDialog {

// A value cell's editor: holds the value that will be written to the device. A row the
// device gave as "********" is masked: it is edited in a password field and always shows
// "********".
class tGridCellTextEditorPasswd : public wxGridCellTextEditor {
 public:
  tGridCellTextEditorPasswd(wxGrid* grid, unsigned row, unsigned col, const wxString& value);
  ~tGridCellTextEditorPasswd() override;

  void Create(wxWindow* parent, wxWindowID id, wxEvtHandler* handler) override;
  // A typed value the device cannot take is refused with a message and changes nothing.
  bool EndEdit(int row, int col, const wxGrid* grid, const wxString& oldValue,
               wxString* newValue) override;
  void ApplyEdit(int row, int col, wxGrid* grid) override;

  wxString GetUnasteriskedValue() const { return m_value; }
  void SetUnasteriskedValue(const wxString& value);
  bool isMasked() const { return m_masked; }

 private:
  wxGrid* m_grid;
  wxString m_value;
  bool m_masked;
  unsigned m_row;
  unsigned m_col;
};

// The editor's value through the cell, when the cell has such an editor. Nothing calls it.
void updateCellValue(wxGrid* grid, unsigned row, unsigned col, wxString value);

// The single query of one setting on `port`: the answer within the query's time limit.
bool readSetting(tSerial* port, const std::string& key, std::string& value);

class tNxPanel : public wxPanel {
 public:
  using tSetting = tSettingDescription;
  static const tSettingDescriptions& s_mDescriptionsV1;
  static const tSettingDescriptions& s_mDescriptionsV2;

  tNxPanel(wxWindow* parent, tSettingsModel& model);
  ~tNxPanel() override;

  // Restores the device's defaults on the borrowed port and reads everything again.
  void restoreDefault();
  // Rebuilds the grid and the labels from what the model holds.
  void showModel();
  // Shows the model's values in the existing rows (after an import).
  void showValues();
  // Hands the values typed into the grid to the model.
  void takeEdits();
  wxGrid* grid() const { return m_grid; }

 private:
  void onGridAreaSize(wxSizeEvent& event);
  void onColSize(wxGridSizeEvent& event);
  tGridCellTextEditorPasswd* editorOf(int row) const;

  tSettingsModel& m_model;
  wxGrid* m_grid = nullptr;
  wxStaticText* m_serialNumber = nullptr;
  wxStaticText* m_firmware = nullptr;
  wxStaticText* m_firmwareNx = nullptr;
  wxStaticText* m_deviceName = nullptr;
};

class tSettings : public wxDialog {
 public:
  // Waits this long for the serial source to lend its port: a few seconds, never a hang.
  static constexpr int kBorrowWaitMs = 3000;

  explicit tSettings(wxWindow* parent);
  ~tSettings() override;

  // Writes every setting to the device; reports what it did not take.
  void saveAll();
  // Runs `work` with the device in transparent mode. Nothing calls it.
  bool doWithSlave(std::function<void(tSerial*)> work);

  tNxPanel* page() const { return m_page; }
  tSettingsModel& model() { return m_model; }

 private:
  void onOk(wxCommandEvent& event);
  void onCancel(wxCommandEvent& event);
  void onRestoreDefaults(wxCommandEvent& event);
  void onImport(wxCommandEvent& event);
  void onExport(wxCommandEvent& event);
  void onClose(wxCloseEvent& event);

  tSettingsModel m_model;  // holds the source and its borrowed port
  wxNotebook* m_notebook = nullptr;
  tNxPanel* m_page = nullptr;
  bool m_askOnClose = true;
};

}  // namespace nDialog
