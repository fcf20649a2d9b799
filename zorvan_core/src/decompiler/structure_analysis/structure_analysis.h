// Structure analysis of one function: the region graph and the reductions
// that fold it into structured statements.
//
// One region per basic block to start with; `analyze` merges regions pass
// after pass (linear merges, if/else, tails, loops, and a goto cut as the last
// resort) until one region is left, whose statements are the function body.
//
// Files: structure_analysis.cpp (region graph, queries, dominance, orders),
// reduction_operations.cpp (commit step, node builders, region rewrites),
// if_region_reducer.cpp (region comments), linear_reduction.cpp,
// conditional_reduction.cpp, tail_reduction.cpp, loop_reduction.cpp,
// driver.cpp (`analyze`), snapshot.cpp (DOT documents of the graph).
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../ast/ast.h"
#include "../../common.h"
#include "../../graph.h"
#include "../../instruction.h"
#include "region.h"

namespace zorvan {

struct StructureAnalysisError {
  enum class Kind : uint8_t {
    RegionNotFound, EntryRegionNotFound, MaxIterationsReached, ExpectedConditionNotFound, AstNodeError, Other
  };
  Kind kind;
  RegionId region_id;             // RegionNotFound
  uint64_t max_iterations = 0;    // MaxIterationsReached
  std::optional<zorvan::AstNodeError> source;  // AstNodeError
  std::string message;            // Other
  // Other: the analysis stopped at one of its limits (StructureOptions).
  enum class Limit : uint8_t { None, Work, Snapshots };
  Limit limit = Limit::None;
  Backtrace backtrace = Backtrace::capture();
  // "Region not found: RegionId { index: 7 }", "Entry region not found",
  // "Maximum number of iterations reached: 10000", "Expected condition not found",
  // "An AST node error occurred", "A structure analysis error occurred: {message}".
  std::string to_string() const;

  static StructureAnalysisError region_not_found(RegionId id);
  static StructureAnalysisError max_iterations_reached(uint64_t limit);
  static StructureAnalysisError expected_condition_not_found();
  static StructureAnalysisError ast_node_error(zorvan::AstNodeError error);
  static StructureAnalysisError other(std::string message);
  // Other, "the structure analysis exceeds its work limit of {limit} steps",
  // with limit Work.
  static StructureAnalysisError work_limit_reached(uint64_t limit);
  // Other, "the region-graph snapshots exceed their limit of {limit} bytes",
  // with limit Snapshots.
  static StructureAnalysisError snapshot_limit_reached(uint64_t limit);
};

template <class T>
using SaResult = Result<T, StructureAnalysisError>;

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
  // Most steps of work `analyze` may do (see StructureAnalysis::work_done);
  // once it has done more it fails with `work_limit_reached`. Unlimited by
  // default (limits of UINT64_MAX / 8 and above count as unlimited). A step
  // is about ten nanoseconds of work whatever the graph's shape;
  // structuring ordinary code takes about 70 to 100 steps per region.
  uint64_t work_limit = UINT64_MAX;
};

// Node builders of the reductions. The condition is stored as given.
// If for Jeq/Jne/ShortCircuitOr/ShortCircuitAnd/none, With for With, else InvalidOperand.
AstResult<AstNode> build_if_node(std::optional<Expression> condition, std::vector<AstNode> body,
                                 std::optional<Opcode> opcode);
// While for Jeq/Jne/ShortCircuitOr/ShortCircuitAnd/none, For for ForEach, else InvalidOperand.
AstResult<AstNode> build_loop_node(std::optional<Expression> condition, std::vector<AstNode> body,
                                   std::optional<Opcode> opcode);
AstResult<AstNode> build_do_while_node(std::optional<Expression> condition, std::vector<AstNode> body);
AstResult<AstNode> build_plain_if_node(std::optional<Expression> condition, std::vector<AstNode> body);
AstResult<AstNode> build_else_node(std::vector<AstNode> body);

// The condition under which control leaves a region ending in `opcode` with
// recorded condition `condition` over its edge of type `side`. GS2 branches
// record the fallthrough condition for Jne, Jeq and ShortCircuitAnd (and for
// regions without an opcode) and the branch condition for ShortCircuitOr;
// With and ForEach carry an object, not a truth value, for both sides.
AstResult<Expression> arm_condition(Expression condition, std::optional<Opcode> opcode, ControlFlowEdgeType side);
// `!x`, or the operand of x when x is already a logical not.
AstResult<Expression> logical_not(Expression condition);

class StructureAnalysis {
 public:
  explicit StructureAnalysis(StructureOptions options = {});

  // ---- Construction and filling -------------------------------------------
  RegionId add_region(RegionType type);
  void push_statement(RegionId id, AstNode node);
  // Adds the edge as the newest of both ends; an existing edge from `from`
  // to `to` stays as it is, label included.
  SaResult<void> connect_regions(RegionId from, RegionId to, ControlFlowEdgeType edge_type);
  SaResult<void> remove_region(RegionId id);
  SaResult<void> remove_edge(RegionId from, RegionId to);

  // Direct access by list position (the driver sets type, condition, opcode).
  Region& region(RegionId id);
  const Region& region(RegionId id) const;
  size_t region_count() const;
  // Regions still in the graph.
  size_t active_region_count() const { return graph_.node_count(); }

  // ---- Queries --------------------------------------------------------------
  // By list position (an Inactive region is found):
  SaResult<RegionType> region_type(RegionId id) const;
  SaResult<std::optional<Opcode>> branch_opcode(RegionId id) const;
  SaResult<Expression> jump_expr(RegionId id) const;             // a copy
  SaResult<std::vector<AstNode>> statements(RegionId id) const;  // a copy
  // The one successor of a Linear region with exactly one outgoing edge.
  std::optional<RegionId> linear_successor(RegionId id) const;
  // By graph membership (a removed region is not found), newest edge first:
  SaResult<std::vector<std::pair<RegionId, ControlFlowEdgeType>>> successors(RegionId id) const;
  SaResult<std::vector<RegionId>> predecessors(RegionId id) const;
  SaResult<bool> has_single_predecessor(RegionId id) const;
  SaResult<NodeIndex> find_entry_node() const;
  // Whether `candidate` is a strict dominator of `region`, from the entry.
  SaResult<bool> strictly_dominates(RegionId candidate, RegionId region);
  // True when a predecessor of the region is the region itself or strictly
  // dominates it.
  SaResult<bool> is_loop_candidate(RegionId region);
  // Regions reachable from the entry in depth-first post-order, successors
  // taken oldest edge first.
  SaResult<std::vector<RegionId>> depth_first_post_order();

  // ---- Reductions (each answers whether it changed anything) ---------------
  SaResult<bool> reduce_linear(RegionId r);
  SaResult<bool> cut_with_goto(RegionId r);
  SaResult<bool> reduce_control_flow(RegionId r);
  SaResult<bool> reduce_tail(RegionId r);
  SaResult<bool> reduce_loop(RegionId r);

  // Reduces the region graph until one region without a self-edge is left;
  // its statements are then the function body.
  SaResult<void> analyze();
  // Passes that `analyze` started.
  uint64_t passes_run() const { return passes_run_; }
  // Steps of work done so far by `analyze` and the queries that walk the
  // whole graph (post-order, dominance); counted whether or not the analysis
  // succeeds, so a caller can share one limit among several analyses.
  uint64_t work_done() const { return work_ticks_ / kTicksPerStep + (work_ticks_ % kTicksPerStep != 0); }

  // ---- Shared reduction steps -----------------------------------------------
  // The commit step of a structured reduction: snapshot with `r` highlighted,
  // then mark the analysis.
  void commit(RegionId r);
  bool is_marked() const { return is_marked_; }
  // Appends "RegionId(n)" and, when the region has unresolved nodes,
  // "Unresolved nodes:" and one "idx=k: <text>" line per node.
  void add_region_comments(AstNode& node, RegionId region) const;
  // Appends only "RegionId(n)".
  static void add_region_id_comment(AstNode& node, RegionId region);
  // Appends the nodes to the region; it becomes Tail (tail flag) or Linear,
  // without condition.
  SaResult<void> append_control_flow_nodes(RegionId region, std::vector<AstNode> nodes, bool tail);
  // s sat between r and t and its statements were moved into r.
  SaResult<void> absorb_region(RegionId s, RegionId r, RegionId t);
  // s was a Tail after r whose statements were moved into r.
  SaResult<void> drop_successor_region(RegionId s, RegionId r);

  // ---- Snapshots --------------------------------------------------------------
  // Records a DOT document of the graph (with `region` highlighted when
  // `highlight` is set); returns at once when snapshots are disabled.
  void snapshot(bool highlight, RegionId region = {});
  std::string render_region_graph() const;
  // Recorded DOT documents, oldest first (empty unless snapshots are enabled).
  const std::vector<std::string>& snapshots() const;
  // Bytes of the recorded documents together.
  uint64_t snapshot_bytes() const { return snapshot_bytes_; }

  // Test aid: every dominance answer taken from the cache is compared with a
  // fresh computation (an InternalError when they differ).
  void set_dominance_cross_check(bool on) { cross_check_dominance_ = on; }
  // Test aid: `analyze` without its shortcuts (every region offered to every
  // reduction on every pass, the post-order recomputed for every pass).
  void set_reference_driver(bool on) { reference_driver_ = on; }

 private:
  // Dominator tree numbered by a depth-first walk: a dominates b exactly when
  // pre[a] <= pre[b] and post[b] <= post[a]. Unreached nodes have kNoIndex.
  struct DominatorNumbering {
    std::vector<uint32_t> pre;
    std::vector<uint32_t> post;
  };

  friend class StructureDriver;

  SaResult<NodeIndex> node_of(RegionId id) const;
  SaResult<Region*> at(RegionId id);
  SaResult<const Region*> at(RegionId id) const;
  Region& reg(NodeIndex n) { return regions_[n]; }
  const Region& reg(NodeIndex n) const { return regions_[n]; }
  static RegionId rid(NodeIndex n) { return RegionId{n}; }

  // Graph helpers on node indices; no lookups, no allocation.
  size_t out_degree(NodeIndex n) const;
  bool single_predecessor(NodeIndex n) const;
  bool has_self_edge(NodeIndex n) const;
  std::optional<NodeIndex> linear_successor_node(NodeIndex n) const;
  EdgeIndex find_edge(NodeIndex from, NodeIndex to) const;
  // s Linear, its only edge goes to r, its only incoming edge comes from r,
  // and s is not the entry: s can be the body of a loop headed by r.
  bool is_loop_body(NodeIndex r, NodeIndex s) const;
  // Whether reduce_loop would commit at r (self-edge, or a loop body).
  bool loop_shape_at(NodeIndex r) const;
  // The branch and fallthrough successors of a two-way region.
  struct Arms { NodeIndex branch; NodeIndex fallthrough; };
  SaResult<Arms> find_arms(NodeIndex r) const;

  // Statement lists that grow by whole pieces while the analysis runs.
  void append_statement(NodeIndex n, AstNode&& node);
  void append_statements_of(NodeIndex r, NodeIndex s);  // moves s's list to the end of r's
  void flatten_statements(NodeIndex n);
  std::vector<AstNode> take_statements(NodeIndex n);
  template <class F>
  void for_each_statement(NodeIndex n, F&& f) const {
    for (const AstNode& node : regions_[n].statements) f(node);
    for (const auto& piece : pieces_[n])
      for (const AstNode& node : piece) f(node);
  }

  // Graph changes. A contraction merges a region into its only predecessor;
  // it leaves every dominance relation between the remaining regions as it
  // was, so the dominator numbering survives it. Every other change
  // invalidates the numbering.
  void graph_changed() {
    ++generation_;
    if (!in_contraction_) ++dominance_epoch_;
    if (!order_preserving_) order_valid_ = false;
  }
  struct ContractionScope {
    explicit ContractionScope(StructureAnalysis& sa) : sa_(sa) { sa_.in_contraction_ = true; }
    ~ContractionScope() { sa_.in_contraction_ = false; }
    StructureAnalysis& sa_;
  };
  // Changes that leave the depth-first post-order of the remaining regions as
  // it was: dropping a region without successors together with the one edge
  // into it, and removing an edge the walk did not go along.
  struct OrderKeepingScope {
    explicit OrderKeepingScope(StructureAnalysis& sa) : sa_(sa) { sa_.order_preserving_ = true; }
    ~OrderKeepingScope() { sa_.order_preserving_ = false; }
    StructureAnalysis& sa_;
  };
  // What a reduction reads about a region r is r itself and its successors;
  // a change at n therefore can change the outcome only at n and at n's
  // predecessors. A region that failed and was not touched since fails again.
  // `touch`: n's type, condition or outgoing edges change. `touch_in`: an
  // edge into n is about to go or has just come; of n's incoming edges its
  // predecessors read only whether there is exactly one (and from where).
  void touch(NodeIndex n);
  void touch_in(NodeIndex n);
  // Null when the work limit stopped the computation.
  const DominatorNumbering* dominators();
  // False when the work limit stopped it before the numbering was complete.
  bool compute_dominators(DominatorNumbering& numbering) const;
  static bool dominance_answer(const DominatorNumbering& d, NodeIndex candidate, NodeIndex region);
  SaResult<bool> strictly_dominates_node(NodeIndex candidate, NodeIndex region);
  // Post-order of node indices from the entry (which must exist).
  // Also records each reached node's discoverer in `parent` when given.
  void post_order_nodes(std::vector<NodeIndex>& out, std::vector<NodeIndex>* parent = nullptr) const;

  bool finished() const;

  // Work accounting. Every loop whose length depends on the graph charges
  // its work as it goes, in ticks of about a nanosecond each (measured on
  // the shapes of bench_structure); a step of the public count is
  // kTicksPerStep ticks.
  static constexpr uint64_t kTicksPerStep = 8;
  static constexpr uint64_t kVisitTicks = 1;       // a region the driver passes over
  static constexpr uint64_t kOfferTicks = 32;      // a region offered to the reductions
  static constexpr uint64_t kCommitTicks = 640;    // a reduction that rebuilds regions
  static constexpr uint64_t kWalkTicks = 4;        // a node or edge of a whole-graph walk
  static constexpr uint64_t kEdgeTicks = 4;        // an edge looked at by a local update
  static constexpr uint64_t kStatementTicks = 8;   // a statement moved or copied
  void charge(uint64_t ticks) const {
    work_ticks_ = ticks > UINT64_MAX - work_ticks_ ? UINT64_MAX : work_ticks_ + ticks;
  }
  bool over_work_limit() const {
    return options_.work_limit < UINT64_MAX / kTicksPerStep && work_ticks_ > options_.work_limit * kTicksPerStep;
  }
  StructureAnalysisError work_limit_error() const {
    return StructureAnalysisError::work_limit_reached(options_.work_limit);
  }
  // Either limit: the work, or the snapshots' bytes (snapshot bytes are
  // bounded by their own limit, not counted as work).
  bool over_limit() const { return snapshots_overflowed_ || over_work_limit(); }
  StructureAnalysisError limit_error() const {
    if (snapshots_overflowed_) return StructureAnalysisError::snapshot_limit_reached(options_.snapshot_byte_limit);
    return work_limit_error();
  }

  std::vector<Region> regions_;
  // Continuation pieces of each region's statements (see Region::statements).
  std::vector<std::list<std::vector<AstNode>>> pieces_;
  Graph<RegionId, ControlFlowEdgeType> graph_;
  StructureOptions options_;
  std::vector<std::string> snapshots_;
  uint64_t snapshot_bytes_ = 0;
  bool snapshots_overflowed_ = false;
  std::optional<RegionId> highlighted_region_;
  bool is_marked_ = false;
  uint64_t passes_run_ = 0;
  // Const walks (post-order, dominance) charge their work too.
  mutable uint64_t work_ticks_ = 0;

  uint64_t generation_ = 0;
  uint64_t dominance_epoch_ = 0;
  bool in_contraction_ = false;
  std::optional<uint64_t> dominators_epoch_;
  DominatorNumbering dominators_;
  bool cross_check_dominance_ = false;

  // Driver shortcuts (see `touch`): regions whose first-phase reductions,
  // and whose tail reduction and goto cut, failed with nothing changed since.
  std::vector<uint8_t> settled_;
  std::vector<uint8_t> settled_tail_;
  std::vector<NodeIndex> order_;
  std::vector<NodeIndex> order_parent_;  // depth-first tree of order_
  bool order_valid_ = false;
  bool order_preserving_ = false;
  bool reference_driver_ = false;
};

}  // namespace zorvan
