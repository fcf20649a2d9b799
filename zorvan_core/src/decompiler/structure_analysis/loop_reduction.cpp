// Loops: a region that jumps back to itself (do ... while, or while (true) in
// complete mode), and a two-way region whose successor leads straight back
// (while, or for over a ForEach).
#include "structure_analysis.h"
#include "structure_internal.h"

namespace zorvan {

using Error = StructureAnalysisError;
using structure_detail::lift;
using structure_detail::loop_node_kind;

SaResult<bool> StructureAnalysis::reduce_loop(RegionId r_id) {
  const NodeIndex r = ZV_TRY(node_of(r_id));
  Region& head = regions_[r];

  if (const EdgeIndex self = find_edge(r, r); self != kNoIndex) {
    commit(r_id);
    if (out_degree(r) == 1) {
      if (!options_.endless_loops) return unexpected(Error::other("Infinite loop not implemented yet"));
      // Nothing leaves the loop: the flow of the function ends in it.
      AstNode node = ZV_TRY(lift(make_control_flow(ControlFlowType::While, make_literal(LitBool{true}),
                                                   take_statements(r))));
      head.statements.push_back(std::move(node));
      head.region_type = RegionType::Tail;
      head.jump_expr.reset();
      ContractionScope contraction(*this);  // a self-edge decides no dominance
      touch(r);
      graph_.remove_edge(self);
      graph_changed();
      return true;
    }
    if (!head.jump_expr) return unexpected(Error::expected_condition_not_found());
    Expression condition = ZV_TRY(lift(arm_condition(*head.jump_expr, head.branch_opcode, graph_.edge_weight(self))));
    AstNode node = ZV_TRY(lift(build_do_while_node(std::move(condition), take_statements(r))));
    head.statements.push_back(std::move(node));
    head.region_type = RegionType::Linear;
    head.jump_expr.reset();
    ContractionScope contraction(*this);
    touch(r);
    graph_.remove_edge(self);
    graph_changed();
    return true;
  }

  // The first successor (newest edge first) that is a loop body of r.
  EdgeIndex into_body = kNoIndex;
  for (EdgeIndex e = graph_.first_out(r); e != kNoIndex; e = graph_.next_out(e)) {
    if (is_loop_body(r, graph_.target(e))) {
      into_body = e;
      break;
    }
  }
  if (into_body == kNoIndex) return false;
  const NodeIndex s = graph_.target(into_body);

  commit(r_id);
  if (!head.jump_expr) return unexpected(Error::expected_condition_not_found());
  Expression condition =
      ZV_TRY(lift(arm_condition(*head.jump_expr, head.branch_opcode, graph_.edge_weight(into_body))));
  const ControlFlowType kind = ZV_TRY(lift(loop_node_kind(head.branch_opcode)));
  AstNode node = ZV_TRY(lift(make_control_flow(kind, std::move(condition), take_statements(s))));
  ContractionScope contraction(*this);
  std::vector<AstNode> nodes;
  nodes.push_back(std::move(node));
  ZV_TRY_VOID(append_control_flow_nodes(r_id, std::move(nodes), false));
  ZV_TRY_VOID(absorb_region(rid(s), r_id, r_id));
  return true;
}

}  // namespace zorvan
