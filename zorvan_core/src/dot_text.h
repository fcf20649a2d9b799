// Text inside the HTML-like labels of Graphviz DOT documents.
#pragma once

#include <string>
#include <string_view>

namespace zorvan {

// `text` with the characters that HTML-like labels give meaning escaped.
inline std::string dot_html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace zorvan
