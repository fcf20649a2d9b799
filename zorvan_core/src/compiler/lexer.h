// Tokens of GS2 source text.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compiler.h"

namespace zorvan::compiler {

enum class TokenKind : uint8_t { End, Name, Integer, Float, String, Punct };

struct Token {
  TokenKind kind = TokenKind::End;
  // Name, punctuation, number spelling or a string literal's value: a view
  // into the source, or into TokenList::decoded for strings with escapes.
  std::string_view text;
  int64_t value = 0;   // Integer
  uint32_t line = 1;
  uint32_t column = 1;
  // Sizes and first characters first: most tokens differ there.
  bool is(std::string_view punct) const {
    return kind == TokenKind::Punct && text.size() == punct.size() && text[0] == punct[0] &&
           (punct.size() == 1 || std::string_view(text) == punct);
  }
  bool is_name(std::string_view name) const {
    return kind == TokenKind::Name && text.size() == name.size() && text[0] == name[0] &&
           std::string_view(text) == name;
  }
};

struct TokenList {
  std::vector<Token> tokens;          // the last one is End
  std::deque<std::string> decoded;    // string literals with escapes, decoded
};

// Splits the whole source into tokens. Comments and whitespace leave nothing.
// The tokens view the source, which must outlive them.
Result<TokenList, CompileError> tokenize(std::string_view source);

}  // namespace zorvan::compiler
