#include "compiler/compiler.h"

#include "compiler/codegen.h"
#include "compiler/parser.h"

namespace zorvan::compiler {

Result<std::string, CompileError> compile_source(std::string_view source) {
  if (source.size() > kMaxSourceBytes) {
    return unexpected(CompileError{1, 1, "source too large (" + std::to_string(source.size()) +
                                             " bytes; the limit is " + std::to_string(kMaxSourceBytes >> 20) + " MiB)"});
  }
  auto program = ZV_TRY(parse_program(source));
  return generate(program);
}

}  // namespace zorvan::compiler
