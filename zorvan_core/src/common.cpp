/*
 * Renders text and failures in readable form: one byte-by-byte routine serves all the quoting
 * styles, and two helpers word operating system errors and broken invariants.
 */
#include "common.h"

#include <cstring>
#include <string>

namespace zorvan {

void append_quoted(std::string& out, std::string_view text, QuoteStyle style) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    switch (byte) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\'':
        if (style == QuoteStyle::Gs2Source || style == QuoteStyle::Gs2SourceText) {
          out += "\\'";
          continue;
        }
        break;
      case '\0':
        if (style == QuoteStyle::Debug) {
          out += "\\0";
          continue;
        }
        break;
      default: break;
    }
    const bool control = byte < 0x20 || byte == 0x7f;
    if (control || (style == QuoteStyle::Gs2Source && byte >= 0x80)) {
      if (style == QuoteStyle::Debug) {
        out += "\\u{";
        if (byte >= 0x10) out += kHex[byte >> 4];
        out += kHex[byte & 0xf];
        out += '}';
      } else {
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xf];
      }
    } else {
      out += ch;
    }
  }
  out += '"';
}

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

void invariant_failure(const char* message, const char* file, int line) {
  throw InternalError(std::string("internal invariant broken at ") + file + ":" +
                      std::to_string(line) + ": " + message);
}

}  // namespace zorvan
