// The region record and its graph label.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "../../ast/ast.h"
#include "../../instruction.h"

namespace zorvan {

enum class RegionType : uint8_t { Linear, ControlFlow, Tail, Inactive };
const char* region_type_name(RegionType t);  // "Linear", "ControlFlow", "Tail", "Inactive"

enum class ControlFlowEdgeType : uint8_t { Branch, Fallthrough };
const char* edge_type_name(ControlFlowEdgeType t);  // "Branch", "Fallthrough"

struct Region {
  RegionId region_id;
  RegionType region_type = RegionType::Linear;
  // In execution order. Inside the analysis a region's list may continue in
  // pieces taken over from the regions it absorbed; read through
  // StructureAnalysis::region() or after `analyze` it is always complete.
  std::vector<AstNode> statements;
  std::optional<Expression> jump_expr;
  std::optional<Opcode> branch_opcode;
  std::vector<AstNode> unresolved_nodes;
};

}  // namespace zorvan
