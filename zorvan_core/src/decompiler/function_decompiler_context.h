// The symbolic simulation state of one function: per-block stacks, array
// frames, phis, SSA versions and registers.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "../ast/ast.h"
#include "../common.h"
#include "../function.h"
#include "../instruction.h"
#include "structure_analysis/structure_analysis.h"

namespace zorvan {

struct ErrorContext;  // snapshot of the context, kept with the error, never printed

struct FunctionDecompilerError {
  enum class Kind : uint8_t {
    FunctionError, RegisterNotFound, OperandError, AstNodeError, InstructionMustHaveOperand,
    UnexpectedNodeType, UnimplementedOpcode, AstNodeStackEmpty, UnexpectedExecutionState,
    StructureAnalysisError, Other
  };
  Kind kind;
  // ... payload fields declared by the implementation
  std::string to_string() const;
};

}  // namespace zorvan
