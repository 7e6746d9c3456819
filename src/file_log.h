// The traffic log writer: records every unit the cutter consumed, between a start and a stop
// banner, into a file opened for appending; its thread commits the file to disk about once a
// second.
#pragma once

#include <wx/file.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <cstdint>
#include <string>

#include "safe_thread.h"

class tFileLog : public tSafeThread {
 public:
  // Opens (or creates) the file for appending and writes the start banner; a file that does
  // not open leaves a writer that writes nothing.
  explicit tFileLog(wxString const& path);
  // Ends the flush thread, then writes the stop banner and closes the file.
  ~tFileLog() override;

  bool isOk() const { return m_file.IsOpened(); }
  // Appends the bytes as they are; true only when every byte was written.
  bool write(std::string const& bytes);
  // The flush loop that the thread runs, until the thread is asked to end.
  void* workerFn();

 private:
  bool writeAll(std::string const& bytes);  // with m_mutex held

  wxFile m_file;
  wxMutex m_mutex;  // serialises writes: units and banners never interleave
  uint8_t m_counter = 0;
  bool m_threadStarted = false;
};
