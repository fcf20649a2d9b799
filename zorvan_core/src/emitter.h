// Prints the AST as GS2 source text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ast/ast.h"

namespace zorvan {

struct EmitterConfig {
  uint64_t indent = 0;
  uint64_t indent_step = 4;
  bool minified = false;  // carried along; no printing rule reads it
  bool format_hex = true;
  bool kandr = false;
  bool top_level = true;
  bool show_ssa_versions = false;
  // Readable mode: operators bracketed only where GS2's precedence needs it,
  // dynamic members as `obj.(expr)`, string bytes above 127 kept as they are.
  bool readable = false;

  // The configuration a print starts from: no indentation, steps of four,
  // at the top level of a statement.
  static EmitterConfig starting(bool minified, bool format_hex, bool kandr, bool show_ssa_versions) {
    EmitterConfig config;
    config.indent = 0;
    config.indent_step = 4;
    config.minified = minified;
    config.format_hex = format_hex;
    config.kandr = kandr;
    config.top_level = true;
    config.show_ssa_versions = show_ssa_versions;
    return config;
  }
};

struct EmitResult {
  std::string text;                   // no trailing newline
  std::vector<std::string> comments;  // gathered, not yet printed
  // The whole text would pass the byte limit: printing stopped early and
  // `text` holds only a prefix of it, at most the limit long.
  bool stopped = false;
};

class Emitter {
 public:
  static constexpr uint64_t kNoLimit = UINT64_MAX;

  // `max_bytes` bounds the printed text: nested code indents every line by
  // its depth, so a text can be quadratic in the size of its tree.
  explicit Emitter(EmitterConfig config, uint64_t max_bytes = kNoLimit) : config_(config), max_bytes_(max_bytes) {}
  EmitResult emit(const AstNode& node);
  EmitResult emit_expression(const Expression& expression);

 private:
  EmitterConfig config_;
  uint64_t max_bytes_;
  // Implementation detail of the printer (see emitter.cpp).
  friend class EmitterImpl;
};

}  // namespace zorvan
