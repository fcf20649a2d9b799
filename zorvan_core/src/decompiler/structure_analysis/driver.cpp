// The driver: offers every region, deepest first, to the rules, pass after
// pass, until one region without a self-edge is left.
//
// Phase 1, for each region of the depth-first post-order: the rule of its
// type (linear merge for Linear, if/else for ControlFlow), then the loop rule
// where a loop shape and a dominating predecessor are there, as long as any
// of them changes something. Phase 2, when phase 1 removed no region: the
// tail rule, then the goto cut, at the first region of the post-order where
// either applies.
#include "structure_analysis.h"

namespace zorvan {

using Error = StructureAnalysisError;

StructureAnalysis::StructureAnalysis(StructureOptions options) : graph_(options.work_limit), options_(options) {}

StructureAnalysisError StructureAnalysis::limit_error() const {
  if (snapshots_overflowed_) return StructureAnalysisError::snapshot_limit_reached(options_.snapshot_byte_limit);
  return graph_.work_limit_error();
}

void StructureAnalysis::commit(RegionId r) {
  graph_.charge(RegionGraph::kCommitTicks);
  std::string label = current_rule_ ? std::string(rule_name(*current_rule_)) + " at " + r.to_string() : r.to_string();
  snapshot(std::move(label), true, r);
  is_marked_ = true;
}

bool StructureAnalysis::on_walk(NodeIndex from, NodeIndex to) const {
  if (order_epoch_ != graph_.order_epoch()) return true;
  return to >= order_parent_.size() || order_parent_[to] == from;
}

SaResult<bool> StructureAnalysis::run(Rule rule, NodeIndex r) {
  current_rule_ = rule;
  RuleContext context{graph_, *this};
  auto reduced = reduction_rule(rule).apply(context, RegionGraph::rid(r));
  current_rule_.reset();
  if (!reduced) {
    StructureAnalysisError error = std::move(reduced).error();
    if (!error.rule) error.rule = rule;
    return unexpected(std::move(error));
  }
  if (*reduced) fired_.emplace_back(rule, RegionGraph::rid(r));
  return *reduced;
}

SaResult<bool> StructureAnalysis::apply(Rule rule, RegionId r) {
  if (r.index >= graph_.region_count()) return unexpected(Error::region_not_found(r));
  return run(rule, static_cast<NodeIndex>(r.index));
}

void StructureAnalysis::refresh_order() {
  if (order_epoch_ == graph_.order_epoch() && !reference_driver_) return;
  graph_.post_order_nodes(order_, &order_parent_);
  order_epoch_ = graph_.order_epoch();
}

SaResult<bool> StructureAnalysis::reduce_region(NodeIndex r) {
  bool changed = false;
  for (;;) {
    graph_.charge(RegionGraph::kOfferTicks);
    if (over_limit()) return unexpected(limit_error());
    is_marked_ = false;
    bool reduced = false;
    switch (graph_.node(r).region_type) {
      case RegionType::Linear: reduced = ZV_TRY(run(Rule::LinearMerge, r)); break;
      case RegionType::ControlFlow: reduced = ZV_TRY(run(Rule::IfElse, r)); break;
      case RegionType::Tail: break;
      case RegionType::Inactive: return unexpected(Error::other("Inactive region"));
    }
    if (!reduced) {
      // The loop rule changes nothing unless its shape is there, so the
      // dominance question is only asked then. Such a region is offered
      // again on every pass: dominance is not local.
      const bool loop_shape = graph_.loop_shape_at(r);
      settled_at_[r] = loop_shape ? 0 : graph_.stamp();
      if (!loop_shape) return changed;
      if (!ZV_TRY(graph_.is_loop_candidate(RegionGraph::rid(r)))) return changed;
      if (!ZV_TRY(run(Rule::Loop, r))) return changed;
    }
    changed = true;
    snapshot(std::string(rule_name(fired_.back().first)) + " at " + RegionGraph::rid(r).to_string() + ": reduced",
             true, RegionGraph::rid(r));
    ZV_INVARIANT(is_marked_, "a rule reported a change without committing");
  }
}

SaResult<void> StructureAnalysis::analyze() {
  // While the analysis runs a region's statements may live in pieces; join
  // them again however it ends.
  struct JoinPieces {
    RegionGraph& graph;
    ~JoinPieces() { graph.flatten_all(); }
  } join_pieces{graph_};

  snapshot("start", false);
  if (over_limit()) return unexpected(limit_error());
  if (graph_.finished()) return {};

  // Shortcuts that leave every outcome as it was: a region whose rules
  // failed and whose neighbourhood did not change since is not offered
  // again, and the post-order is kept while only regions without
  // successors were dropped.
  const bool shortcuts = !reference_driver_;
  graph_.start_tracking();
  settled_at_.assign(graph_.region_count(), 0);
  settled_tail_at_.assign(graph_.region_count(), 0);
  order_epoch_.reset();
  auto settled = [&](const std::vector<uint64_t>& at, NodeIndex r) {
    return shortcuts && at[r] > graph_.changed_at(r);
  };

  size_t n = graph_.active_region_count();
  for (uint64_t pass = 0;; ++pass) {
    if (pass > options_.max_iterations) return unexpected(Error::max_iterations_reached(options_.max_iterations));
    ++passes_run_;
    ZV_TRY(graph_.find_entry_node());
    refresh_order();
    bool changed = false;

    for (size_t i = 0; i < order_.size(); ++i) {
      const NodeIndex r = order_[i];
      graph_.charge(RegionGraph::kVisitTicks);
      if (over_limit()) return unexpected(limit_error());
      if (settled(settled_at_, r)) continue;
      if (graph_.node(r).region_type == RegionType::Inactive) continue;
      if (ZV_TRY(reduce_region(r))) changed = true;
    }

    // No region went away, so force one change.
    if (graph_.active_region_count() == n) {
      if (!shortcuts) order_epoch_.reset();
      refresh_order();
      for (size_t i = 0; i < order_.size(); ++i) {
        const NodeIndex r = order_[i];
        graph_.charge(RegionGraph::kVisitTicks);
        if (over_limit()) return unexpected(limit_error());
        if (settled(settled_tail_at_, r)) continue;
        if (graph_.node(r).region_type == RegionType::Inactive) continue;
        graph_.charge(RegionGraph::kOfferTicks);
        if (ZV_TRY(run(Rule::Tail, r)) || ZV_TRY(run(Rule::GotoCut, r))) {
          changed = true;
          break;
        }
        settled_tail_at_[r] = graph_.stamp();
      }
    }

    // A pass that changed nothing would be repeated unchanged to the limit.
    if (!changed) return unexpected(Error::max_iterations_reached(options_.max_iterations));
    // The limit holds to the end: the analysis fails exactly when its work
    // went past it, whatever step did so.
    if (over_limit()) return unexpected(limit_error());
    n = graph_.active_region_count();
    if (graph_.finished()) return {};
  }
}

}  // namespace zorvan
