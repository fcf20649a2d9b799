#include "common.h"

#include <execinfo.h>

#include <string>

namespace zorvan {

Backtrace Backtrace::capture() {
  Backtrace trace;
  trace.depth = ::backtrace(trace.frames.data(), static_cast<int>(trace.frames.size()));
  return trace;
}

void invariant_failure(const char* message, const char* file, int line) {
  throw InternalError(std::string("internal invariant broken at ") + file + ":" +
                      std::to_string(line) + ": " + message);
}

}  // namespace zorvan
