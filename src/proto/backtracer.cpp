#include "proto/backtracer.h"

#include <backtrace.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace {

constexpr size_t kLineSize = 1000;  // longer lines are cut; a frame line is far shorter
constexpr int kThreaded = 1;        // dumps may run on several threads at once
constexpr int kSkipNoFrame = 0;

std::string s_AppFileName;
std::function<void(const char*)> s_cbPrint;
backtrace_state* s_pBacktraceState = nullptr;

// One walk over the stack; lives on the dumping thread's stack.
struct tWalk {
  backtrace_state* state;
  bool error;
};

__attribute__((format(printf, 1, 2))) void emit(const char* format, ...) {
  char line[kLineSize];
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (written < 0) return;
  s_cbPrint(line);
}

// Also the state's error callback, called then without a walk.
void onError(void* data, const char* message, int errorNumber) {
  if (s_cbPrint) emit("[BACKTRACE] Error %s(%d)", message ? message : "??", errorNumber);
  if (data != nullptr) static_cast<tWalk*>(data)->error = true;
}

void onSymInfo(void* /*data*/, uintptr_t pc, const char* symbol, uintptr_t /*value*/,
               uintptr_t /*size*/) {
  if (symbol != nullptr) {
    emit("[BACKTRACE] %lx %s ??:0\n", static_cast<unsigned long>(pc), symbol);
  } else {
    emit("[BACKTRACE] %lx ?? ??:0\n", static_cast<unsigned long>(pc));
  }
}

int onFull(void* data, uintptr_t pc, const char* fileName, int line, const char* function) {
  if (function != nullptr) {
    emit("[BACKTRACE] %lx %s %s:%d\n", static_cast<unsigned long>(pc), function,
         fileName ? fileName : "??", line);
  } else {
    backtrace_syminfo(static_cast<tWalk*>(data)->state, pc, onSymInfo, onError, data);
  }
  return 0;
}

int onSimple(void* data, uintptr_t pc) {
  backtrace_pcinfo(static_cast<tWalk*>(data)->state, pc, onFull, onError, data);
  return 0;  // go on over every frame
}

}  // namespace

void backtracerInit(std::string const& executableName, std::function<void(const char*)> sink) {
  s_AppFileName = executableName;
  s_cbPrint = std::move(sink);
  // libbacktrace keeps the name's pointer and reads the file at the first lookup.
  s_pBacktraceState =
      backtrace_create_state(s_AppFileName.c_str(), kThreaded, onError, nullptr);
}

__attribute__((noinline)) int backtracerDump() {
  // Without a state (its creation failed and said so) there is nothing to walk with.
  if (!s_cbPrint || s_pBacktraceState == nullptr) return 0;
  tWalk walk{s_pBacktraceState, false};
  return backtrace_simple(s_pBacktraceState, kSkipNoFrame, onSimple, onError, &walk);
}
