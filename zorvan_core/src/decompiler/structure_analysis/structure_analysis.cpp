// The region graph: regions, their lookups, queries and mutations, dominance
// and the depth-first post-order.
#include "structure_analysis.h"

#include <algorithm>
#include <iterator>

namespace zorvan {

// ---- Errors -------------------------------------------------------------------

std::string StructureAnalysisError::to_string() const {
  // Errors from the two limit factories carry Kind::Other, so they print through their message. An
  // AstNodeError prints a fixed sentence; the builder's own error stays in `source` for callers
  // that need the detail.
  switch (kind) {
    case Kind::RegionNotFound: return "Region not found: " + region_id.debug_string();
    case Kind::EntryRegionNotFound: return "Entry region not found";
    case Kind::MaxIterationsReached: return "Maximum number of iterations reached: " + std::to_string(max_iterations);
    case Kind::ExpectedConditionNotFound: return "Expected condition not found";
    case Kind::AstNodeError: return "An AST node error occurred";
    case Kind::Other: return "A structure analysis error occurred: " + message;
  }
  return "A structure analysis error occurred: " + message;
}

StructureAnalysisError StructureAnalysisError::region_not_found(RegionId id) {
  StructureAnalysisError e{};
  e.kind = Kind::RegionNotFound;
  e.region_id = id;
  return e;
}
StructureAnalysisError StructureAnalysisError::max_iterations_reached(uint64_t limit) {
  StructureAnalysisError e{};
  e.kind = Kind::MaxIterationsReached;
  e.max_iterations = limit;
  return e;
}
StructureAnalysisError StructureAnalysisError::expected_condition_not_found() {
  StructureAnalysisError e{};
  e.kind = Kind::ExpectedConditionNotFound;
  return e;
}
StructureAnalysisError StructureAnalysisError::ast_node_error(zorvan::AstNodeError error) {
  StructureAnalysisError e{};
  e.kind = Kind::AstNodeError;
  e.source = std::move(error);
  return e;
}
StructureAnalysisError StructureAnalysisError::other(std::string message) {
  StructureAnalysisError e{};
  e.kind = Kind::Other;
  e.message = std::move(message);
  return e;
}
// Built on other(), so the kind alone does not tell a limit from any other failure; callers have
// to look at `limit`.
StructureAnalysisError StructureAnalysisError::work_limit_reached(uint64_t limit) {
  std::string message = "the structure analysis exceeds its work limit of ";
  message += std::to_string(limit);
  message += " steps";
  StructureAnalysisError e = other(std::move(message));
  e.limit = Limit::Work;
  return e;
}
StructureAnalysisError StructureAnalysisError::snapshot_limit_reached(uint64_t limit) {
  StructureAnalysisError e = other("the region-graph snapshots exceed their limit of " + std::to_string(limit) + " bytes");
  e.limit = Limit::Snapshots;
  return e;
}

using Error = StructureAnalysisError;

// ---- Construction and filling ------------------------------------------------

StructureAnalysis::StructureAnalysis(StructureOptions options) : options_(options) {}

// Appends to regions_, pieces_ and graph_ in step, so one index serves all three. The first region
// added gets index 0, which find_entry_node and the dominance code take as the function's entry.
RegionId StructureAnalysis::add_region(RegionType type) {
  const RegionId id{regions_.size()};
  Region region;
  region.region_id = id;
  region.region_type = type;
  regions_.push_back(std::move(region));
  pieces_.emplace_back();
  const NodeIndex node = graph_.add_node(id);
  // Regions are never renumbered, so a region's graph node is its index.
  ZV_INVARIANT(node == id.index, "region graph node out of step with the region list");
  graph_changed();
  return id;
}

// An unknown id breaks an invariant here instead of coming back as an error, as it also does in
// region(); the SaResult lookups are for ids that may be stale.
void StructureAnalysis::push_statement(RegionId id, AstNode node) {
  ZV_INVARIANT(id.index < regions_.size(), "push_statement on an unknown region");
  append_statement(static_cast<NodeIndex>(id.index), std::move(node));
}

Region& StructureAnalysis::region(RegionId id) {
  ZV_INVARIANT(id.index < regions_.size(), "region() with an unknown id");
  // Statements gained by merging may still wait in pieces_, so they are joined first and the
  // caller sees the whole list. The joining can reallocate the vector, which ends earlier
  // references to its elements.
  flatten_statements(static_cast<NodeIndex>(id.index));
  return regions_[id.index];
}
const Region& StructureAnalysis::region(RegionId id) const {
  ZV_INVARIANT(id.index < regions_.size(), "region() with an unknown id");
  // Joining the pieces does not change the list the region stands for; a
  // region with pieces was changed by a reduction, so the object is not const.
  if (!pieces_[id.index].empty()) const_cast<StructureAnalysis*>(this)->flatten_statements(static_cast<NodeIndex>(id.index));
  return regions_[id.index];
}
size_t StructureAnalysis::region_count() const { return regions_.size(); }
const std::vector<std::string>& StructureAnalysis::snapshots() const { return snapshots_; }

// ---- Lookups ---------------------------------------------------------------------

SaResult<NodeIndex> StructureAnalysis::node_of(RegionId id) const {
  // The range test comes before the cast, since a narrowing cast could turn a huge id into a valid
  // node. A removed region fails here because its node has left the graph.
  if (id.index >= graph_.node_bound() || !graph_.contains_node(static_cast<NodeIndex>(id.index))) {
    return unexpected(Error::region_not_found(id));
  }
  return static_cast<NodeIndex>(id.index);
}

// Tests only the range, so a removed region is still found, with type Inactive. Unlike region(),
// it does not join the pieces: `statements` seen through this pointer may be just the front of the
// region's list.
SaResult<Region*> StructureAnalysis::at(RegionId id) {
  if (id.index >= regions_.size()) return unexpected(Error::region_not_found(id));
  return &regions_[id.index];
}
SaResult<const Region*> StructureAnalysis::at(RegionId id) const {
  if (id.index >= regions_.size()) return unexpected(Error::region_not_found(id));
  return &regions_[id.index];
}

// ---- Graph helpers ---------------------------------------------------------------

size_t StructureAnalysis::out_degree(NodeIndex n) const { return graph_.out_degree(n); }

// Looks at no more than two incoming edges, so the cost does not grow with the number of
// predecessors. A node without incoming edges gives false.
bool StructureAnalysis::single_predecessor(NodeIndex n) const {
  const EdgeIndex e = graph_.first_in(n);
  return e != kNoIndex && graph_.next_in(e) == kNoIndex;
}

bool StructureAnalysis::has_self_edge(NodeIndex n) const { return find_edge(n, n) != kNoIndex; }

EdgeIndex StructureAnalysis::find_edge(NodeIndex from, NodeIndex to) const {
  for (EdgeIndex e = graph_.first_out(from); e != kNoIndex; e = graph_.next_out(e)) {
    if (graph_.target(e) == to) return e;
  }
  return kNoIndex;
}

// Needs a live Linear region with exactly one outgoing edge. The successor may be the region
// itself, so callers that care about self-edges must test for them.
std::optional<NodeIndex> StructureAnalysis::linear_successor_node(NodeIndex n) const {
  if (!graph_.contains_node(n) || regions_[n].region_type != RegionType::Linear) return std::nullopt;
  const EdgeIndex e = graph_.first_out(n);
  if (e == kNoIndex || graph_.next_out(e) != kNoIndex) return std::nullopt;
  return graph_.target(e);
}

// True when s is entered only from r and goes only back to r, so that folding it into r leaves no
// edge pointing at nothing. With r = 1 and s = 2, the edges 1->2 and 2->1 qualify; an extra edge
// 3->2 rules it out.
bool StructureAnalysis::is_loop_body(NodeIndex r, NodeIndex s) const {
  if (s == r || s == 0) return false;  // the entry region is never absorbed
  // An empty optional compares unequal to r, so a region that is not Linear or has several
  // successors is rejected here too.
  if (linear_successor_node(s) != r) return false;
  return single_predecessor(s) && graph_.source(graph_.first_in(s)) == r;
}

bool StructureAnalysis::loop_shape_at(NodeIndex r) const {
  for (EdgeIndex e = graph_.first_out(r); e != kNoIndex; e = graph_.next_out(e)) {
    const NodeIndex s = graph_.target(e);
    if (s == r || is_loop_body(r, s)) return true;
  }
  return false;
}

// Takes the first edge of each sort, and an edge that is not Branch counts as fallthrough. Further
// edges are ignored without an error, so a rule that needs exactly two successors has to check the
// out-degree itself.
SaResult<StructureAnalysis::Arms> StructureAnalysis::find_arms(NodeIndex r) const {
  std::optional<NodeIndex> branch, fallthrough;
  for (EdgeIndex e = graph_.first_out(r); e != kNoIndex; e = graph_.next_out(e)) {
    if (graph_.edge_weight(e) == ControlFlowEdgeType::Branch) {
      if (!branch) branch = graph_.target(e);
    } else if (!fallthrough) {
      fallthrough = graph_.target(e);
    }
  }
  if (!branch) return unexpected(Error::other("Control flow region must have a branch successor"));
  if (!fallthrough) return unexpected(Error::other("Control flow region must have a fallthrough successor"));
  return Arms{*branch, *fallthrough};
}

// ---- Mutations -------------------------------------------------------------------

void StructureAnalysis::touch(NodeIndex n) {
  if (n >= settled_.size()) return;
  settled_[n] = settled_tail_[n] = 0;
  uint64_t edges = 0;
  for (EdgeIndex e = graph_.first_in(n); e != kNoIndex; e = graph_.next_in(e)) {
    const NodeIndex p = graph_.source(e);
    settled_[p] = settled_tail_[p] = 0;
    ++edges;
  }
  charge(edges * kEdgeTicks);
}

// For a node whose incoming edges change. Its predecessors need a new offer only if the answer of
// single_predecessor can flip: going from one edge to two clears their flags, going from three to
// four clears just n's own.
void StructureAnalysis::touch_in(NodeIndex n) {
  if (n >= settled_.size()) return;
  settled_[n] = settled_tail_[n] = 0;
  // Called with the edge in place: with more than two incoming edges there
  // are at least two before and after, and nothing its predecessors read
  // changes.
  size_t in = 0;
  // Stops counting at three, which already settles the question, so a join with thousands of
  // predecessors costs no more than a small one.
  for (EdgeIndex e = graph_.first_in(n); e != kNoIndex && in <= 2; e = graph_.next_in(e)) ++in;
  if (in <= 2) touch(n);
}

// There is at most one edge per ordered pair made here, and the first one keeps its type.
// Connecting 1 to 2 as Branch and then as Fallthrough leaves a single Branch edge, and find_arms
// on region 1 then reports a missing fallthrough.
SaResult<void> StructureAnalysis::connect_regions(RegionId from, RegionId to, ControlFlowEdgeType edge_type) {
  const NodeIndex a = ZV_TRY(node_of(from));
  const NodeIndex b = ZV_TRY(node_of(to));
  if (find_edge(a, b) != kNoIndex) return {};
  graph_.add_edge(a, b, edge_type);
  // The source gets the full touch, because its predecessors may have read its out-edges through
  // linear_successor_node.
  touch(a);
  touch_in(b);
  graph_changed();
  return {};
}

SaResult<void> StructureAnalysis::remove_edge(RegionId from, RegionId to) {
  const NodeIndex a = ZV_TRY(node_of(from));
  const NodeIndex b = ZV_TRY(node_of(to));
  const EdgeIndex e = find_edge(a, b);
  if (e == kNoIndex) return unexpected(Error::other("Edge not found"));
  // Both calls come before the removal: touch_in counts incoming edges on the understanding that
  // the edge is still there.
  touch(a);
  touch_in(b);
  graph_.remove_edge(e);
  graph_changed();
  return {};
}

// Takes the node and its edges out of the graph but keeps the entry in regions_, marked Inactive,
// so the other ids stay valid. Statements not taken out beforehand stay behind in that entry.
SaResult<void> StructureAnalysis::remove_region(RegionId id) {
  const NodeIndex n = ZV_TRY(node_of(id));
  touch(n);
  uint64_t edges = 0;
  // Each predecessor loses an out-edge, so its own predecessors must be offered again as well, one
  // step further than touch(n) reaches. All of this has to run while the edges can still be
  // walked.
  for (EdgeIndex e = graph_.first_in(n); e != kNoIndex; e = graph_.next_in(e), ++edges) touch(graph_.source(e));
  for (EdgeIndex e = graph_.first_out(n); e != kNoIndex; e = graph_.next_out(e), ++edges) touch_in(graph_.target(e));
  charge(edges * kEdgeTicks);
  graph_.remove_node(n);
  regions_[n].region_type = RegionType::Inactive;
  if (n < settled_.size()) settled_[n] = settled_tail_[n] = 1;  // never offered again
  graph_changed();
  return {};
}

// ---- Queries ---------------------------------------------------------------------

SaResult<RegionType> StructureAnalysis::region_type(RegionId id) const {
  const Region* r = ZV_TRY(at(id));
  return r->region_type;
}

SaResult<std::optional<Opcode>> StructureAnalysis::branch_opcode(RegionId id) const {
  const Region* r = ZV_TRY(at(id));
  return r->branch_opcode;
}

// Returns a copy. A region without a condition is an error here, not an empty result, so a caller
// that allows for none has to look at the region instead.
SaResult<Expression> StructureAnalysis::jump_expr(RegionId id) const {
  const Region* r = ZV_TRY(at(id));
  if (!r->jump_expr) return unexpected(Error::expected_condition_not_found());
  return *r->jump_expr;
}

// The at() call is there for its range check, which must pass before the id is cast to a node. The
// result is a copy; take_statements is the variant that empties the region.
SaResult<std::vector<AstNode>> StructureAnalysis::statements(RegionId id) const {
  ZV_TRY(at(id));
  std::vector<AstNode> out;
  for_each_statement(static_cast<NodeIndex>(id.index), [&](const AstNode& node) { out.push_back(node); });
  charge(out.size() * kStatementTicks);
  return out;
}

std::optional<RegionId> StructureAnalysis::linear_successor(RegionId id) const {
  if (id.index >= regions_.size()) return std::nullopt;
  const auto n = linear_successor_node(static_cast<NodeIndex>(id.index));
  if (!n) return std::nullopt;
  return rid(*n);
}

SaResult<std::vector<std::pair<RegionId, ControlFlowEdgeType>>> StructureAnalysis::successors(RegionId id) const {
  const NodeIndex n = ZV_TRY(node_of(id));
  std::vector<std::pair<RegionId, ControlFlowEdgeType>> out;
  for (EdgeIndex e = graph_.first_out(n); e != kNoIndex; e = graph_.next_out(e)) {
    out.emplace_back(graph_.node_weight(graph_.target(e)), graph_.edge_weight(e));
  }
  return out;
}

SaResult<std::vector<RegionId>> StructureAnalysis::predecessors(RegionId id) const {
  const NodeIndex n = ZV_TRY(node_of(id));
  std::vector<RegionId> out;
  for (EdgeIndex e = graph_.first_in(n); e != kNoIndex; e = graph_.next_in(e)) {
    out.push_back(graph_.node_weight(graph_.source(e)));
  }
  return out;
}

SaResult<bool> StructureAnalysis::has_single_predecessor(RegionId id) const {
  const NodeIndex n = ZV_TRY(node_of(id));
  return single_predecessor(n);
}

SaResult<NodeIndex> StructureAnalysis::find_entry_node() const { return node_of(RegionId{0}); }

SaResult<bool> StructureAnalysis::strictly_dominates(RegionId candidate, RegionId region) {
  ZV_TRY(find_entry_node());
  const NodeIndex r = ZV_TRY(node_of(region));
  const NodeIndex c = ZV_TRY(node_of(candidate));
  return strictly_dominates_node(c, r);
}

SaResult<bool> StructureAnalysis::is_loop_candidate(RegionId region) {
  const NodeIndex r = ZV_TRY(node_of(region));
  for (EdgeIndex e = graph_.first_in(r); e != kNoIndex; e = graph_.next_in(e)) {
    charge(kEdgeTicks);
    const NodeIndex p = graph_.source(e);
    if (p == r) return true;
    if (ZV_TRY(strictly_dominates(rid(p), region))) return true;
  }
  return false;
}

SaResult<std::vector<RegionId>> StructureAnalysis::depth_first_post_order() {
  // post_order_nodes opens node 0 without looking, so the entry must be known to exist first.
  // Regions that the entry cannot reach are missing from the result, and the entry itself comes
  // last.
  ZV_TRY(find_entry_node());
  std::vector<NodeIndex> order;
  post_order_nodes(order);
  std::vector<RegionId> out;
  out.reserve(order.size());
  for (NodeIndex n : order) out.push_back(rid(n));
  return out;
}

// ---- Orders and dominance ----------------------------------------------------

void StructureAnalysis::post_order_nodes(std::vector<NodeIndex>& out, std::vector<NodeIndex>* parent) const {
  out.clear();
  if (parent) parent->assign(graph_.node_bound(), kNoIndex);
  std::vector<uint8_t> marked(graph_.node_bound(), 0);
  // Successors of every open node, newest first; each node walks its own
  // slice from the back, which is oldest edge first.
  std::vector<NodeIndex> pending;
  struct Frame {
    NodeIndex node;
    size_t begin;
    size_t cursor;
  };
  std::vector<Frame> stack;
  uint64_t walked = 0;
  auto open = [&](NodeIndex n) {
    // Marked on opening, not on finishing, so a cycle back to an open node does not enter it
    // again.
    marked[n] = 1;
    const size_t begin = pending.size();
    for (EdgeIndex e = graph_.first_out(n); e != kNoIndex; e = graph_.next_out(e)) pending.push_back(graph_.target(e));
    walked += 1 + (pending.size() - begin);
    stack.push_back(Frame{n, begin, pending.size()});
  };
  open(0);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.cursor == top.begin) {
      out.push_back(top.node);
      // Slices of nodes opened later have been cut off by now, so this node's slice is the end of
      // `pending`.
      pending.resize(top.begin);
      stack.pop_back();
      continue;
    }
    const NodeIndex next = pending[--top.cursor];
    if (!marked[next]) {
      // Must precede open(), whose push onto the stack can reallocate it and leave `top` dangling.
      if (parent) (*parent)[next] = top.node;
      open(next);
    }
  }
  // The side tables are as long as the graph ever was.
  charge((walked + graph_.node_bound() / 8) * kWalkTicks);
}

// Fills `numbering` with entry and exit numbers of the dominator tree, which let dominance_answer
// decide in constant time. Returns false only when the work limit stops it; the numbers are then
// unusable. Unreached nodes keep kNoIndex, and so does every node if the entry is gone.
bool StructureAnalysis::compute_dominators(DominatorNumbering& numbering) const {
  const size_t bound = graph_.node_bound();
  numbering.pre.assign(bound, kNoIndex);
  numbering.post.assign(bound, kNoIndex);
  if (!graph_.contains_node(0)) return true;

  // Cooper, Harvey and Kennedy: iterate over reverse post-order until the
  // immediate dominators settle, intersecting along post-order numbers.
  std::vector<NodeIndex> order;
  post_order_nodes(order);
  std::vector<uint32_t> po(bound, kNoIndex);
  for (uint32_t i = 0; i < order.size(); ++i) po[order[i]] = i;
  std::vector<NodeIndex> idom(bound, kNoIndex);
  // The entry is its own immediate dominator, which gives every climb in `intersect` a place to
  // end.
  idom[0] = 0;
  uint64_t walked = 0;
  // Finds the nearest common dominator by lifting whichever node has the lower post-order number,
  // as dominators have higher ones. For 0->1, 0->2, 1->3, 2->3 the post-order is 3, 1, 2, 0;
  // meeting 1 and 2 lifts 1 to 0, then 2 to 0, so 0 dominates 3.
  auto intersect = [&](NodeIndex a, NodeIndex b) {
    while (a != b) {
      while (po[a] < po[b]) a = idom[a], ++walked;
      while (po[b] < po[a]) b = idom[b], ++walked;
    }
    return a;
  };
  // The work limit is checked as the sweeps go: on graphs built to need many
  // sweeps, or long intersections, this is where the time goes.
  constexpr uint64_t kWalkedBetweenChecks = 4096;
  for (bool changed = true; changed;) {
    changed = false;
    // Going backwards puts each node after its depth-first parent, so at least one predecessor has
    // a dominator already and `chosen` is set even in the first sweep.
    for (size_t i = order.size(); i-- > 0;) {
      const NodeIndex b = order[i];
      ++walked;
      if (b == 0) continue;
      NodeIndex chosen = kNoIndex;
      for (EdgeIndex e = graph_.first_in(b); e != kNoIndex; e = graph_.next_in(e)) {
        ++walked;
        const NodeIndex p = graph_.source(e);
        // Skips sources of back edges not handled yet in the first sweep, and unreachable
        // predecessors, which never get a dominator. Without this, `intersect` would index with
        // kNoIndex.
        if (idom[p] == kNoIndex) continue;
        chosen = chosen == kNoIndex ? p : intersect(p, chosen);
      }
      if (idom[b] != chosen) {
        idom[b] = chosen;
        changed = true;
      }
      if (walked >= kWalkedBetweenChecks) {
        charge(walked * kWalkTicks);
        walked = 0;
        if (over_work_limit()) return false;
      }
    }
    charge(walked * kWalkTicks);
    walked = 0;
    if (over_work_limit()) return false;
  }

  // Number the dominator tree depth-first (children grouped by parent).
  std::vector<uint32_t> first_child(bound + 1, 0);
  for (NodeIndex n : order) {
    if (n != 0) ++first_child[idom[n] + 1];
  }
  for (size_t i = 1; i <= bound; ++i) first_child[i] += first_child[i - 1];
  std::vector<NodeIndex> children(order.size());
  // A second copy of the starts moves forward as slots are filled, while first_child stays intact
  // for the walk below.
  std::vector<uint32_t> fill(first_child.begin(), first_child.end() - 1);
  for (NodeIndex n : order) {
    if (n != 0) children[fill[idom[n]]++] = n;
  }
  uint32_t pre_clock = 0, post_clock = 0;
  std::vector<std::pair<NodeIndex, uint32_t>> stack;  // node, next child slot
  numbering.pre[0] = pre_clock++;
  stack.emplace_back(0, first_child[0]);
  while (!stack.empty()) {
    auto& [node, slot] = stack.back();
    if (slot == first_child[node + 1]) {
      numbering.post[node] = post_clock++;
      stack.pop_back();
      continue;
    }
    const NodeIndex child = children[slot++];
    numbering.pre[child] = pre_clock++;
    // The push can move the stack's elements, so `node` and `slot`, which refer into it, must not
    // be used after this.
    stack.emplace_back(child, first_child[child]);
  }
  charge(2 * order.size() * kWalkTicks);
  return true;
}

// Recomputes only if the dominance epoch has moved on since the last success. The result points at
// a member that the next recomputation overwrites, so it should not be kept across changes to the
// graph.
const StructureAnalysis::DominatorNumbering* StructureAnalysis::dominators() {
  if (dominators_epoch_ != dominance_epoch_) {
    if (!compute_dominators(dominators_)) {
      // Forgets the epoch, so the half-made numbering is not taken for a valid one by the next
      // call.
      dominators_epoch_.reset();
      return nullptr;
    }
    dominators_epoch_ = dominance_epoch_;
  }
  return &dominators_;
}

// A node dominates another if it is entered no later and left no earlier in the tree walk. In the
// four-node example of compute_dominators, 0 has pre 0 and post 3, and 3 has pre 1 and post 0, so
// 0 dominates 3. Node 1 has pre 2, so it does not. A region never strictly dominates itself, and
// unreached nodes give false either way.
bool StructureAnalysis::dominance_answer(const DominatorNumbering& d, NodeIndex candidate, NodeIndex region) {
  if (candidate == region) return false;
  if (candidate >= d.pre.size() || region >= d.pre.size()) return false;
  if (d.pre[region] == kNoIndex || d.pre[candidate] == kNoIndex) return false;
  return d.pre[candidate] <= d.pre[region] && d.post[region] <= d.post[candidate];
}

SaResult<bool> StructureAnalysis::strictly_dominates_node(NodeIndex candidate, NodeIndex region) {
  const DominatorNumbering* numbering = dominators();
  if (!numbering) return unexpected(work_limit_error());
  const bool answer = dominance_answer(*numbering, candidate, region);
  // The check runs the full computation for each query and charges its work too, so an analysis
  // with it on reaches its work limit sooner.
  if (cross_check_dominance_) {
    DominatorNumbering fresh;
    if (!compute_dominators(fresh)) return unexpected(work_limit_error());
    ZV_INVARIANT(answer == dominance_answer(fresh, candidate, region),
                 "cached dominance differs from a fresh computation");
  }
  return answer;
}

// ---- Statement lists ---------------------------------------------------------------

void StructureAnalysis::append_statement(NodeIndex n, AstNode&& node) {
  if (pieces_[n].empty()) {
    regions_[n].statements.push_back(std::move(node));
  } else {
    pieces_[n].back().push_back(std::move(node));
  }
}

// Moves the list of s behind that of r as whole vectors, without touching single statements, so
// long chains of merges do not move the same statements again and again. Afterwards s is empty.
void StructureAnalysis::append_statements_of(NodeIndex r, NodeIndex s) {
  ZV_INVARIANT(r != s, "a region's statements appended to themselves");
  std::vector<AstNode>& moved = regions_[s].statements;
  if (!moved.empty()) {
    if (regions_[r].statements.empty() && pieces_[r].empty()) {
      regions_[r].statements = std::move(moved);
    } else {
      pieces_[r].push_back(std::move(moved));
    }
    // A moved-from vector has no guaranteed content, so it is emptied explicitly; take_statements
    // does the same.
    moved.clear();
  }
  pieces_[r].splice(pieces_[r].end(), pieces_[s]);
}

// Reserves the full length once, then moves the pieces in order. With no pieces it returns without
// touching the vector.
void StructureAnalysis::flatten_statements(NodeIndex n) {
  auto& pieces = pieces_[n];
  if (pieces.empty()) return;
  std::vector<AstNode>& list = regions_[n].statements;
  size_t total = list.size();
  for (const auto& piece : pieces) total += piece.size();
  list.reserve(total);
  for (auto& piece : pieces) std::move(piece.begin(), piece.end(), std::back_inserter(list));
  pieces.clear();
}

// Hands over the whole list and leaves the region in the graph with an empty one, so the region
// can be dropped afterwards without losing code.
std::vector<AstNode> StructureAnalysis::take_statements(NodeIndex n) {
  flatten_statements(n);
  // Joining the pieces and building a node around the list (which reads
  // every statement's height) go over each statement.
  charge(regions_[n].statements.size() * kStatementTicks);
  std::vector<AstNode> out = std::move(regions_[n].statements);
  regions_[n].statements.clear();
  return out;
}

}  // namespace zorvan
