// if, if/else and with: a two-way region whose arms come together again.
#include "rules.h"
#include "structure_internal.h"

namespace zorvan {

using Error = StructureAnalysisError;
using structure_detail::if_node_kind;
using structure_detail::lift;

// Returns false, with the graph untouched, when the arms form none of the shapes tested below or
// an arm has another way in. A missing condition or a successor count other than two is an error
// instead.
SaResult<bool> reduce_control_flow(RuleContext& c, RegionId r_id) {
  RegionGraph& g = c.graph;
  const Region* head = ZV_TRY(g.at(r_id));
  if (!head->jump_expr) return unexpected(Error::expected_condition_not_found());
  const NodeIndex r = ZV_TRY(g.node_of(r_id));
  const size_t count = g.out_degree(r);
  if (count != 2) {
    return unexpected(Error::other("Control flow region must have exactly two successors, found " +
                                   std::to_string(count)));
  }
  const RegionGraph::Arms arms = ZV_TRY(g.find_arms(r));
  const NodeIndex b = arms.branch;
  const NodeIndex f = arms.fallthrough;
  const std::optional<NodeIndex> bn = g.linear_successor_node(b);
  const std::optional<NodeIndex> fn = g.linear_successor_node(f);
  const std::optional<Opcode> opcode = head->branch_opcode;

  // One arm is the body and leads straight to the other arm.
  auto one_arm = [&](NodeIndex body, NodeIndex join, ControlFlowEdgeType side) -> SaResult<bool> {
    // The entry region is never absorbed: the body is read from it.
    if (body == 0 || !g.single_predecessor(body)) return false;
    // Each test that can answer false comes before this point. The driver insists that a reported
    // change was committed, and the snapshot it takes here still shows the region unreduced.
    c.host.commit(r_id);
    Expression condition = ZV_TRY(lift(arm_condition(*g.node(r).jump_expr, opcode, side)));
    const ControlFlowType kind = ZV_TRY(lift(if_node_kind(opcode)));
    AstNode node = ZV_TRY(lift(make_control_flow(kind, std::move(condition), g.take_statements(body))));
    add_region_comments(g, node, r_id);
    add_region_comments(g, node, RegionGraph::rid(body));
    RegionGraph::ContractionScope contraction(g);
    std::vector<AstNode> nodes;
    nodes.push_back(std::move(node));
    ZV_TRY_VOID(append_control_flow_nodes(g, r_id, std::move(nodes), false));
    // r keeps its own edge to the join, so once the body is gone it has the single successor that
    // its new Linear type requires.
    ZV_TRY_VOID(absorb_region(g, RegionGraph::rid(body), r_id, RegionGraph::rid(join)));
    return true;
  };

  // With branch arm 5, fallthrough arm 6 and a lone edge 5 -> 6, region 5 becomes the body and 6
  // the join. An arm without a linear successor gives an empty optional, which equals no node.
  if (bn == f) return one_arm(b, f, ControlFlowEdgeType::Branch);
  if (fn == b) return one_arm(f, b, ControlFlowEdgeType::Fallthrough);
  if (!fn || !bn || *bn != *fn) return false;

  // Both arms lead to a common region j: if (fallthrough side) else (branch side).
  const NodeIndex j = *fn;
  if (b == 0 || f == 0 || !g.single_predecessor(b) || !g.single_predecessor(f)) return false;
  c.host.commit(r_id);
  // The fallthrough arm becomes the if body, so the condition is asked for that side; the else
  // node needs none.
  Expression condition =
      ZV_TRY(lift(arm_condition(*g.node(r).jump_expr, opcode, ControlFlowEdgeType::Fallthrough)));
  AstNode if_node = ZV_TRY(lift(build_plain_if_node(std::move(condition), g.take_statements(f))));
  AstNode else_node = ZV_TRY(lift(build_else_node(g.take_statements(b))));
  add_region_comments(g, if_node, r_id);
  add_region_comments(g, if_node, RegionGraph::rid(f));
  add_region_comments(g, else_node, RegionGraph::rid(b));
  RegionGraph::ContractionScope contraction(g);
  std::vector<AstNode> nodes;
  nodes.push_back(std::move(if_node));
  nodes.push_back(std::move(else_node));
  ZV_TRY_VOID(append_control_flow_nodes(g, r_id, std::move(nodes), false));
  ZV_TRY_VOID(absorb_region(g, RegionGraph::rid(b), r_id, RegionGraph::rid(j)));
  ZV_TRY_VOID(absorb_region(g, RegionGraph::rid(f), r_id, RegionGraph::rid(j)));
  // The two absorptions removed both of r's outgoing edges; without this one the Linear region
  // would have no successor, which the linear merge reports as an error.
  ZV_TRY_VOID(g.connect_regions(r_id, RegionGraph::rid(j), ControlFlowEdgeType::Branch));
  return true;
}

}  // namespace zorvan
