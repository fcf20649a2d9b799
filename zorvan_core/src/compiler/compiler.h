// The GS2 compiler: source text in, the whole .gs2bc file out, laid out the way
// the game's own compiler lays it out.
#pragma once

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

// The whole .gs2bc file for a GS2 source text.
Result<std::string, CompileError> compile_source(std::string_view source);

}  // namespace zorvan::compiler
