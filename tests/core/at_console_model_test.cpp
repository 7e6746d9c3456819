// The AT console's decisions: the line a typed command becomes and how the monitor makes
// room for more text.
#include "at_console_model.h"

#include <gtest/gtest.h>

namespace {

TEST(AtConsoleCommand, PrefixAndTypedText) {
  struct Case {
    const char* name;
    const char* prefix;
    const char* typed;
    bool sent;
    const char* command;
  };
  const Case kCases[] = {
      {"default prefix", "AT+", "SETTINGS?", true, "AT+SETTINGS?"},
      {"prefix emptied by the user", "", "AT+INFO", true, "AT+INFO"},
      {"prefix changed", "at+", "help", true, "at+help"},
      {"nothing typed: the prefix alone is never sent", "AT+", "", false, "untouched"},
      {"nothing at all", "", "", false, "untouched"},
      {"spaces count as typed", "AT+", " ", true, "AT+ "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    wxString command = "untouched";
    EXPECT_EQ(atConsoleCommand(c.prefix, c.typed, command), c.sent);
    EXPECT_EQ(command, wxString(c.command));
  }
}

TEST(AtConsoleLines, CutOnlyAboveTheCap) {
  struct Case {
    long lines;
    long firstKept;
  };
  const Case kCases[] = {
      {0, 0},
      {1, 0},
      {kAtMonitorMaxLines, 0},                                   // 5001 lines are left alone
      {kAtMonitorMaxLines + 1, 501},                             // 5002 lose their first 501
      {20000, 20000 - kAtMonitorKeptLines},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(atConsoleFirstKeptLine(c.lines), c.firstKept);
    if (c.firstKept > 0) {
      EXPECT_EQ(c.lines - c.firstKept, kAtMonitorKeptLines);
    }
  }
}

TEST(AtConsoleChars, MakesRoomWithinTheCap) {
  struct Case {
    const char* name;
    long length;
    long incoming;
    long remove;
    long skip;
  };
  const long kMax = kAtMonitorMaxChars;
  const Case kCases[] = {
      {"empty monitor, small text", 0, 10, 0, 0},
      {"exactly full after the append", kMax - 10, 10, 0, 0},
      {"one over: a whole cut goes", kMax - 10, 11, kAtMonitorCutChars, 0},
      {"far over: as much as needed", kMax, 5000, 5000, 0},
      {"more than the monitor holds would go: all of it", 500, kMax, 500, 0},
      {"the new text alone is too long: its newest part", 300, kMax + 7, 300, 7},
      {"nothing incoming into a full monitor", kMax, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const _tAtMonitorCut cut = atConsoleCharCut(c.length, c.incoming);
    EXPECT_EQ(cut.removeChars, c.remove);
    EXPECT_EQ(cut.skipIncoming, c.skip);
    EXPECT_LE(c.length - cut.removeChars + c.incoming - cut.skipIncoming, kMax);
  }
}

}  // namespace
