// The one way to run work off the GUI thread: a thread that runs a function object and never
// lets an exception out; an escaping exception is logged with a backtrace and ends the thread
// with exit code 1.
#pragma once

#include <wx/thread.h>

#include <functional>

class tSafeThread : public wxThread {
 public:
  // Does not start the thread: the creator (or a derived constructor) calls Run().
  tSafeThread(std::function<void*()> fn, wxThreadKind kind);
  ~tSafeThread() override;

 protected:
  // Returns fn's result, or 1 when it throws (an empty fn throws std::bad_function_call).
  ExitCode Entry() override;

 private:
  std::function<void*()> m_fn;
};
