// Code generator: the syntax tree to the four sections of a .gs2bc file.
#pragma once

#include <string>

#include "compiler/compiler.h"
#include "compiler/syntax.h"

namespace zorvan::compiler {

Result<std::string, CompileError> generate(const Program& program);

}  // namespace zorvan::compiler
