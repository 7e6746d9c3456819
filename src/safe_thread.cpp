#include "safe_thread.h"

#include <exception>
#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

#include <wx/log.h>

#include "proto/backtracer.h"

namespace {
// What a thread that ended by an exception returns.
wxThread::ExitCode const kExceptionExitCode = reinterpret_cast<wxThread::ExitCode>(1);
}  // namespace

tSafeThread::tSafeThread(std::function<void*()> fn, wxThreadKind kind)
    : wxThread(kind), m_fn(std::move(fn)) {}

tSafeThread::~tSafeThread() = default;

wxThread::ExitCode tSafeThread::Entry() {
  try {
    return m_fn();
  } catch (std::exception const& e) {
    wxLogError("%s:%d(%s): exception: %s", __FILE__, __LINE__, __func__, e.what());
    backtracerDump();
  } catch (...) {
#ifdef __GLIBCXX__
    // A cancelled thread (wxThread::Kill) unwinds by an exception that is not C++'s;
    // swallowing it aborts the process.
    if (!abi::__cxa_current_exception_type()) throw;
#endif
    wxLogError("%s:%d(%s): unknown exception", __FILE__, __LINE__, __func__);
    backtracerDump();
  }
  return kExceptionExitCode;
}
