// A tiny leveled logger. It has no output until a sink is installed.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace zorvan {

enum class LogLevel : uint8_t { Error, Warning, Info, Debug };

using LogSink = std::function<void(LogLevel level, std::string_view target, std::string_view message)>;

// Installs (or, with an empty function, removes) the process-wide sink.
// Returns the previous one. Not meant to be changed while decompiling.
LogSink set_log_sink(LogSink sink);
void log_message(LogLevel level, std::string_view target, std::string_view message);
inline void log_warning(std::string_view target, std::string_view message) {
  log_message(LogLevel::Warning, target, message);
}

}  // namespace zorvan
