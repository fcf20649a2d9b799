// The GS2 compiler: source text in, the whole .gs2bc file out, laid out the way
// the game's own compiler lays it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common.h"

namespace zorvan::compiler {

struct CompileError {
  uint32_t line;    // 1-based
  uint32_t column;  // 1-based, in bytes
  std::string message;
};

// Largest source accepted. Compiling takes about 50 bytes of memory per byte
// of source at its peak, and jump targets are 16 bits, so real scripts stay
// far below this.
inline constexpr size_t kMaxSourceBytes = size_t{16} << 20;

// The whole .gs2bc file for a GS2 source text.
Result<std::string, CompileError> compile_source(std::string_view source);

}  // namespace zorvan::compiler
