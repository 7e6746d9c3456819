/*
 * Does plain arithmetic for the AT console: the command line to send, and how much monitor text to
 * drop by lines or characters.
 */
#include "at_console_model.h"

#include <algorithm>

bool atConsoleCommand(const wxString& prefix, const wxString& typed, wxString& command) {
  if (typed.empty()) return false;
  command = prefix + typed;
  return true;
}

long atConsoleFirstKeptLine(long lineCount) {
  return lineCount > kAtMonitorMaxLines ? lineCount - kAtMonitorKeptLines : 0;
}

_tAtMonitorCut atConsoleCharCut(long length, long incoming) {
  _tAtMonitorCut cut{0, 0};
  length = std::max(0L, length);
  incoming = std::max(0L, incoming);
  if (incoming > kAtMonitorMaxChars) {
    // Nothing of the old text survives, and only the newest part of the new one fits.
    cut.removeChars = length;
    cut.skipIncoming = incoming - kAtMonitorMaxChars;
    return cut;
  }
  const long excess = length + incoming - kAtMonitorMaxChars;
  if (excess <= 0) return cut;
  // At least kAtMonitorCutChars go, so that small appends do not trim every time: with length
  // 524000 and incoming 500, the excess is 212 and 1000 characters go.
  cut.removeChars = std::min(length, std::max(excess, kAtMonitorCutChars));
  return cut;
}
