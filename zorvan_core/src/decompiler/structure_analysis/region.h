// The region record and its graph label.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "../../ast/ast.h"
#include "../../instruction.h"

namespace zorvan {

enum class RegionType : uint8_t { Linear, ControlFlow, Tail, Inactive };
const char* region_type_name(RegionType t);  // "Linear", ...

enum class ControlFlowEdgeType : uint8_t { Branch, Fallthrough };

struct Region {
  RegionId region_id;
  RegionType region_type = RegionType::Linear;
  std::vector<AstNode> statements;
  std::optional<Expression> jump_expr;
  std::optional<Opcode> branch_opcode;
  std::vector<AstNode> unresolved_nodes;
};

}  // namespace zorvan
