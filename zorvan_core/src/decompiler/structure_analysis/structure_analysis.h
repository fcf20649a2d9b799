// Structure analysis of one function: the driver that folds the region graph
// into structured statements by applying the reduction rules.
//
// One region per basic block to start with (filled through graph()); `analyze`
// offers regions to the rules pass after pass (linear merges, if/else, loops,
// tails, and a goto cut as the last resort) until one region is left, whose
// statements are the function body.
//
// Files: region_graph.{h,cpp} (regions, edges, queries, mutations,
// dominance, orders, work), rules.h with reduction_operations.cpp (the rule
// table, commit step, node builders, region rewrites), if_region_reducer.cpp
// (region comments), linear_reduction.cpp, conditional_reduction.cpp,
// tail_reduction.cpp, loop_reduction.cpp (one or two rules each), driver.cpp
// (`analyze`), snapshot.cpp (DOT documents of the graph).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "region_graph.h"
#include "rules.h"

namespace zorvan {

// Passes of the driver before it gives up ("Maximum number of iterations
// reached").
inline constexpr uint64_t kMaxIterations = 10000;

// How one analysis runs. The Python module leaves the defaults.
struct StructureOptions {
  // Passes the driver may start beyond the first (see `analyze`).
  uint64_t max_iterations = kMaxIterations;
  // Record a DOT document of the region graph at the start and at every
  // reduction step (for `varnline graph`); off, `snapshot` costs nothing.
  bool snapshots = false;
  // Most bytes all recorded documents together may take; the analysis fails
  // with `snapshot_limit_reached` once the next one would pass it.
  uint64_t snapshot_byte_limit = UINT64_MAX;
  // A region whose only successor is itself becomes `while (true) {...}`
  // ending the flow (a Tail) instead of failing.
  bool endless_loops = false;
  // Most steps of work `analyze` may do (see work_done); once it has done
  // more it fails with `work_limit_reached`. Unlimited by default (limits of
  // UINT64_MAX / 8 and above count as unlimited). A step is about ten
  // nanoseconds of work whatever the graph's shape; structuring ordinary
  // code takes about 70 to 100 steps per region.
  uint64_t work_limit = UINT64_MAX;
};

// One recorded picture of the region graph and the step it shows: "start",
// or "{rule} at RegionId(n)" when a rule commits there, or "{rule} at
// RegionId(n): reduced" after the driver saw it reduce.
struct Snapshot {
  std::string label;
  std::string dot;
  bool operator==(const Snapshot&) const = default;
};

class StructureAnalysis final : private RuleHost {
 public:
  explicit StructureAnalysis(StructureOptions options = {});

  // The region graph: filled by the function decompiler, folded by analyze.
  RegionGraph& graph() { return graph_; }
  const RegionGraph& graph() const { return graph_; }

  // Reduces the region graph until one region without a self-edge is left;
  // its statements are then the function body. A failure of a rule names
  // it in the error's `rule`.
  SaResult<void> analyze();
  // Applies one rule at `r` outside the driver (tests, tools); a failure
  // names the rule like analyze does.
  SaResult<bool> apply(Rule rule, RegionId r);

  // Passes that `analyze` started.
  uint64_t passes_run() const { return passes_run_; }
  // Steps of work done so far by `analyze` and the queries that walk the
  // whole graph (post-order, dominance); counted whether or not the analysis
  // succeeds, so a caller can share one limit among several analyses.
  uint64_t work_done() const { return graph_.work_done(); }
  // Whether the last rule that reported a change committed first.
  bool is_marked() const { return is_marked_; }
  // The rules that changed the graph, in order, with the region each worked on.
  const std::vector<std::pair<Rule, RegionId>>& fired() const { return fired_; }

  // ---- Snapshots --------------------------------------------------------------
  // Records a DOT document of the graph (with `region` highlighted when
  // `highlight` is set); returns at once when snapshots are disabled.
  void snapshot(std::string label, bool highlight, RegionId region = {});
  // Recorded documents, oldest first (empty unless snapshots are enabled).
  const std::vector<Snapshot>& snapshots() const { return snapshots_; }
  // Bytes of the recorded documents together.
  uint64_t snapshot_bytes() const { return snapshot_bytes_; }

  // Test aid: `analyze` without its shortcuts (every region offered to every
  // rule on every pass, the post-order recomputed for every pass).
  void set_reference_driver(bool on) { reference_driver_ = on; }

 private:
  // RuleHost
  void commit(RegionId r) override;
  bool on_walk(NodeIndex from, NodeIndex to) const override;
  bool endless_loops() const override { return options_.endless_loops; }

  // Runs the rule at r, recording it when it fires and naming it in an error.
  SaResult<bool> run(Rule rule, NodeIndex r);
  // The post-order of the graph as it is now, kept while the graph's order
  // epoch stays (and the shortcuts are on).
  void refresh_order();
  // The first-phase rules for r's type, then the loop rule where it may
  // apply, until none changes anything.
  SaResult<bool> reduce_region(NodeIndex r);
  // Either limit: the work, or the snapshots' bytes (snapshot bytes are
  // bounded by their own limit, not counted as work).
  bool over_limit() const { return snapshots_overflowed_ || graph_.over_work_limit(); }
  StructureAnalysisError limit_error() const;

  RegionGraph graph_;
  StructureOptions options_;
  std::vector<Snapshot> snapshots_;
  uint64_t snapshot_bytes_ = 0;
  bool snapshots_overflowed_ = false;
  bool is_marked_ = false;
  std::optional<Rule> current_rule_;  // the rule being applied, for labels
  std::vector<std::pair<Rule, RegionId>> fired_;
  uint64_t passes_run_ = 0;

  // Driver shortcuts (see RegionGraph's change tracking): the stamp taken
  // when a region's first-phase rules, and its tail rule and goto cut,
  // last failed; a region whose change stamp is older is not offered again.
  std::vector<uint64_t> settled_at_;
  std::vector<uint64_t> settled_tail_at_;
  std::vector<NodeIndex> order_;
  std::vector<NodeIndex> order_parent_;  // depth-first tree of order_
  std::optional<uint64_t> order_epoch_;  // graph order epoch of order_
  bool reference_driver_ = false;
};

// The DOT document of the region graph, `highlighted` drawn outlined.
std::string render_region_graph(const RegionGraph& graph, std::optional<RegionId> highlighted = std::nullopt);

}  // namespace zorvan
