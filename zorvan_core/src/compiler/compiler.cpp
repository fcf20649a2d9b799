/*
 * Parses the source, then generates the file; a parse error returns before generation starts.
 */
#include "compiler/compiler.h"

#include "compiler/codegen.h"
#include "compiler/parser.h"

namespace zorvan::compiler {

Result<std::string, CompileError> compile_source(std::string_view source) {
  auto program = ZV_TRY(parse_program(source));
  return generate(program);
}

}  // namespace zorvan::compiler
