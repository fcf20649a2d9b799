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
  if (over_limit()) return unexpected(limit_error());
  if (finished()) return {};

  // Shortcuts that leave every outcome as it was (see `touch`): a region
  // whose reductions failed and whose neighbourhood did not change since is
  // not offered again, and the post-order is kept while only regions without
  // successors were dropped.
  const bool shortcuts = !reference_driver_;
  settled_.assign(regions_.size(), 0);
  settled_tail_.assign(regions_.size(), 0);
  order_valid_ = false;
  // The post-order of the graph as it is now (for each pass, and afresh for
  // the second phase).
  auto refresh_order = [&] {
    if (order_valid_ && shortcuts) return;
    post_order_nodes(order_, &order_parent_);
    order_valid_ = true;
  };

  size_t n = graph_.node_count();
  for (uint64_t pass = 0;; ++pass) {
    if (!shortcuts) order_valid_ = false;
    if (pass > options_.max_iterations) return unexpected(Error::max_iterations_reached(options_.max_iterations));
    ++passes_run_;
    ZV_TRY(find_entry_node());
    refresh_order();
    bool changed = false;

    // First phase: each region of the post-order, reduced as far as it goes.
    for (size_t i = 0; i < order_.size(); ++i) {
      const NodeIndex r = order_[i];
      charge(kVisitTicks);
      if (over_limit()) return unexpected(limit_error());
      if (shortcuts && settled_[r]) continue;
      if (regions_[r].region_type == RegionType::Inactive) continue;
      for (;;) {
        charge(kOfferTicks);
        if (over_limit()) return unexpected(limit_error());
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
          // the dominance question is only asked then. Such a region is
          // offered again on every pass: dominance is not local.
          const bool loop_shape = loop_shape_at(r);
          settled_[r] = !loop_shape;
          if (!loop_shape) break;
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
      if (!shortcuts) order_valid_ = false;
      refresh_order();
      for (size_t i = 0; i < order_.size(); ++i) {
        const NodeIndex r = order_[i];
        charge(kVisitTicks);
        if (over_limit()) return unexpected(limit_error());
        if (shortcuts && settled_tail_[r]) continue;
        if (regions_[r].region_type == RegionType::Inactive) continue;
        charge(kOfferTicks);
        if (ZV_TRY(reduce_tail(rid(r))) || ZV_TRY(cut_with_goto(rid(r)))) {
          changed = true;
          break;
        }
        settled_tail_[r] = 1;
      }
    }

    // A pass that changed nothing would be repeated unchanged to the limit.
    if (!changed) return unexpected(Error::max_iterations_reached(options_.max_iterations));
    // The limit holds to the end: the analysis fails exactly when its work
    // went past it, whatever step did so.
    if (over_limit()) return unexpected(limit_error());
    n = graph_.node_count();
    if (finished()) return {};
  }
}

}  // namespace zorvan
