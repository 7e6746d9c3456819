// Runs one stage of the map view's frame like a thread entry: an exception is logged with
// the stage's place and a backtrace, and the frame goes on with its next stage.
#pragma once

#include <exception>

#include <wx/log.h>

#include "proto/backtracer.h"

// True when the stage ran to its end.
template <typename F>
bool glmapGuarded(const char* file, int line, const char* function, F&& stage) {
  try {
    stage();
    return true;
  } catch (std::exception const& e) {
    wxLogError("%s:%d(%s): exception: %s", file, line, function, e.what());
  } catch (...) {
    wxLogError("%s:%d(%s): unknown exception", file, line, function);
  }
  backtracerDump();
  return false;
}

// A stage of Render(), named as the map view's frame.
#define GLMAP_GUARDED(...) glmapGuarded(__FILE__, __LINE__, "Render", __VA_ARGS__)
