// Recursive-descent parser: tokens to the syntax tree.
#pragma once

#include <string_view>

#include "compiler/compiler.h"
#include "compiler/syntax.h"

namespace zorvan::compiler {

Result<Program, CompileError> parse_program(std::string_view source);

}  // namespace zorvan::compiler
