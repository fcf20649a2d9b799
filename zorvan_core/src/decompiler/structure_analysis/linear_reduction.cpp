// The linear merge (a region takes over its only successor when nothing else
// leads there) and the goto cut (the driver's last resort).
#include "rules.h"

namespace zorvan {

using Error = StructureAnalysisError;

SaResult<bool> reduce_linear(RuleContext& c, RegionId r_id) {
  RegionGraph& g = c.graph;
  const NodeIndex r = ZV_TRY(g.node_of(r_id));
  if (g.out_degree(r) != 1) return unexpected(Error::other("Linear region does not have exactly one successor"));
  const NodeIndex s = g.edges().target(g.edges().first_out(r));
  // The entry region is never absorbed: the body is read from it.
  if (s == 0) return false;
  if (!g.single_predecessor(s)) return false;

  c.host.commit(r_id);
  if (g.node(s).region_type == RegionType::Inactive) {
    return unexpected(Error::other("Cannot merge inactive region"));
  }

  if (s == r) {
    // A region alone in a loop of its own, reached from nowhere else: it
    // merges with itself and leaves the graph.
    std::vector<AstNode> copies = ZV_TRY(g.statements(r_id));
    for (AstNode& node : copies) g.append_statement(r, std::move(node));
    ZV_TRY_VOID(g.remove_edge(r_id, r_id));
    ZV_TRY_VOID(g.remove_region(r_id));
    return true;
  }
  g.merge_successor(r, s);
  return true;
}

SaResult<bool> cut_with_goto(RuleContext& c, RegionId r_id) {
  RegionGraph& g = c.graph;
  Region* region = ZV_TRY(g.at(r_id));
  if (region->region_type != RegionType::Linear) return false;
  const NodeIndex r = ZV_TRY(g.node_of(r_id));
  if (g.out_degree(r) != 1) return unexpected(Error::other("Linear region does not have exactly one successor"));
  const NodeIndex s = g.edges().target(g.edges().first_out(r));
  g.charge(RegionGraph::kCommitTicks);
  g.append_statement(r, make_goto(RegionGraph::rid(s)));
  region->region_type = RegionType::Tail;
  // An edge the depth-first walk did not go along (its target was reached
  // before) plays no part in the post-order.
  g.remove_only_edge(r, !c.host.on_walk(r, s));
  return true;
}

}  // namespace zorvan
