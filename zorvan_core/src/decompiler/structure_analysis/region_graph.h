// The region graph of one function's structure analysis: the regions, the
// edges between them, their queries and mutations, dominance, the
// depth-first post-order, and the work those cost.
//
// The reductions (rules.h) change the graph only through this interface; the
// driver (structure_analysis.h) decides which rule runs where.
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

enum class Rule : uint8_t;

struct StructureAnalysisError {
  enum class Kind : uint8_t {
    RegionNotFound, MaxIterationsReached, ExpectedConditionNotFound, AstNodeError, Other
  };
  Kind kind;
  RegionId region_id;             // RegionNotFound
  uint64_t max_iterations = 0;    // MaxIterationsReached
  std::optional<zorvan::AstNodeError> source;  // AstNodeError
  std::string message;            // Other
  // Other: the analysis stopped at one of its limits (StructureOptions).
  enum class Limit : uint8_t { None, Work, Snapshots };
  Limit limit = Limit::None;
  // The rule whose application failed, when one did (never printed by
  // to_string, which the exact output quotes).
  std::optional<Rule> rule;
  // "Region not found: RegionId { index: 7 }" (also for a missing entry region),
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

class RegionGraph {
 public:
  using Edges = Graph<RegionId, ControlFlowEdgeType>;

  // Most steps of work (see work_done) before over_work_limit answers true;
  // UINT64_MAX / 8 and above count as unlimited.
  explicit RegionGraph(uint64_t work_limit = UINT64_MAX) : work_limit_(work_limit) {}

  // ---- Construction and filling -------------------------------------------
  RegionId add_region(RegionType type);
  void push_statement(RegionId id, AstNode node);
  // Adds the edge as the newest of both ends; an existing edge from `from`
  // to `to` stays as it is, label included.
  SaResult<void> connect_regions(RegionId from, RegionId to, ControlFlowEdgeType edge_type);
  SaResult<void> remove_region(RegionId id);
  SaResult<void> remove_edge(RegionId from, RegionId to);

  // Direct access by list position, statements joined (the function
  // decompiler sets type, condition and opcode; the body is read here).
  Region& region(RegionId id);
  const Region& region(RegionId id) const;
  size_t region_count() const { return regions_.size(); }
  // Regions still in the graph.
  size_t active_region_count() const { return edges_.node_count(); }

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
  SaResult<std::vector<RegionId>> depth_first_post_order() const;
  // One region left, without a self-edge (or none at all).
  bool finished() const;

  // ---- For the rules: node-level access -----------------------------------
  // Regions are never renumbered, so a region's graph node is its index.
  static RegionId rid(NodeIndex n) { return RegionId{n}; }
  SaResult<NodeIndex> node_of(RegionId id) const;
  SaResult<Region*> at(RegionId id);
  SaResult<const Region*> at(RegionId id) const;
  // The region record of a node; its statements may continue in pieces.
  Region& node(NodeIndex n) { return regions_[n]; }
  const Region& node(NodeIndex n) const { return regions_[n]; }
  const Edges& edges() const { return edges_; }
  size_t out_degree(NodeIndex n) const { return edges_.out_degree(n); }
  bool single_predecessor(NodeIndex n) const;
  bool has_self_edge(NodeIndex n) const { return find_edge(n, n) != kNoIndex; }
  std::optional<NodeIndex> linear_successor_node(NodeIndex n) const;
  EdgeIndex find_edge(NodeIndex from, NodeIndex to) const;
  // s Linear, its only edge goes to r, its only incoming edge comes from r,
  // and s is not the entry: s can be the body of a loop headed by r.
  bool is_loop_body(NodeIndex r, NodeIndex s) const;
  // Whether the loop rule would commit at r (self-edge, or a loop body).
  bool loop_shape_at(NodeIndex r) const;
  // The branch and fallthrough successors of a two-way region.
  struct Arms { NodeIndex branch; NodeIndex fallthrough; };
  SaResult<Arms> find_arms(NodeIndex r) const;

  // Statement lists grow by whole pieces while the analysis runs.
  void append_statement(NodeIndex n, AstNode&& node);
  std::vector<AstNode> take_statements(NodeIndex n);
  template <class F>
  void for_each_statement(NodeIndex n, F&& f) const {
    for (const AstNode& node : regions_[n].statements) f(node);
    for (const auto& piece : pieces_[n])
      for (const AstNode& node : piece) f(node);
  }
  // Joins every region's pieces again.
  void flatten_all();
  // A rule changed n's type or condition directly.
  void touch(NodeIndex n);

  // Compound changes of the rules, each with its bookkeeping:
  // s (r's only successor, reached only from r) merges into r: r takes over
  // s's statements, condition, type, opcode and outgoing edges.
  void merge_successor(NodeIndex r, NodeIndex s);
  // Removes r's edge to itself; r's type and statements are the caller's.
  void remove_self_edge(NodeIndex r);
  // Removes r's only outgoing edge. `order_kept`: the edge was not followed
  // by the current depth-first walk, so the post-order stays valid.
  void remove_only_edge(NodeIndex r, bool order_kept);

  // Sets one of the graph's flags for the life of the scope.
  class FlagScope {
   public:
    FlagScope(RegionGraph& g, bool RegionGraph::*flag) : flag_(g.*flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
   private:
    bool& flag_;
  };
  // A contraction merges a region into its only predecessor; it leaves every
  // dominance relation between the remaining regions as it was, so the
  // dominator numbering survives changes made inside this scope.
  struct ContractionScope : FlagScope {
    explicit ContractionScope(RegionGraph& g) : FlagScope(g, &RegionGraph::in_contraction_) {}
  };
  // Changes that leave the depth-first post-order of the remaining regions
  // as it was: dropping a region without successors together with the one
  // edge into it, and removing an edge the walk did not go along.
  struct OrderKeepingScope : FlagScope {
    explicit OrderKeepingScope(RegionGraph& g) : FlagScope(g, &RegionGraph::order_preserving_) {}
  };

  // ---- Change tracking for the driver -----------------------------------------
  // What a rule reads about a region r is r itself and its successors; a
  // change at n can therefore change the outcome only at n and at n's
  // predecessors. Once tracking starts, every such change stamps the
  // regions concerned from one rising clock; the driver compares a region's
  // stamp with the stamp it took when the region last failed.
  void start_tracking() { changed_at_.assign(regions_.size(), 0); }
  uint64_t stamp() { return ++clock_; }
  uint64_t changed_at(NodeIndex n) const { return n < changed_at_.size() ? changed_at_[n] : 0; }
  // Rises whenever a change may alter the depth-first post-order.
  uint64_t order_epoch() const { return order_epoch_; }
  // The post-order of node indices from the entry (which must exist); also
  // each reached node's discoverer in `parent` when given.
  void post_order_nodes(std::vector<NodeIndex>& out, std::vector<NodeIndex>* parent = nullptr) const;

  // ---- Work ---------------------------------------------------------------------
  // Every loop whose length depends on the graph charges its work as it goes,
  // in ticks of about a nanosecond each (measured on the shapes of
  // bench_structure); a step of work_done is kTicksPerStep ticks.
  static constexpr uint64_t kTicksPerStep = 8;
  static constexpr uint64_t kVisitTicks = 1;       // a region the driver passes over
  static constexpr uint64_t kOfferTicks = 32;      // a region offered to the rules
  static constexpr uint64_t kCommitTicks = 640;    // a rule that rebuilds regions
  static constexpr uint64_t kWalkTicks = 4;        // a node or edge of a whole-graph walk
  static constexpr uint64_t kEdgeTicks = 4;        // an edge looked at by a local update
  static constexpr uint64_t kStatementTicks = 8;   // a statement moved or copied
  void charge(uint64_t ticks) const {
    work_ticks_ = ticks > UINT64_MAX - work_ticks_ ? UINT64_MAX : work_ticks_ + ticks;
  }
  bool over_work_limit() const {
    return work_limit_ < UINT64_MAX / kTicksPerStep && work_ticks_ > work_limit_ * kTicksPerStep;
  }
  StructureAnalysisError work_limit_error() const { return StructureAnalysisError::work_limit_reached(work_limit_); }
  uint64_t work_done() const { return work_ticks_ / kTicksPerStep + (work_ticks_ % kTicksPerStep != 0); }

  // Test aid: every dominance answer taken from the cache is compared with a
  // fresh computation (an InternalError when they differ).
  void set_dominance_cross_check(bool on) { cross_check_dominance_ = on; }

 private:
  // Dominator tree numbered by a depth-first walk: a dominates b exactly when
  // pre[a] <= pre[b] and post[b] <= post[a]. Unreached nodes have kNoIndex.
  struct DominatorNumbering {
    std::vector<uint32_t> pre;
    std::vector<uint32_t> post;
  };

  void append_statements_of(NodeIndex r, NodeIndex s);  // moves s's list to the end of r's
  void flatten_statements(NodeIndex n);
  // An edge into n is about to go or has just come; of n's incoming edges
  // its predecessors read only whether there is exactly one (and from where).
  void touch_in(NodeIndex n);
  void graph_changed() {
    if (!in_contraction_) ++dominance_epoch_;
    if (!order_preserving_) ++order_epoch_;
  }
  // Null when the work limit stopped the computation.
  const DominatorNumbering* dominators();
  // False when the work limit stopped it before the numbering was complete.
  bool compute_dominators(DominatorNumbering& numbering) const;
  static bool dominance_answer(const DominatorNumbering& d, NodeIndex candidate, NodeIndex region);
  SaResult<bool> strictly_dominates_node(NodeIndex candidate, NodeIndex region);

  std::vector<Region> regions_;
  // Continuation pieces of each region's statements (see Region::statements).
  std::vector<std::list<std::vector<AstNode>>> pieces_;
  Edges edges_;
  uint64_t work_limit_;
  // Const walks (post-order, dominance) charge their work too.
  mutable uint64_t work_ticks_ = 0;

  std::vector<uint64_t> changed_at_;
  uint64_t clock_ = 0;
  uint64_t order_epoch_ = 0;
  bool order_preserving_ = false;

  uint64_t dominance_epoch_ = 0;
  bool in_contraction_ = false;
  std::optional<uint64_t> dominators_epoch_;
  DominatorNumbering dominators_;
  bool cross_check_dominance_ = false;
};

}  // namespace zorvan
