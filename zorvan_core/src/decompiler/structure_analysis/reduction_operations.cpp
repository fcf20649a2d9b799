// Steps shared by the reductions: the commit step, the node builders, the
// condition of each arm of a branch, and the region rewrites.
#include "rules.h"
#include "structure_internal.h"

namespace zorvan {

using structure_detail::if_node_kind;
using structure_detail::loop_node_kind;

namespace structure_detail {

// A region without an opcode counts as a plain if; an opcode outside the list, such as ForEach, is
// refused rather than turned into a wrong node.
AstResult<ControlFlowType> if_node_kind(std::optional<Opcode> opcode) {
  if (!opcode) return ControlFlowType::If;
  switch (*opcode) {
    case Opcode::Jeq:
    case Opcode::Jne:
    case Opcode::ShortCircuitOr:
    case Opcode::ShortCircuitAnd: return ControlFlowType::If;
    case Opcode::With: return ControlFlowType::With;
    default: return unexpected(AstNodeError::invalid_operand());
  }
}

// Accepts the same jumps as if_node_kind, but With is refused here and ForEach gives a For.
AstResult<ControlFlowType> loop_node_kind(std::optional<Opcode> opcode) {
  if (!opcode) return ControlFlowType::While;
  switch (*opcode) {
    case Opcode::Jeq:
    case Opcode::Jne:
    case Opcode::ShortCircuitOr:
    case Opcode::ShortCircuitAnd: return ControlFlowType::While;
    case Opcode::ForEach: return ControlFlowType::For;
    default: return unexpected(AstNodeError::invalid_operand());
  }
}

}  // namespace structure_detail

// ---- Node builders -------------------------------------------------------------

AstResult<AstNode> build_do_while_node(std::optional<Expression> condition, std::vector<AstNode> body) {
  return make_control_flow(ControlFlowType::DoWhile, std::move(condition), std::move(body));
}

AstResult<AstNode> build_plain_if_node(std::optional<Expression> condition, std::vector<AstNode> body) {
  return make_control_flow(ControlFlowType::If, std::move(condition), std::move(body));
}

AstResult<AstNode> build_else_node(std::vector<AstNode> body) {
  return make_control_flow(ControlFlowType::Else, std::nullopt, std::move(body));
}

// ---- Conditions ------------------------------------------------------------------

AstResult<Expression> logical_not(Expression condition) {
  // An existing negation is peeled off instead of wrapped again: !x gives x, and !!x gives !x,
  // since one layer goes per call.
  if (auto* unary = condition.as<UnaryOperation>(); unary && unary->op == UnaryOperator::LogicalNot) {
    Expression operand = std::move(*unary->operand);
    return operand;
  }
  return make_unary(std::move(condition), UnaryOperator::LogicalNot);
}

AstResult<Expression> arm_condition(Expression condition, std::optional<Opcode> opcode, ControlFlowEdgeType side) {
  // The recorded condition is the one that leads to the side it holds for;
  // the other side gets its negation.
  ControlFlowEdgeType holds_for = ControlFlowEdgeType::Fallthrough;
  // Jne, for example, gives c for the fallthrough arm and !c for the branch arm; ShortCircuitOr
  // gives c for the branch arm and !c for the fallthrough arm. A region without an opcode is
  // treated like Jne.
  if (opcode == Opcode::ShortCircuitOr) holds_for = ControlFlowEdgeType::Branch;
  if (opcode == Opcode::With || opcode == Opcode::ForEach || side == holds_for) return condition;
  return logical_not(std::move(condition));
}

// ---- Rules and rewrites -------------------------------------------------------------

std::string_view rule_name(Rule rule) {
  switch (rule) {
    case Rule::LinearMerge: return "linear merge";
    case Rule::IfElse: return "if/else";
    case Rule::Loop: return "loop";
    case Rule::Tail: return "tail";
    case Rule::GotoCut: return "goto cut";
  }
  return "?";
}

const ReductionRule& reduction_rule(Rule rule) {
  static const ReductionRule kRules[] = {
      {Rule::LinearMerge, reduce_linear}, {Rule::IfElse, reduce_control_flow}, {Rule::Loop, reduce_loop},
      {Rule::Tail, reduce_tail},          {Rule::GotoCut, cut_with_goto},
  };
  // The enum value is the index, so a new rule needs its row at the matching position; the
  // invariant catches a misplaced one.
  const ReductionRule& found = kRules[static_cast<size_t>(rule)];
  ZV_INVARIANT(found.rule == rule, "rule table out of order");
  return found;
}

SaResult<void> append_control_flow_nodes(RegionGraph& graph, RegionId region, std::vector<AstNode> nodes,
                                         bool tail) {
  // Edges are left alone here: the caller must bring the successor count in line with the new
  // type, which is one for Linear.
  Region* target = ZV_TRY(graph.at(region));
  const auto n = static_cast<NodeIndex>(region.index);
  for (AstNode& node : nodes) graph.append_statement(n, std::move(node));
  // append_statement records no change, so the stamp is set here; otherwise the driver could go on
  // treating the region or its predecessors as settled.
  graph.touch(n);
  target->region_type = tail ? RegionType::Tail : RegionType::Linear;
  target->jump_expr.reset();
  return {};
}

SaResult<void> absorb_region(RegionGraph& graph, RegionId s, RegionId r, RegionId t) {
  // The statements of s must have been taken before, since none are moved here. Both edges have to
  // exist, or remove_edge returns an error; for a loop body t equals r, so r -> s and s -> r go.
  ZV_TRY_VOID(graph.remove_edge(r, s));
  ZV_TRY_VOID(graph.remove_edge(s, t));
  return graph.remove_region(s);
}

SaResult<void> drop_successor_region(RegionGraph& graph, RegionId s, RegionId r) {
  // Edges out of s go with the region, so unlike absorb_region this needs no successor named.
  ZV_TRY_VOID(graph.remove_edge(r, s));
  return graph.remove_region(s);
}

}  // namespace zorvan
