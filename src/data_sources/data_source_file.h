// Plays a recorded traffic log back through the same worker loop and stream cutter as a live
// device. A playback clock of its own advances one second per played second of traffic,
// paced by the playback speed; at the end of the file the source stops, rewinds, clears the
// aircraft store and tells the console page.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

#include <wx/file.h>
#include <wx/string.h>

#include "data_sources/data_source_base.h"

// Final: its constructor starts the worker, which must not see a further-derived part
// still under construction.
class tDataSourceFile final : public tDataSourceBase {
 public:
  static constexpr double kMinSpeed = 1.0;   // real time
  static constexpr double kMaxSpeed = 10.0;  // the speed slider's top

  // Opens the file and starts the worker stopped: the creator sets the state to run. The
  // ticks of the playback clock sleep on `clock`.
  tDataSourceFile(wxString path, double speed, aClock& clock = clockSystem());
  ~tDataSourceFile() override;

  // Any thread; the next clock tick uses it. Clamped to [kMinSpeed, kMaxSpeed].
  void setPlaybackSpeed(double speed);
  // How long one clock tick sleeps at this speed (clamped as above).
  static unsigned long tickSleepMs(double speed);

 private:
  static double clampSpeed(double speed);

  void onNeedMoreData() override;
  void onStop() override;
  tTimePoint onValidFrame(tProtoFrame const& frame) override;
  // Sleeps one tick, advances the clock and remembers the report's seconds.
  tTimePoint tick(tProtoFrame const& frame);
  tTimePoint clockTime() const;

  // Worker thread only, except in the constructor and destructor.
  int m_lastTimeSeconds = INT_MIN;  // of the last report that advanced the clock
  wxFile m_file;
  std::atomic<double> m_speed;
  bool m_endOfFile = false;
  uint64_t m_clock = 0;  // whole played seconds
  bool m_inputFinished = false;  // the cutter was told that the file ended
};
