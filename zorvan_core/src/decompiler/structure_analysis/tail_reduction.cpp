// A two-way region whose arm (or both arms) ends the function: control never
// comes back from the arm, so no join region is needed.
#include "rules.h"
#include "structure_internal.h"

namespace zorvan {

using Error = StructureAnalysisError;
using structure_detail::if_node_kind;
using structure_detail::lift;

// Folds arms that end the function into the two-way region in front of them. It checks the shape,
// picks the arms that can be absorbed, commits, then wraps their statements in if or else nodes
// appended to the region and drops the emptied arms. False means the rule does not fit and nothing
// was changed; a malformed two-way region is an error.
SaResult<bool> reduce_tail(RuleContext& c, RegionId r_id) {
  RegionGraph& g = c.graph;
  const Region* head = ZV_TRY(g.at(r_id));
  if (head->region_type != RegionType::ControlFlow) return false;
  if (!head->jump_expr) return unexpected(Error::expected_condition_not_found());
  const NodeIndex r = ZV_TRY(g.node_of(r_id));
  if (g.out_degree(r) != 2) return unexpected(Error::other("Tail reduction requires exactly two successors"));
  const RegionGraph::Arms arms = ZV_TRY(g.find_arms(r));
  const NodeIndex b = arms.branch;
  const NodeIndex f = arms.fallthrough;
  const std::optional<Opcode> opcode = head->branch_opcode;
  // An arm with a second predecessor must stay, since other code still jumps to it; the entry
  // region must stay as well.
  auto usable = [&](NodeIndex arm) {
    return arm != 0 && g.node(arm).region_type == RegionType::Tail && g.single_predecessor(arm);
  };
  const bool b_usable = usable(b);
  const bool f_usable = usable(f);
  if (!b_usable && !f_usable) return false;

  // Dropping a region that has no way out leaves every other region's
  // dominators as they were; a Tail with edges of its own is not so.
  auto drop = [&](NodeIndex arm) -> SaResult<void> {
    if (g.out_degree(arm) == 0) {
      RegionGraph::ContractionScope contraction(g);
      RegionGraph::OrderKeepingScope leaf(g);
      ZV_TRY_VOID(drop_successor_region(g, RegionGraph::rid(arm), r_id));
    } else {
      ZV_TRY_VOID(drop_successor_region(g, RegionGraph::rid(arm), r_id));
    }
    return {};
  };

  // The checks that can answer false lie above, so a commit is not followed by a "no change"
  // result.
  c.host.commit(r_id);
  if (b_usable && f_usable) {
    // The condition is built for the fallthrough side, so the if holds f's statements and the else
    // holds b's.
    Expression condition =
        ZV_TRY(lift(arm_condition(*g.node(r).jump_expr, opcode, ControlFlowEdgeType::Fallthrough)));
    AstNode if_node = ZV_TRY(lift(build_plain_if_node(std::move(condition), g.take_statements(f))));
    AstNode else_node = ZV_TRY(lift(build_else_node(g.take_statements(b))));
    add_region_id_comment(if_node, RegionGraph::rid(f));
    add_region_id_comment(else_node, RegionGraph::rid(b));
    std::vector<AstNode> nodes;
    nodes.push_back(std::move(if_node));
    nodes.push_back(std::move(else_node));
    ZV_TRY_VOID(append_control_flow_nodes(g, r_id, std::move(nodes), true));
    // Must follow take_statements, which moved the bodies into the new nodes.
    ZV_TRY_VOID(drop(b));
    ZV_TRY_VOID(drop(f));
    return true;
  }

  // Just one arm qualifies here. If branch arm 5 is a usable Tail and fallthrough 6 is Linear, 5
  // becomes the body and 6 stays the region's successor.
  const NodeIndex arm = b_usable ? b : f;
  const ControlFlowEdgeType side = b_usable ? ControlFlowEdgeType::Branch : ControlFlowEdgeType::Fallthrough;
  Expression condition = ZV_TRY(lift(arm_condition(*g.node(r).jump_expr, opcode, side)));
  // Comes before take_statements, so an opcode without a node kind fails while the arm still has
  // its statements.
  const ControlFlowType kind = ZV_TRY(lift(if_node_kind(opcode)));
  AstNode node = ZV_TRY(lift(make_control_flow(kind, std::move(condition), g.take_statements(arm))));
  add_region_id_comment(node, RegionGraph::rid(arm));
  std::vector<AstNode> nodes;
  nodes.push_back(std::move(node));
  ZV_TRY_VOID(append_control_flow_nodes(g, r_id, std::move(nodes), false));
  ZV_TRY_VOID(drop(arm));
  return true;
}

}  // namespace zorvan
