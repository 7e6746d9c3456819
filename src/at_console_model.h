// What the AT console decides without a window: the line a typed command becomes, and how
// much of the communication monitor goes before more received text is appended.
#pragma once

#include <wx/string.h>

// Above this many lines the monitor is cut before the next append (this many are left
// alone).
constexpr long kAtMonitorMaxLines = 5001;
// What a cut by lines leaves: the newest lines.
constexpr long kAtMonitorKeptLines = 4501;
// Characters removed at a time when the monitor is full: small, so little history goes.
constexpr long kAtMonitorCutChars = 1000;
// The monitor's own cap: the toolkit's multi-line control here raises no maximum-length
// event, and one unending line (or long hexadecimal dumps) would grow it without bound.
constexpr long kAtMonitorMaxChars = 512 * 1024;

// Sets `command` to `prefix` followed by `typed`; false, and `command` untouched, when
// nothing is typed (the prefix alone is never sent).
bool atConsoleCommand(const wxString& prefix, const wxString& typed, wxString& command);

// The first line to keep when a monitor holding `lineCount` lines gets more text; 0 when it
// stays whole.
long atConsoleFirstKeptLine(long lineCount);

// How the monitor makes room for `incoming` more characters while it holds `length`.
struct _tAtMonitorCut {
  long removeChars;   // from the front of the monitor
  long skipIncoming;  // from the front of the incoming text, when it alone exceeds the cap
};
_tAtMonitorCut atConsoleCharCut(long length, long incoming);
