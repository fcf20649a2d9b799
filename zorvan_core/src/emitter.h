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
};

struct EmitResult {
  std::string text;                   // no trailing newline
  std::vector<std::string> comments;  // gathered, not yet printed
};

class Emitter {
 public:
  explicit Emitter(EmitterConfig config) : config_(config) {}
  EmitResult emit(const AstNode& node);
  EmitResult emit_expression(const Expression& expression);

 private:
  EmitterConfig config_;
  // Implementation detail of the printer (see emitter.cpp).
  friend class EmitterImpl;
};

}  // namespace zorvan
