// Loops: a region that jumps back to itself (do ... while, or while (true) in
// complete mode), and a two-way region whose successor leads straight back
// (while, or for over a ForEach).
#include "rules.h"
#include "structure_internal.h"

namespace zorvan {

using Error = StructureAnalysisError;
using structure_detail::lift;
using structure_detail::loop_node_kind;

SaResult<bool> reduce_loop(RuleContext& c, RegionId r_id) {
  RegionGraph& g = c.graph;
  const NodeIndex r = ZV_TRY(g.node_of(r_id));
  Region& head = g.node(r);

  if (const EdgeIndex self = g.find_edge(r, r); self != kNoIndex) {
    c.host.commit(r_id);
    if (g.out_degree(r) == 1) {
      if (!c.host.endless_loops()) return unexpected(Error::other("Infinite loop not implemented yet"));
      // Nothing leaves the loop: the flow of the function ends in it.
      AstNode node = ZV_TRY(lift(make_control_flow(ControlFlowType::While, make_literal(LitBool{true}),
                                                   g.take_statements(r))));
      head.statements.push_back(std::move(node));
      head.region_type = RegionType::Tail;
      head.jump_expr.reset();
      g.remove_self_edge(r);
      return true;
    }
    if (!head.jump_expr) return unexpected(Error::expected_condition_not_found());
    Expression condition = ZV_TRY(lift(arm_condition(*head.jump_expr, head.branch_opcode, g.edges().edge_weight(self))));
    AstNode node = ZV_TRY(lift(build_do_while_node(std::move(condition), g.take_statements(r))));
    head.statements.push_back(std::move(node));
    head.region_type = RegionType::Linear;
    head.jump_expr.reset();
    g.remove_self_edge(r);
    return true;
  }

  // The first successor (newest edge first) that is a loop body of r.
  EdgeIndex into_body = kNoIndex;
  for (EdgeIndex e = g.edges().first_out(r); e != kNoIndex; e = g.edges().next_out(e)) {
    if (g.is_loop_body(r, g.edges().target(e))) {
      into_body = e;
      break;
    }
  }
  if (into_body == kNoIndex) return false;
  const NodeIndex s = g.edges().target(into_body);

  c.host.commit(r_id);
  if (!head.jump_expr) return unexpected(Error::expected_condition_not_found());
  Expression condition =
      ZV_TRY(lift(arm_condition(*head.jump_expr, head.branch_opcode, g.edges().edge_weight(into_body))));
  const ControlFlowType kind = ZV_TRY(lift(loop_node_kind(head.branch_opcode)));
  AstNode node = ZV_TRY(lift(make_control_flow(kind, std::move(condition), g.take_statements(s))));
  RegionGraph::ContractionScope contraction(g);
  std::vector<AstNode> nodes;
  nodes.push_back(std::move(node));
  ZV_TRY_VOID(append_control_flow_nodes(g, r_id, std::move(nodes), false));
  ZV_TRY_VOID(absorb_region(g, RegionGraph::rid(s), r_id, r_id));
  return true;
}

}  // namespace zorvan
