// Linear merge (a region takes over its only successor when nothing else
// leads there) and the goto cut (the driver's last resort).
#include "structure_analysis.h"

namespace zorvan {

using Error = StructureAnalysisError;

SaResult<bool> StructureAnalysis::reduce_linear(RegionId r_id) {
  const NodeIndex r = ZV_TRY(node_of(r_id));
  if (out_degree(r) != 1) return unexpected(Error::other("Linear region does not have exactly one successor"));
  const NodeIndex s = graph_.target(graph_.first_out(r));
  // The entry region is never absorbed: the body is read from it.
  if (s == 0) return false;
  if (!single_predecessor(s)) return false;

  commit(r_id);
  if (regions_[s].region_type == RegionType::Inactive) {
    return unexpected(Error::other("Cannot merge inactive region"));
  }

  if (s == r) {
    // A region alone in a loop of its own, reached from nowhere else: it
    // merges with itself and leaves the graph.
    std::vector<AstNode> copies = ZV_TRY(statements(r_id));
    for (AstNode& node : copies) append_statement(r, std::move(node));
    ZV_TRY_VOID(remove_edge(r_id, r_id));
    ZV_TRY_VOID(remove_region(r_id));
    return true;
  }

  // s's only way in is r, so merging it into r is a contraction.
  ContractionScope contraction(*this);
  Region& into = regions_[r];
  Region& from = regions_[s];
  append_statements_of(r, s);
  into.jump_expr = std::move(from.jump_expr);
  from.jump_expr.reset();
  into.region_type = from.region_type;
  into.branch_opcode = from.branch_opcode;

  touch(r);
  graph_.remove_edge(graph_.first_out(r));
  // Newest edge of s first; each becomes r's newest.
  while (graph_.first_out(s) != kNoIndex) {
    charge(kEdgeTicks);
    const EdgeIndex e = graph_.first_out(s);
    const NodeIndex t = graph_.target(e);
    touch_in(t);
    if (t != s && find_edge(r, t) == kNoIndex) graph_.add_edge(r, t, graph_.edge_weight(e));
    graph_.remove_edge(e);
    touch_in(t);
  }
  graph_.remove_node(s);
  from.region_type = RegionType::Inactive;
  if (s < settled_.size()) settled_[s] = settled_tail_[s] = 1;  // never offered again
  graph_changed();
  return true;
}

SaResult<bool> StructureAnalysis::cut_with_goto(RegionId r_id) {
  Region* region = ZV_TRY(at(r_id));
  if (region->region_type != RegionType::Linear) return false;
  const NodeIndex r = ZV_TRY(node_of(r_id));
  if (out_degree(r) != 1) return unexpected(Error::other("Linear region does not have exactly one successor"));
  const EdgeIndex e = graph_.first_out(r);
  const NodeIndex s = graph_.target(e);
  charge(kCommitTicks);
  append_statement(r, make_goto(rid(s)));
  region->region_type = RegionType::Tail;
  touch(r);
  touch_in(s);
  graph_.remove_edge(e);
  // An edge the depth-first walk did not go along (its target was reached
  // before) plays no part in the post-order.
  const bool tree_edge = !order_valid_ || s >= order_parent_.size() || order_parent_[s] == r;
  if (tree_edge) {
    graph_changed();
  } else {
    OrderKeepingScope keep_order(*this);
    graph_changed();
  }
  return true;
}

}  // namespace zorvan
