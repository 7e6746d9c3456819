/*
 * Builds the Settings dialog and its "Device" page on top of tSettingsModel. The constructor asks
 * the model to borrow the main frame's serial source's port, then the page rebuilds a two-column
 * grid from the model's rows, with one value editor per row. Typed values live in each row's
 * tGridCellTextEditorPasswd and reach the model only through takeEdits, which Save, Export and
 * Import call before they act. Text crosses between device bytes and windows through shown and
 * utf8, and the model's fromText decides what a value may hold. The port goes back in onClose, or
 * in the destructor when the dialog was never closed.
 */
#include "dialog/settings.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/grid.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "data_sources/data_source_serial.h"
#include "main.h"
#include "main_frame.h"
#include "proto/at_settings.h"
#include "serial.h"

// The network defaults of the settings module; nothing reads them.
struct tAppSettings {
  std::string host;
  uint16_t port;
  bool enabled;
};
tAppSettings g_sAppSettings{"127.0.0.1", 8881, false};

namespace nDialog {
namespace {

constexpr const char* kMasked = tSettingsModel::kMasked;
constexpr int kValueCol = 0;
constexpr int kDescriptionCol = 1;
// Used both as the value column's minimal width and as its starting width.
constexpr int kValueColWidth = 200;
constexpr int kMinWidth = 500;
constexpr int kMinHeight = 150;
constexpr int kButtonBorder = 2;
constexpr int kLabelRowBorder = 5;
constexpr int kLabelGap = 30;
constexpr int kGridProportion = 3;
// The pause in doWithSlave after the device accepts transparent mode, before the input is flushed
// a second time.
constexpr unsigned long kTransparentSettleMs = 200;
const char* const kFileWildcard = "Settings file (*.json)|*.json";
const char* const kDefaultFolder = "../";
const char* const kDefaultFile = "settings.json";

// Device text in a window: one character per byte, whatever the locale.
wxString shown(const std::string& bytes) { return wxString::FromUTF8(atSettingsBytesToUtf8(bytes)); }

// Takes the buffer's length rather than stopping at the first NUL, so every byte of the UTF-8 form
// reaches the string.
std::string utf8(const wxString& text) {
  const wxScopedCharBuffer buffer = text.utf8_str();
  return std::string(buffer.data(), buffer.length());
}

void showError(const wxString& message) {
  // With no parent window, the box is centred on the screen rather than on the dialog.
  wxMessageBox(message, "Error", wxOK | wxICON_ERROR | wxCENTRE, nullptr);
}

// The separator goes in only once the text is non-empty, so the keys {"A", "B"} give "A, B" and an
// empty list gives no text.
wxString joined(const std::vector<std::string>& keys) {
  wxString text;
  for (const auto& key : keys) text += (text.empty() ? "" : ", ") + shown(key);
  return text;
}

}  // namespace

// ---- the value cell's editor

tGridCellTextEditorPasswd::tGridCellTextEditorPasswd(wxGrid* grid, unsigned row, unsigned col,
                                                     const wxString& value)
    : m_grid(grid), m_value(value), m_masked(value == kMasked), m_row(row), m_col(col) {}

tGridCellTextEditorPasswd::~tGridCellTextEditorPasswd() = default;

// A masked row gets a password-style text control, so the characters typed there are not shown.
void tGridCellTextEditorPasswd::Create(wxWindow* parent, wxWindowID id, wxEvtHandler* handler) {
  DoCreate(parent, id, handler, m_masked ? wxTE_PASSWORD : 0);
}

bool tGridCellTextEditorPasswd::EndEdit(int row, int col, const wxGrid* grid,
                                        const wxString& oldValue, wxString* newValue) {
  wxString typed;
  // The base call returns false when nothing was changed, and then this editor changes nothing
  // either.
  if (!wxGridCellTextEditor::EndEdit(row, col, grid, oldValue, &typed)) return false;
  std::string bytes;
  // Only the verdict counts here: the converted bytes are dropped, and m_value keeps the typed
  // text; takeEdits converts it again later.
  const auto check = tSettingsModel::fromText(utf8(typed), bytes);
  if (check != tSettingsModel::tValueCheck::kOk) {
    // The row label is the key as showModel displayed it.
    const wxString key = m_grid->GetRowLabelValue(row);
    const wxString why = check == tSettingsModel::tValueCheck::kControl
                             ? "a line break or another control character"
                             : "a character that the device's 8-bit text cannot carry";
    // After the editor has closed: a message box inside the grid's own handling of the
    // end of an edit would run a second event loop there.
    m_grid->CallAfter([key, why] {
      // The key and the reason are captured by value, so the message still has them once this call
      // has returned.
      showError(wxString::Format("The value of %s was not changed: it holds %s.", key, why));
    });
    // Refusing leaves both the cell and m_value as they were before the edit.
    return false;
  }
  m_value = typed;
  // A masked row reports the mask to the grid as its new value, while m_value holds the real text.
  if (newValue != nullptr) *newValue = m_masked ? wxString(kMasked) : typed;
  return true;
}

void tGridCellTextEditorPasswd::ApplyEdit(int row, int col, wxGrid* grid) {
  wxGridCellTextEditor::ApplyEdit(row, col, grid);
  // Whatever the base call stored in the table, a masked row's cell is set back to the mask, so
  // the real value lives only in the editor.
  if (m_masked) grid->GetTable()->SetValue(row, col, kMasked);
}

void tGridCellTextEditorPasswd::SetUnasteriskedValue(const wxString& value) {
  m_value = value;
  // Keeps the cell's display in step with the stored value: the mask for a masked row, the value
  // itself otherwise.
  m_grid->SetCellValue(static_cast<int>(m_row), static_cast<int>(m_col), m_masked ? wxString(kMasked) : value);
}

void updateCellValue(wxGrid* grid, unsigned row, unsigned col, wxString value) {
  // The smart pointer releases the reference it took when it goes; a cell whose editor is not this
  // type is left untouched.
  const wxGridCellEditorPtr editor(grid->GetCellEditor(static_cast<int>(row), static_cast<int>(col)));
  if (auto* passwd = dynamic_cast<tGridCellTextEditorPasswd*>(editor.get())) {
    passwd->SetUnasteriskedValue(value);
  }
}

bool readSetting(tSerial* port, const std::string& key, std::string& value) {
  // A null port gives false and leaves value as it was.
  if (port == nullptr) return false;
  tSettingsModel conversation;
  return conversation.readSetting(*port, key, value);
}

// ---- the "Device" page

const tSettingDescriptions& tNxPanel::s_mDescriptionsV1 = g_mSettingDescriptionsV1;
const tSettingDescriptions& tNxPanel::s_mDescriptionsV2 = g_mSettingDescriptionsV2;

tNxPanel::tNxPanel(wxWindow* parent, tSettingsModel& model) : wxPanel(parent), m_model(model) {
  m_grid = new wxGrid(this, wxID_ANY);
  // Starts with no rows; showModel appends one row per setting.
  m_grid->CreateGrid(0, 2, wxGrid::wxGridSelectCells);
  m_grid->SetColLabelValue(kValueCol, "Value");
  m_grid->SetColLabelValue(kDescriptionCol, "Description");
  m_grid->DisableDragRowSize();
  m_grid->SetColMinimalWidth(kValueCol, kValueColWidth);
  m_grid->SetColSize(kValueCol, kValueColWidth);
  m_grid->SetRowLabelAlignment(wxALIGN_CENTRE, wxALIGN_CENTRE);
  // Bound on the cell area rather than the whole grid, so the width seen is the room the two
  // columns share.
  m_grid->GetGridWindow()->Bind(wxEVT_SIZE, &tNxPanel::onGridAreaSize, this);
  m_grid->Bind(wxEVT_GRID_COL_SIZE, &tNxPanel::onColSize, this);

  m_deviceName = new wxStaticText(this, wxID_ANY, wxEmptyString);
  m_serialNumber = new wxStaticText(this, wxID_ANY, wxEmptyString);
  m_firmware = new wxStaticText(this, wxID_ANY, wxEmptyString);
  m_firmwareNx = new wxStaticText(this, wxID_ANY, wxEmptyString);
  auto* labels = new wxBoxSizer(wxHORIZONTAL);
  for (wxStaticText* label : {m_deviceName, m_serialNumber, m_firmware, m_firmwareNx}) {
    labels->Add(label, 0, wxRIGHT, kLabelGap);
  }
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_grid, kGridProportion, wxEXPAND | wxFIXED_MINSIZE);
  sizer->Add(labels, 0, wxEXPAND | wxTOP | wxBOTTOM, kLabelRowBorder);
  SetSizer(sizer);
}

tNxPanel::~tNxPanel() = default;

void tNxPanel::onGridAreaSize(wxSizeEvent& event) {
  const int width = event.GetSize().GetWidth();
  // The description column takes what is left: a 600-pixel area with a 200-pixel value column
  // gives it 400. A zero width, or a grid without both columns, is skipped.
  if (width > 0 && m_grid->GetNumberCols() > kDescriptionCol) {
    m_grid->SetColSize(kDescriptionCol, width - m_grid->GetColSize(kValueCol));
  }
  event.Skip();
}

void tNxPanel::onColSize(wxGridSizeEvent& event) {
  const int dragged = event.GetRowOrCol();
  // Whichever column was dragged, the other one takes the rest of the area: dragging the value
  // column to 250 in a 600-pixel area leaves 350.
  const int other = dragged == kValueCol ? kDescriptionCol : kValueCol;
  m_grid->SetColSize(other, m_grid->GetGridWindow()->GetClientSize().GetWidth() -
                                m_grid->GetColSize(dragged));
  event.Skip();
}

// Null when the row's value cell has some other editor.
tGridCellTextEditorPasswd* tNxPanel::editorOf(int row) const {
  const wxGridCellEditorPtr editor(m_grid->GetCellEditor(row, kValueCol));
  // The cell's attribute keeps the editor alive after this reference goes.
  return dynamic_cast<tGridCellTextEditorPasswd*>(editor.get());
}

void tNxPanel::restoreDefault() {
  m_model.restoreDefaults();
  showModel();
}

void tNxPanel::showModel() {
  // Clears the values, then removes every row; the old rows' editors go with their cell
  // attributes.
  m_grid->ClearGrid();
  if (m_grid->GetNumberRows() > 0) m_grid->DeleteRows(0, m_grid->GetNumberRows());
  for (const auto& setting : m_model.rows()) {
    // The new row's index is the row count before the append.
    const int row = m_grid->GetNumberRows();
    m_grid->AppendRows(1);
    const wxString value = shown(setting.value);
    m_grid->SetRowLabelValue(row, shown(setting.key));
    m_grid->SetCellValue(row, kValueCol, value);
    m_grid->SetCellAlignment(row, kValueCol, wxALIGN_CENTRE, wxALIGN_CENTRE);
    m_grid->SetCellValue(row, kDescriptionCol, shown(setting.description));
    // The fitted height also becomes the row's minimum height.
    m_grid->AutoSizeRow(row, true);
    m_grid->SetReadOnly(row, kDescriptionCol);
    // The editor starts from the shown value, so a masked row starts masked; the grid keeps the
    // editor with the cell's attribute.
    m_grid->SetCellEditor(row, kValueCol,
                          new tGridCellTextEditorPasswd(m_grid, static_cast<unsigned>(row), kValueCol, value));
  }
  // Sizes the row labels to the longest shown key.
  m_grid->SetRowLabelSize(wxGRID_AUTOSIZE);
  m_grid->SetColLabelSize(wxGRID_AUTOSIZE);

  const auto& values = m_model.values();
  const struct {
    wxStaticText* label;
    const char* key;
    const char* format;
  } kLabels[] = {
      {m_deviceName, "DEVICE", "Device name: %s"},
      {m_serialNumber, "SERIAL_NUMBER", "Serial number: %s"},
      {m_firmware, "FIRMWARE_VERSION", "Firmware version: %s"},
      {m_firmwareNx, "FIRMWARE_VERSION_NX", "NX Firmware version: %s"},
  };
  // A label whose key the model lacks is hidden rather than left with old text, and the closing
  // Layout re-flows the row of labels.
  for (const auto& info : kLabels) {
    const auto value = values.find(info.key);
    if (value != values.end()) info.label->SetLabel(wxString::Format(info.format, shown(value->second)));
    info.label->Show(value != values.end());
  }
  Layout();
}

void tNxPanel::showValues() {
  const auto& rows = m_model.rows();
  // Bounded by both counts, so if the grid and the model differ in length, only the rows they
  // share are touched.
  for (int row = 0; row < m_grid->GetNumberRows() && static_cast<size_t>(row) < rows.size(); ++row) {
    // Only values change here; the keys, descriptions, editors and labels stay as showModel built
    // them.
    if (auto* editor = editorOf(row)) editor->SetUnasteriskedValue(shown(rows[static_cast<size_t>(row)].value));
  }
}

void tNxPanel::takeEdits() {
  for (int row = 0; row < m_grid->GetNumberRows(); ++row) {
    auto* editor = editorOf(row);
    std::string bytes;
    // The editor refuses what cannot be carried, so every value it holds converts.
    if (editor != nullptr &&
        tSettingsModel::fromText(utf8(editor->GetUnasteriskedValue()), bytes) == tSettingsModel::tValueCheck::kOk) {
      // Grid row i is model row i, as showModel built them in the model's order.
      m_model.setValue(static_cast<size_t>(row), bytes);
    }
  }
}

// ---- the dialog

tSettings::tSettings(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Settings", wxDefaultPosition,
               wxSize(wxGetDisplaySize().GetWidth() / 2, wxGetDisplaySize().GetHeight() / 2),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  SetMinSize(wxSize(kMinWidth, kMinHeight));
  m_notebook = new wxNotebook(this, wxID_ANY);
  // The page holds a reference to m_model, which the dialog keeps for as long as the page exists.
  m_page = new tNxPanel(m_notebook, m_model);
  m_notebook->AddPage(m_page, "Device");

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  const struct {
    const char* label;
    void (tSettings::*handler)(wxCommandEvent&);
  } kButtons[] = {
      {"OK", &tSettings::onOk},
      {"Cancel", &tSettings::onCancel},
      {"Restore Defaults", &tSettings::onRestoreDefaults},
      {"Import...", &tSettings::onImport},
      {"Export...", &tSettings::onExport},
  };
  for (const auto& spec : kButtons) {
    auto* button = new wxButton(this, wxID_ANY, spec.label);
    button->Bind(wxEVT_BUTTON, spec.handler, this);
    buttons->Add(button, 0, wxALIGN_BOTTOM | wxALL, kButtonBorder);
  }
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_notebook, 1, wxEXPAND | wxALL, 0);
  sizer->Add(buttons, 0, wxEXPAND | wxALL, 0);
  SetSizer(sizer);
  Bind(wxEVT_CLOSE_WINDOW, &tSettings::onClose, this);

  // Stays empty when there is no frame or its data source is not a serial source; the model is
  // given it either way.
  std::shared_ptr<tDataSourceSerial> source;
  if (tMyFrame* frame = wxGetApp().getFrame()) {
    source = std::dynamic_pointer_cast<tDataSourceSerial>(frame->m_dataSource);
  }
  bool opened = false;
  {
    // The conversation blocks for a few seconds; a silent device for several.
    wxBusyCursor busy;
    opened = m_model.open(source, std::chrono::milliseconds(kBorrowWaitMs));
  }
  // Both messages are informational: showModel below still runs and shows whatever the model
  // holds.
  if (!opened) {
    wxMessageBox("Connection not detected. Check the connection first.", "Not connected",
                 wxOK | wxCENTRE, nullptr);
  } else if (!m_model.deviceAnswered()) {
    wxMessageBox("The device does not answer. Check that it is powered and connected, then open "
                 "the settings again.",
                 "No answer", wxOK | wxICON_WARNING | wxCENTRE, nullptr);
  }
  m_page->showModel();
  Layout();
  Centre(wxBOTH);
}

tSettings::~tSettings() {
  // Closing returns the port; a dialog destroyed without closing still must.
  m_model.close();
}

void tSettings::saveAll() {
  // The typed values must reach the model before it writes them.
  m_page->takeEdits();
  const tSettingsModel::tSaveReport report = m_model.saveAll();
  // Cleared even when saving fails in part, so the Close that follows does not ask again.
  m_askOnClose = false;
  // A full save is quiet; otherwise one message lists each group of keys that is not empty.
  if (report.saved()) return;
  wxString message = "Not all settings were saved.";
  if (!report.rejected.empty()) message += "\n\nRefused by the device: " + joined(report.rejected);
  if (!report.unanswered.empty()) message += "\n\nNot answered by the device: " + joined(report.unanswered);
  if (!report.unsent.empty()) {
    message += "\n\nNot written, because the value could not be read whole: " + joined(report.unsent);
  }
  if (!report.unsendable.empty()) {
    message += "\n\nNot written, because the value holds a line break or another control character: " +
               joined(report.unsendable);
  }
  wxMessageBox(message, "Settings not saved", wxOK | wxICON_WARNING | wxCENTRE, nullptr);
}

bool tSettings::doWithSlave(std::function<void(tSerial*)> work) {
  tSerial* port = m_model.port();
  if (port == nullptr) return false;
  // Flushes old input first, so that the line read next is the answer to this command.
  port->flushInput();
  port->writeLine("AT+NX_TRANSPARENT_CONFIG");
  std::string answer;
  port->readLine(answer, 0);
  // Any answer other than "AT+OK" gives false before work runs.
  if (answer != "AT+OK") return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(kTransparentSettleMs));
  // The second flush drops what arrived while the device switched modes, so work starts on fresh
  // input.
  port->flushInput();
  work(port);
  port->writeLine("AT+EXIT_TRANSPARENT");
  // True once work has run, whatever work did.
  return true;
}

void tSettings::onOk(wxCommandEvent&) {
  // saveAll clears m_askOnClose, so the close asks nothing.
  saveAll();
  Close();
}

void tSettings::onCancel(wxCommandEvent&) {
  wxLogMessage("Closing settings, not changing anything");
  // Skips the save prompt; onClose still returns the port.
  m_askOnClose = false;
  Close();
}

void tSettings::onRestoreDefaults(wxCommandEvent&) {
  // Without a borrowed port there is nothing to restore, and the page stays as it is.
  if (m_model.port() == nullptr) return;
  wxBusyCursor busy;
  m_page->restoreDefault();
}

void tSettings::onExport(wxCommandEvent&) {
  wxFileDialog dialog(this, "Select a file", kDefaultFolder, kDefaultFile, kFileWildcard,
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) return;
  // Values typed but not yet saved go into the file too.
  m_page->takeEdits();
  const std::string path(dialog.GetPath().fn_str());
  std::string error;
  if (!settingsFileWrite(path, m_model.exportText(), error)) {
    // The error text is taken in the file-name encoding.
    showError(wxString::Format("The settings file could not be written:\n%s", wxString(error.c_str(), wxConvFile)));
  }
}

void tSettings::onImport(wxCommandEvent&) {
  wxFileDialog dialog(this, "Select a file", kDefaultFolder, kDefaultFile, kFileWildcard,
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return;
  const std::string path(dialog.GetPath().fn_str());
  std::string bytes, error;
  if (!settingsFileRead(path, bytes, error)) {
    showError(wxString::Format("The settings file could not be read:\n%s", wxString(error.c_str(), wxConvFile)));
    return;
  }
  // Values typed before the import stay where the file says nothing.
  m_page->takeEdits();
  const tSettingsModel::tImportReport report = m_model.importText(bytes);
  switch (report.error) {
    case tSettingsFileError::kParse:
      showError("Settings file parse error");
      return;
    case tSettingsFileError::kVersion:
      showError("Unsupported settings format - please update application");
      return;
    case tSettingsFileError::kNone:
      break;
  }
  // Refreshes the existing rows only; the information labels are not rebuilt.
  m_page->showValues();
  if (!report.refused.empty()) {
    showError("These values were not imported: they hold a line break, another control character "
              "or a character that the device's 8-bit text cannot carry: " +
              joined(report.refused));
  }
}

void tSettings::onClose(wxCloseEvent& event) {
  if (m_model.port() != nullptr) {
    if (m_askOnClose) {
      // Cancel is offered only when this close may be vetoed.
      const int answer = wxMessageBox("Save current settings to the device?", "Please confirm",
                                      wxICON_QUESTION | wxCENTRE | wxYES_NO | (event.CanVeto() ? wxCANCEL : 0),
                                      nullptr);
      // Cancel keeps the dialog open and the port borrowed; Yes saves first, and No closes without
      // saving.
      if (answer == wxCANCEL) {
        event.Veto();
        return;
      }
      if (answer == wxYES) saveAll();
    }
    // Returns the port here, before the dialog ends.
    m_model.close();
  }
  event.Skip();  // the toolkit ends the modal dialog
}

}  // namespace nDialog
