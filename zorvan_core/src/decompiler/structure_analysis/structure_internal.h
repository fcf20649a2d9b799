// Helpers shared by the reduction files; not part of the analysis' interface.
#pragma once

#include <utility>

#include "rules.h"

namespace zorvan::structure_detail {

// An AST builder's failure as the analysis' own error.
template <class T>
SaResult<T> lift(AstResult<T> result) {
  if (!result) return unexpected(StructureAnalysisError::ast_node_error(std::move(result).error()));
  return std::move(result).value();
}

// The node kinds of an if and of a loop for a branch opcode: If (While) for
// Jeq/Jne/ShortCircuitOr/ShortCircuitAnd/none, With for With (For for
// ForEach), else InvalidOperand. Checked before any body is taken out of its
// region.
AstResult<ControlFlowType> if_node_kind(std::optional<Opcode> opcode);
AstResult<ControlFlowType> loop_node_kind(std::optional<Opcode> opcode);

}  // namespace zorvan::structure_detail
