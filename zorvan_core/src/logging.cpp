/*
 * Hands log messages to one process-wide sink, with a mutex guarding both its replacement and its
 * calls.
 */
#include "logging.h"

#include <mutex>

namespace zorvan {
namespace {
std::mutex sink_mutex;
LogSink& sink_slot() {
  static LogSink sink;
  return sink;
}
}  // namespace

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex);
  LogSink previous = std::move(sink_slot());
  sink_slot() = std::move(sink);
  return previous;
}

void log_message(LogLevel level, std::string_view target, std::string_view message) {
  std::lock_guard lock(sink_mutex);
  // The lock is still held during the call, so a sink must not log or replace the sink itself.
  if (sink_slot()) sink_slot()(level, target, message);
}

}  // namespace zorvan
