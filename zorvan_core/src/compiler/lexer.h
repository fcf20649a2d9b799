// Tokens of GS2 source text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compiler.h"

namespace zorvan::compiler {

enum class TokenKind : uint8_t { End, Name, Integer, Float, String, Punct };

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;    // name, punctuation, float spelling, or the string's value
  int64_t value = 0;   // Integer
  uint32_t line = 1;
  uint32_t column = 1;
  bool is(std::string_view punct) const { return kind == TokenKind::Punct && text == punct; }
  bool is_name(std::string_view name) const { return kind == TokenKind::Name && text == name; }
};

// Splits the whole source into tokens (the last one is End). Comments and
// whitespace leave nothing.
Result<std::vector<Token>, CompileError> tokenize(std::string_view source);

}  // namespace zorvan::compiler
