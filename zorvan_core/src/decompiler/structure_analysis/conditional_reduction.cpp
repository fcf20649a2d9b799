// if, if/else and with: a two-way region whose arms come together again.
#include "structure_analysis.h"
#include "structure_internal.h"

namespace zorvan {

using Error = StructureAnalysisError;
using structure_detail::if_node_kind;
using structure_detail::lift;

SaResult<bool> StructureAnalysis::reduce_control_flow(RegionId r_id) {
  const Region* head = ZV_TRY(at(r_id));
  if (!head->jump_expr) return unexpected(Error::expected_condition_not_found());
  const NodeIndex r = ZV_TRY(node_of(r_id));
  const size_t count = out_degree(r);
  if (count != 2) {
    return unexpected(Error::other("Control flow region must have exactly two successors, found " +
                                   std::to_string(count)));
  }
  const Arms arms = ZV_TRY(find_arms(r));
  const NodeIndex b = arms.branch;
  const NodeIndex f = arms.fallthrough;
  const std::optional<NodeIndex> bn = linear_successor_node(b);
  const std::optional<NodeIndex> fn = linear_successor_node(f);
  const std::optional<Opcode> opcode = head->branch_opcode;

  // One arm is the body and leads straight to the other arm.
  auto one_arm = [&](NodeIndex body, NodeIndex join, ControlFlowEdgeType side) -> SaResult<bool> {
    // The entry region is never absorbed: the body is read from it.
    if (body == 0 || !single_predecessor(body)) return false;
    commit(r_id);
    Expression condition = ZV_TRY(lift(arm_condition(*regions_[r].jump_expr, opcode, side)));
    const ControlFlowType kind = ZV_TRY(lift(if_node_kind(opcode)));
    AstNode node = ZV_TRY(lift(make_control_flow(kind, std::move(condition), take_statements(body))));
    add_region_comments(node, r_id);
    add_region_comments(node, rid(body));
    ContractionScope contraction(*this);
    std::vector<AstNode> nodes;
    nodes.push_back(std::move(node));
    ZV_TRY_VOID(append_control_flow_nodes(r_id, std::move(nodes), false));
    ZV_TRY_VOID(absorb_region(rid(body), r_id, rid(join)));
    return true;
  };

  if (bn == f) return one_arm(b, f, ControlFlowEdgeType::Branch);
  if (fn == b) return one_arm(f, b, ControlFlowEdgeType::Fallthrough);
  if (!fn || !bn || *bn != *fn) return false;

  // Both arms lead to a common region j: if (fallthrough side) else (branch side).
  const NodeIndex j = *fn;
  if (b == 0 || f == 0 || !single_predecessor(b) || !single_predecessor(f)) return false;
  commit(r_id);
  Expression condition =
      ZV_TRY(lift(arm_condition(*regions_[r].jump_expr, opcode, ControlFlowEdgeType::Fallthrough)));
  AstNode if_node = ZV_TRY(lift(build_plain_if_node(std::move(condition), take_statements(f))));
  AstNode else_node = ZV_TRY(lift(build_else_node(take_statements(b))));
  add_region_comments(if_node, r_id);
  add_region_comments(if_node, rid(f));
  add_region_comments(else_node, rid(b));
  ContractionScope contraction(*this);
  std::vector<AstNode> nodes;
  nodes.push_back(std::move(if_node));
  nodes.push_back(std::move(else_node));
  ZV_TRY_VOID(append_control_flow_nodes(r_id, std::move(nodes), false));
  ZV_TRY_VOID(absorb_region(rid(b), r_id, rid(j)));
  ZV_TRY_VOID(absorb_region(rid(f), r_id, rid(j)));
  ZV_TRY_VOID(connect_regions(r_id, rid(j), ControlFlowEdgeType::Branch));
  return true;
}

}  // namespace zorvan
