// analyze: offers every region, deepest first, to the reductions, pass after
// pass, until one region without a self-edge is left.
#include "structure_analysis.h"

namespace zorvan {

using Error = StructureAnalysisError;

bool StructureAnalysis::finished() const {
  const size_t n = graph_.node_count();
  if (n == 0) return true;
  if (n > 1) return false;
  // The last region is finished only when it does not loop.
  NodeIndex last = 0;
  if (!graph_.contains_node(0)) {
    while (!graph_.contains_node(last)) ++last;
  }
  return !has_self_edge(last);
}

SaResult<void> StructureAnalysis::analyze() {
  // While the analysis runs a region's statements may live in pieces; join
  // them again however it ends.
  struct JoinPieces {
    StructureAnalysis& sa;
    ~JoinPieces() {
      for (NodeIndex n = 0; n < sa.regions_.size(); ++n) sa.flatten_statements(n);
    }
  } join_pieces{*this};

  snapshot(false);
  if (finished()) return {};

  size_t n = graph_.node_count();
  std::vector<NodeIndex> order;
  for (uint64_t pass = 0;; ++pass) {
    if (pass > max_iterations_) return unexpected(Error::max_iterations_reached(max_iterations_));
    ++passes_run_;
    ZV_TRY(find_entry_node());
    post_order_nodes(order);
    const uint64_t pass_start = generation_;
    bool changed = false;

    // First phase: each region of the post-order, reduced as far as it goes.
    for (const NodeIndex r : order) {
      if (regions_[r].region_type == RegionType::Inactive) continue;
      for (;;) {
        is_marked_ = false;
        bool reduced = false;
        switch (regions_[r].region_type) {
          case RegionType::Linear: reduced = ZV_TRY(reduce_linear(rid(r))); break;
          case RegionType::ControlFlow: reduced = ZV_TRY(reduce_control_flow(rid(r))); break;
          case RegionType::Tail: break;
          case RegionType::Inactive: return unexpected(Error::other("Inactive region"));
        }
        if (!reduced) {
          // The loop reduction changes nothing unless its shape is there, so
          // the dominance question is only asked then.
          if (!loop_shape_at(r)) break;
          if (!ZV_TRY(is_loop_candidate(rid(r)))) break;
          if (!ZV_TRY(reduce_loop(rid(r)))) break;
        }
        changed = true;
        snapshot(true, rid(r));
        ZV_INVARIANT(is_marked_, "a reduction reported a change without committing");
      }
    }

    // Second phase: no region went away, so force one change: a tail
    // reduction or a goto cut at the first region of the post-order that
    // allows either.
    if (graph_.node_count() == n) {
      if (generation_ != pass_start) post_order_nodes(order);
      for (const NodeIndex r : order) {
        if (regions_[r].region_type == RegionType::Inactive) continue;
        if (ZV_TRY(reduce_tail(rid(r))) || ZV_TRY(cut_with_goto(rid(r)))) {
          changed = true;
          break;
        }
      }
    }

    // A pass that changed nothing would be repeated unchanged to the limit.
    if (!changed) return unexpected(Error::max_iterations_reached(max_iterations_));
    n = graph_.node_count();
    if (finished()) return {};
  }
}

}  // namespace zorvan
