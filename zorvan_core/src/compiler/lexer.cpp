/*
 * Turns GS2 source text into a list of tokens, each with its kind, text and 1-based position. A
 * single pass moves one offset forward: the main loop skips blanks and comments, records where the
 * token begins, then picks a scanner by the first byte. The scanners share the offset and the line
 * bookkeeping, and each leaves the offset just past what it consumed. The first error ends the run
 * and no tokens are returned. At the end of input, a default token with just a position closes the
 * list.
 */
#include "compiler/lexer.h"

#include <array>

namespace zorvan::compiler {
namespace {

// Takes unsigned char so that bytes from 0x80 up compare as large values; they match no range and
// cannot be part of a name.
bool is_name_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_name_char(unsigned char c) { return is_name_start(c) || is_digit(c); }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Longest first.
constexpr std::array<std::string_view, 32> kPuncts = {
    "<<=", ">>=", "==", "!=", "<=", ">=", "=<", "=>", "<>", ":=", "&&", "||", "++", "--", "+=", "-=",
    "*=",  "/=",  "%=", "@=", "^=", "|=", "&=", "<<", ">>", "::", "+",  "-",  "*",  "/",  "%",  "^"};
constexpr std::string_view kSingle = "<>=!~&|@?:;,.(){}[]";

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  // Blanks must be skipped before the position is taken, or a token would report where the gap
  // before it starts.
  Result<std::vector<Token>, CompileError> run() {
    std::vector<Token> out;
    for (;;) {
      ZV_TRY_VOID(skip_space());
      Token t;
      t.line = line_;
      t.column = column();
      if (pos_ >= src_.size()) {
        out.push_back(std::move(t));
        return out;
      }
      unsigned char c = src_[pos_];
      if (is_name_start(c)) {
        // A dot starts a number if a digit follows, so ".5" is one token, while the dot in "a.b"
        // goes to lex_punct.
        lex_name(t);
      } else if (is_digit(c) || (c == '.' && pos_ + 1 < src_.size() && is_digit(src_[pos_ + 1]))) {
        ZV_TRY_VOID(lex_number(t));
      } else if (c == '"' || c == '\'') {
        ZV_TRY_VOID(lex_string(t));
      } else {
        ZV_TRY_VOID(lex_punct(t));
      }
      out.push_back(std::move(t));
    }
  }

 private:
  uint32_t column() const { return static_cast<uint32_t>(pos_ - line_start_ + 1); }
  CompileError error_here(std::string message) const { return {line_, column(), std::move(message)}; }

  // Call this while pos_ is still on the '\n'. With the newline at offset 4, line_start_ becomes 5
  // and the byte there gets column 1.
  void newline() {
    ++line_;
    line_start_ = pos_ + 1;
  }

  Result<void, CompileError> skip_space() {
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == '\n') {
        newline();
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '/') {
        while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
      } else if (c == '/' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '*') {
        // Built before moving on, so the error points at the opening of the comment and not at the
        // end of the file.
        CompileError err = error_here("unterminated comment");
        pos_ += 2;
        for (;;) {
          if (pos_ + 1 >= src_.size()) return unexpected(std::move(err));
          if (src_[pos_] == '*' && src_[pos_ + 1] == '/') {
            pos_ += 2;
            break;
          }
          if (src_[pos_] == '\n') newline();
          ++pos_;
        }
      } else {
        break;
      }
    }
    return {};
  }

  void lex_name(Token& t) {
    size_t start = pos_;
    for (;;) {
      while (pos_ < src_.size() && is_name_char(src_[pos_])) ++pos_;
      // Foo::bar and $pref::Video::x are one name.
      if (pos_ + 2 < src_.size() && src_[pos_] == ':' && src_[pos_ + 1] == ':' &&
          is_name_char(src_[pos_ + 2])) {
        // A name character is known to follow, so the next round always extends the name. In
        // "Foo::" followed by a space, the "::" is left to become punctuation.
        pos_ += 2;
        continue;
      }
      break;
    }
    t.kind = TokenKind::Name;
    t.text.assign(src_.substr(start, pos_ - start));
  }

  Result<void, CompileError> lex_number(Token& t) {
    size_t start = pos_;
    if (src_[pos_] == '0' && pos_ + 1 < src_.size() && (src_[pos_ + 1] == 'x' || src_[pos_ + 1] == 'X')) {
      pos_ += 2;
      size_t digits = pos_;
      uint64_t v = 0;
      while (pos_ < src_.size() && is_hex(src_[pos_])) {
        unsigned char c = src_[pos_];
        // Setting bit 0x20 lowercases the letter: 'F' becomes 'f', which gives 5 + 10 = 15.
        unsigned d = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
        // Stops accumulating once past 32 bits, so a very long literal cannot wrap around to a
        // small value; its remaining digits are still consumed.
        if (v <= 0xffffffffull) v = v * 16 + d;
        ++pos_;
      }
      if (pos_ == digits) return unexpected(CompileError{t.line, t.column, "hexadecimal literal without digits"});
      if (v > 0xffffffffull) return unexpected(CompileError{t.line, t.column, "integer literal out of range"});
      t.kind = TokenKind::Integer;
      t.value = static_cast<int64_t>(v);
      t.text.assign(src_.substr(start, pos_ - start));
      return check_after_number(t);
    }
    while (pos_ < src_.size() && is_digit(src_[pos_])) ++pos_;
    bool is_float = false;
    if (pos_ < src_.size() && src_[pos_] == '.') {
      // Rejects "1." and "1.x"; for ".5" the integer part is simply empty.
      if (pos_ + 1 >= src_.size() || !is_digit(src_[pos_ + 1])) {
        return unexpected(CompileError{t.line, t.column, "a number cannot end with '.'"});
      }
      is_float = true;
      ++pos_;
      while (pos_ < src_.size() && is_digit(src_[pos_])) ++pos_;
    }
    t.text.assign(src_.substr(start, pos_ - start));
    if (is_float) {
      t.kind = TokenKind::Float;
    } else {
      uint64_t v = 0;
      for (char c : t.text) {
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Leaving early keeps v from wrapping. 4294967295 is still an Integer, 4294967296 becomes
        // a Float, whereas a hexadecimal literal that large is an error.
        if (v > 0xffffffffull) break;
      }
      if (v > 0xffffffffull) {
        t.kind = TokenKind::Float;  // too big for an integer: kept as written
      } else {
        t.kind = TokenKind::Integer;
        t.value = static_cast<int64_t>(v);
      }
    }
    return check_after_number(t);
  }

  // Without this, "12abc" would split silently into a number and a name. It also rejects exponents
  // such as "1e5".
  Result<void, CompileError> check_after_number(const Token& t) {
    if (pos_ < src_.size() && is_name_char(src_[pos_])) {
      return unexpected(CompileError{t.line, t.column, "malformed number '" + t.text + "'"});
    }
    return {};
  }

  // Stores the decoded text without its quotes. Either quote character may appear bare inside a
  // string opened with the other.
  Result<void, CompileError> lex_string(Token& t) {
    char quote = src_[pos_++];
    t.kind = TokenKind::String;
    for (;;) {
      // A string cannot span lines, so the line bookkeeping needs no update in here.
      if (pos_ >= src_.size() || src_[pos_] == '\n') {
        return unexpected(CompileError{t.line, t.column, "unterminated string"});
      }
      char c = src_[pos_++];
      if (c == quote) return {};
      if (c != '\\') {
        t.text.push_back(c);
        continue;
      }
      if (pos_ >= src_.size()) return unexpected(CompileError{t.line, t.column, "unterminated string"});
      char e = src_[pos_++];
      switch (e) {
        case 'n': t.text.push_back('\n'); break;
        case 't': t.text.push_back('\t'); break;
        case 'r': t.text.push_back('\r'); break;
        case '\\': t.text.push_back('\\'); break;
        case '"': t.text.push_back('"'); break;
        case '\'': t.text.push_back('\''); break;
        // Needs its own case: the default branch would take the newline into the string without
        // counting the line.
        case '\n':
          return unexpected(CompileError{t.line, t.column, "unterminated string"});
        default:
          // Unknown escapes keep their backslash.
          t.text.push_back('\\');
          t.text.push_back(e);
      }
    }
  }

  // The caller guarantees at least one byte left, so rest[0] is valid. Table order decides the
  // split: "<<=" is matched before "<<" can leave a stray "=".
  Result<void, CompileError> lex_punct(Token& t) {
    std::string_view rest = src_.substr(pos_);
    for (std::string_view p : kPuncts) {
      if (rest.starts_with(p)) {
        t.kind = TokenKind::Punct;
        t.text.assign(p);
        pos_ += p.size();
        return {};
      }
    }
    if (kSingle.find(rest[0]) != std::string_view::npos) {
      t.kind = TokenKind::Punct;
      t.text.assign(1, rest[0]);
      ++pos_;
      return {};
    }
    // Unsigned, so that the shift below gives an index from 0 to 15; byte 0xC3 is shown as "byte
    // 0xC3" in lowercase digits.
    unsigned char c = rest[0];
    std::string shown;
    if (c >= 0x20 && c < 0x7f) {
      shown = std::string("'") + static_cast<char>(c) + "'";
    } else {
      static const char* hex = "0123456789abcdef";
      shown = std::string("byte 0x") + hex[c >> 4] + hex[c & 15];
    }
    return unexpected(error_here("unexpected character " + shown));
  }

  // A view, so the source must outlive the lexer.
  std::string_view src_;
  size_t pos_ = 0;
  size_t line_start_ = 0;
  uint32_t line_ = 1;
};

}  // namespace

Result<std::vector<Token>, CompileError> tokenize(std::string_view source) { return Lexer(source).run(); }

}  // namespace zorvan::compiler
