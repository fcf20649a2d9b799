// The region graph: regions, their lookups, queries and mutations, dominance
// and the depth-first post-order.
#include "region_graph.h"

#include <algorithm>
#include <iterator>

namespace zorvan {

// ---- Errors -------------------------------------------------------------------

std::string StructureAnalysisError::to_string() const {
  // The two limit errors are of kind Other and so print through their message; the source of an
  // AST node error is kept in the record but not printed.
  switch (kind) {
    case Kind::RegionNotFound: return "Region not found: " + region_id.debug_string();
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
StructureAnalysisError StructureAnalysisError::work_limit_reached(uint64_t limit) {
  std::string message = "the structure analysis exceeds its work limit of ";
  message += std::to_string(limit);
  message += " steps";
  StructureAnalysisError e = other(std::move(message));
  // The kind stays Other, so this field is what tells a limit error from an ordinary one without
  // parsing the message.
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

RegionId RegionGraph::add_region(RegionType type) {
  // The id is the position in regions_, and pieces_ and the edge graph grow in the same step, so
  // one index serves all three.
  const RegionId id{regions_.size()};
  Region region;
  region.region_id = id;
  region.region_type = type;
  regions_.push_back(std::move(region));
  pieces_.emplace_back();
  const NodeIndex node = edges_.add_node(id);
  // Regions are never renumbered, so a region's graph node is its index.
  ZV_INVARIANT(node == id.index, "region graph node out of step with the region list");
  graph_changed();
  return id;
}

void RegionGraph::push_statement(RegionId id, AstNode node) {
  ZV_INVARIANT(id.index < regions_.size(), "push_statement on an unknown region");
  append_statement(static_cast<NodeIndex>(id.index), std::move(node));
}

Region& RegionGraph::region(RegionId id) {
  ZV_INVARIANT(id.index < regions_.size(), "region() with an unknown id");
  // Pieces are joined first, so the caller sees the complete list; at() skips this step and its
  // statements may be only the first part.
  flatten_statements(static_cast<NodeIndex>(id.index));
  return regions_[id.index];
}
const Region& RegionGraph::region(RegionId id) const {
  ZV_INVARIANT(id.index < regions_.size(), "region() with an unknown id");
  // Joining the pieces does not change the list the region stands for; a
  // region with pieces was changed by a reduction, so the object is not const.
  if (!pieces_[id.index].empty()) const_cast<RegionGraph*>(this)->flatten_statements(static_cast<NodeIndex>(id.index));
  return regions_[id.index];
}

// ---- Lookups ---------------------------------------------------------------------

SaResult<NodeIndex> RegionGraph::node_of(RegionId id) const {
  // The bound is tested on the full index before the cast to NodeIndex. A removed region is
  // reported as not found too, although its record stays in regions_.
  if (id.index >= edges_.node_bound() || !edges_.contains_node(static_cast<NodeIndex>(id.index))) {
    return unexpected(Error::region_not_found(id));
  }
  return static_cast<NodeIndex>(id.index);
}

SaResult<Region*> RegionGraph::at(RegionId id) {
  // Unlike node_of this also finds removed regions, whose records remain with type Inactive.
  if (id.index >= regions_.size()) return unexpected(Error::region_not_found(id));
  return &regions_[id.index];
}
SaResult<const Region*> RegionGraph::at(RegionId id) const {
  if (id.index >= regions_.size()) return unexpected(Error::region_not_found(id));
  return &regions_[id.index];
}

// ---- Graph helpers ---------------------------------------------------------------

bool RegionGraph::single_predecessor(NodeIndex n) const {
  // Counts edges, not distinct regions, and a self-edge counts as one. A node that nothing leads
  // to gives false, so the entry region normally fails this test.
  const EdgeIndex e = edges_.first_in(n);
  return e != kNoIndex && edges_.next_in(e) == kNoIndex;
}

EdgeIndex RegionGraph::find_edge(NodeIndex from, NodeIndex to) const {
  for (EdgeIndex e = edges_.first_out(from); e != kNoIndex; e = edges_.next_out(e)) {
    if (edges_.target(e) == to) return e;
  }
  return kNoIndex;
}

std::optional<NodeIndex> RegionGraph::linear_successor_node(NodeIndex n) const {
  // The node test comes first because a removed region has no edges to walk. The result is empty
  // for a region that is not Linear, or that has no successor or more than one.
  if (!edges_.contains_node(n) || regions_[n].region_type != RegionType::Linear) return std::nullopt;
  const EdgeIndex e = edges_.first_out(n);
  if (e == kNoIndex || edges_.next_out(e) != kNoIndex) return std::nullopt;
  return edges_.target(e);
}

bool RegionGraph::is_loop_body(NodeIndex r, NodeIndex s) const {
  if (s == r || s == 0) return false;  // the entry region is never absorbed
  // For r = 2 and s = 3 the shape is 2 -> 3 -> 2, with 3 Linear, no other way into 3 and no other
  // way out.
  if (linear_successor_node(s) != r) return false;
  return single_predecessor(s) && edges_.source(edges_.first_in(s)) == r;
}

bool RegionGraph::loop_shape_at(NodeIndex r) const {
  // A cheap local test for the two shapes reduce_loop handles, a self-edge and a body that leads
  // straight back; the driver asks it before paying for dominance.
  for (EdgeIndex e = edges_.first_out(r); e != kNoIndex; e = edges_.next_out(e)) {
    const NodeIndex s = edges_.target(e);
    if (s == r || is_loop_body(r, s)) return true;
  }
  return false;
}

SaResult<RegionGraph::Arms> RegionGraph::find_arms(NodeIndex r) const {
  std::optional<NodeIndex> branch, fallthrough;
  // The first edge met of each kind wins. Two edges of the same kind therefore leave the other arm
  // empty, which is reported as an error below.
  for (EdgeIndex e = edges_.first_out(r); e != kNoIndex; e = edges_.next_out(e)) {
    if (edges_.edge_weight(e) == ControlFlowEdgeType::Branch) {
      if (!branch) branch = edges_.target(e);
    } else if (!fallthrough) {
      fallthrough = edges_.target(e);
    }
  }
  if (!branch) return unexpected(Error::other("Control flow region must have a branch successor"));
  if (!fallthrough) return unexpected(Error::other("Control flow region must have a fallthrough successor"));
  return Arms{*branch, *fallthrough};
}

// ---- Mutations -------------------------------------------------------------------

void RegionGraph::touch(NodeIndex n) {
  // Without a slot for n in changed_at_ there is nothing to record, and the call does no work.
  if (n >= changed_at_.size()) return;
  const uint64_t now = stamp();
  changed_at_[n] = now;
  uint64_t edges = 0;
  // Predecessors are stamped as well, because their rules read this region's type, its successor
  // and its incoming edges. With 1 -> 3 and 2 -> 3, touching 3 makes 1, 2 and 3 due for another
  // offer.
  for (EdgeIndex e = edges_.first_in(n); e != kNoIndex; e = edges_.next_in(e)) {
    changed_at_[edges_.source(e)] = now;
    ++edges;
  }
  charge(edges * kEdgeTicks);
}

void RegionGraph::touch_in(NodeIndex n) {
  if (n >= changed_at_.size()) return;
  // Called with the edge in place: with more than two incoming edges there
  // are at least two before and after, and nothing its predecessors read
  // changes.
  size_t in = 0;
  // Counting stops at three, so a region with many incoming edges costs no more here than one with
  // three. Two must still count as few: removing one of them turns single_predecessor true for the
  // other.
  for (EdgeIndex e = edges_.first_in(n); e != kNoIndex && in <= 2; e = edges_.next_in(e)) ++in;
  if (in <= 2) {
    touch(n);
  } else {
    changed_at_[n] = stamp();
  }
}

SaResult<void> RegionGraph::connect_regions(RegionId from, RegionId to, ControlFlowEdgeType edge_type) {
  const NodeIndex a = ZV_TRY(node_of(from));
  const NodeIndex b = ZV_TRY(node_of(to));
  // An edge that is already there is kept with its old type and the call succeeds, so a pair of
  // regions joined through here never gets a second edge.
  if (find_edge(a, b) != kNoIndex) return {};
  edges_.add_edge(a, b, edge_type);
  touch(a);
  // The stamps follow the insertion here and precede the removal in remove_edge, so touch_in sees
  // the edge in both cases.
  touch_in(b);
  graph_changed();
  return {};
}

SaResult<void> RegionGraph::remove_edge(RegionId from, RegionId to) {
  const NodeIndex a = ZV_TRY(node_of(from));
  const NodeIndex b = ZV_TRY(node_of(to));
  const EdgeIndex e = find_edge(a, b);
  if (e == kNoIndex) return unexpected(Error::other("Edge not found"));
  // Stamped while the edge still exists: afterwards a would no longer be found among the
  // predecessors of b.
  touch(a);
  touch_in(b);
  edges_.remove_edge(e);
  graph_changed();
  return {};
}

SaResult<void> RegionGraph::remove_region(RegionId id) {
  const NodeIndex n = ZV_TRY(node_of(id));
  touch(n);
  uint64_t edges = 0;
  // Touching each predecessor also stamps the predecessors of that one. The change thus reaches
  // two steps up, to regions whose rules look at an arm and at where the arm leads.
  for (EdgeIndex e = edges_.first_in(n); e != kNoIndex; e = edges_.next_in(e), ++edges) touch(edges_.source(e));
  // Each target loses an incoming edge and may be left with a single predecessor, which can open
  // up a merge that failed before.
  for (EdgeIndex e = edges_.first_out(n); e != kNoIndex; e = edges_.next_out(e), ++edges) touch_in(edges_.target(e));
  charge(edges * kEdgeTicks);
  edges_.remove_node(n);
  // The record stays behind so that the ids of other regions remain valid; the driver skips it by
  // this type.
  regions_[n].region_type = RegionType::Inactive;
  graph_changed();
  return {};
}

// ---- Queries ---------------------------------------------------------------------

SaResult<RegionType> RegionGraph::region_type(RegionId id) const {
  const Region* r = ZV_TRY(at(id));
  return r->region_type;
}

SaResult<std::optional<Opcode>> RegionGraph::branch_opcode(RegionId id) const {
  const Region* r = ZV_TRY(at(id));
  return r->branch_opcode;
}

SaResult<Expression> RegionGraph::jump_expr(RegionId id) const {
  const Region* r = ZV_TRY(at(id));
  if (!r->jump_expr) return unexpected(Error::expected_condition_not_found());
  return *r->jump_expr;
}

SaResult<std::vector<AstNode>> RegionGraph::statements(RegionId id) const {
  // Only the id is checked here; the result is not needed. The list handed out is a copy, so
  // changing it leaves the region as it was.
  ZV_TRY(at(id));
  std::vector<AstNode> out;
  for_each_statement(static_cast<NodeIndex>(id.index), [&](const AstNode& node) { out.push_back(node); });
  charge(out.size() * kStatementTicks);
  return out;
}

std::optional<RegionId> RegionGraph::linear_successor(RegionId id) const {
  // Here an unknown id gives an empty result rather than the error that the other queries return.
  if (id.index >= regions_.size()) return std::nullopt;
  const auto n = linear_successor_node(static_cast<NodeIndex>(id.index));
  if (!n) return std::nullopt;
  return rid(*n);
}

SaResult<std::vector<std::pair<RegionId, ControlFlowEdgeType>>> RegionGraph::successors(RegionId id) const {
  const NodeIndex n = ZV_TRY(node_of(id));
  std::vector<std::pair<RegionId, ControlFlowEdgeType>> out;
  for (EdgeIndex e = edges_.first_out(n); e != kNoIndex; e = edges_.next_out(e)) {
    out.emplace_back(edges_.node_weight(edges_.target(e)), edges_.edge_weight(e));
  }
  return out;
}

SaResult<std::vector<RegionId>> RegionGraph::predecessors(RegionId id) const {
  const NodeIndex n = ZV_TRY(node_of(id));
  std::vector<RegionId> out;
  for (EdgeIndex e = edges_.first_in(n); e != kNoIndex; e = edges_.next_in(e)) {
    out.push_back(edges_.node_weight(edges_.source(e)));
  }
  return out;
}

SaResult<bool> RegionGraph::has_single_predecessor(RegionId id) const {
  const NodeIndex n = ZV_TRY(node_of(id));
  return single_predecessor(n);
}

SaResult<NodeIndex> RegionGraph::find_entry_node() const { return node_of(RegionId{0}); }

SaResult<bool> RegionGraph::strictly_dominates(RegionId candidate, RegionId region) {
  // Dominance is numbered from region 0, so a graph that has lost its entry is reported as an
  // error instead of answering false for each pair.
  ZV_TRY(find_entry_node());
  const NodeIndex r = ZV_TRY(node_of(region));
  const NodeIndex c = ZV_TRY(node_of(candidate));
  return strictly_dominates_node(c, r);
}

SaResult<bool> RegionGraph::is_loop_candidate(RegionId region) {
  const NodeIndex r = ZV_TRY(node_of(region));
  // True when some predecessor is the region itself or strictly dominates it. A region without
  // predecessors gives false, and a predecessor that the entry does not reach has no number and
  // cannot qualify.
  for (EdgeIndex e = edges_.first_in(r); e != kNoIndex; e = edges_.next_in(e)) {
    charge(kEdgeTicks);
    const NodeIndex p = edges_.source(e);
    if (p == r) return true;
    if (ZV_TRY(strictly_dominates(rid(p), region))) return true;
  }
  return false;
}

SaResult<std::vector<RegionId>> RegionGraph::depth_first_post_order() const {
  // post_order_nodes opens node 0 without asking whether it exists, so that is checked first.
  ZV_TRY(find_entry_node());
  std::vector<NodeIndex> order;
  post_order_nodes(order);
  std::vector<RegionId> out;
  out.reserve(order.size());
  for (NodeIndex n : order) out.push_back(rid(n));
  return out;
}

// ---- Orders and dominance ----------------------------------------------------

void RegionGraph::post_order_nodes(std::vector<NodeIndex>& out, std::vector<NodeIndex>* parent) const {
  // Depth-first walk with an explicit stack, so deep graphs do not use up the call stack. With
  // edges added as 0 -> 1, 0 -> 2, 1 -> 3, 2 -> 3 the order is 3, 1, 2, 0 and the parent of 3 is
  // 1; the edge 2 -> 3 is not walked.
  out.clear();
  if (parent) parent->assign(edges_.node_bound(), kNoIndex);
  std::vector<uint8_t> marked(edges_.node_bound(), 0);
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
    marked[n] = 1;
    const size_t begin = pending.size();
    for (EdgeIndex e = edges_.first_out(n); e != kNoIndex; e = edges_.next_out(e)) pending.push_back(edges_.target(e));
    walked += 1 + (pending.size() - begin);
    stack.push_back(Frame{n, begin, pending.size()});
  };
  open(0);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.cursor == top.begin) {
      out.push_back(top.node);
      // The slices of nodes opened later are gone by now, so this node's slice is the end of the
      // list and can be cut off.
      pending.resize(top.begin);
      stack.pop_back();
      continue;
    }
    const NodeIndex next = pending[--top.cursor];
    if (!marked[next]) {
      // The parent is written before open, which may reallocate the stack and leave top dangling;
      // top is not used after that call.
      if (parent) (*parent)[next] = top.node;
      open(next);
    }
  }
  // The side tables are as long as the graph ever was.
  charge((walked + edges_.node_bound() / 8) * kWalkTicks);
}

bool RegionGraph::compute_dominators(DominatorNumbering& numbering) const {
  const size_t bound = edges_.node_bound();
  // Nodes that the entry does not reach keep kNoIndex, which dominance_answer takes as a plain no.
  // The function returns false only when the work limit is exceeded, and the numbering is then
  // incomplete.
  numbering.pre.assign(bound, kNoIndex);
  numbering.post.assign(bound, kNoIndex);
  if (!edges_.contains_node(0)) return true;

  // Cooper, Harvey and Kennedy: iterate over reverse post-order until the
  // immediate dominators settle, intersecting along post-order numbers.
  std::vector<NodeIndex> order;
  post_order_nodes(order);
  std::vector<uint32_t> po(bound, kNoIndex);
  for (uint32_t i = 0; i < order.size(); ++i) po[order[i]] = i;
  std::vector<NodeIndex> idom(bound, kNoIndex);
  idom[0] = 0;
  uint64_t walked = 0;
  // Climbs from whichever node has the lower post-order number, since an immediate dominator has a
  // higher one. With the order 3, 1, 2, 0 and edges 1 -> 3 and 2 -> 3, nodes 1 and 2 both climb to
  // 0, which becomes the immediate dominator of 3.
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
    for (size_t i = order.size(); i-- > 0;) {
      const NodeIndex b = order[i];
      ++walked;
      // The entry stays its own immediate dominator; that fixed point is where the climbs in
      // intersect end.
      if (b == 0) continue;
      NodeIndex chosen = kNoIndex;
      for (EdgeIndex e = edges_.first_in(b); e != kNoIndex; e = edges_.next_in(e)) {
        ++walked;
        const NodeIndex p = edges_.source(e);
        // Predecessors without a dominator yet are left out: sources of back edges in the first
        // sweep, and unreachable nodes in each sweep.
        if (idom[p] == kNoIndex) continue;
        chosen = chosen == kNoIndex ? p : intersect(p, chosen);
      }
      if (idom[b] != chosen) {
        idom[b] = chosen;
        changed = true;
      }
      // A single sweep can be long, so the limit is also tested inside it; walked restarts at zero
      // so that no step is charged twice.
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
  // Counts are stored one slot late, so that the running sum below turns them into start offsets:
  // the children of n fill the slots from first_child[n] up to first_child[n + 1].
  for (NodeIndex n : order) {
    if (n != 0) ++first_child[idom[n] + 1];
  }
  for (size_t i = 1; i <= bound; ++i) first_child[i] += first_child[i - 1];
  std::vector<NodeIndex> children(order.size());
  // A copy holds the next free slot of each parent, because first_child is still needed unchanged
  // as the range bounds of the walk below.
  std::vector<uint32_t> fill(first_child.begin(), first_child.end() - 1);
  for (NodeIndex n : order) {
    if (n != 0) children[fill[idom[n]]++] = n;
  }
  uint32_t pre_clock = 0, post_clock = 0;
  std::vector<std::pair<NodeIndex, uint32_t>> stack;  // node, next child slot
  // In the diamond 0 -> 1, 0 -> 2, 1 -> 3, 2 -> 3 the children of 0 are 3, 1, 2, which get pre 1,
  // 2, 3 and post 0, 1, 2; node 0 gets pre 0 and post 3.
  numbering.pre[0] = pre_clock++;
  stack.emplace_back(0, first_child[0]);
  while (!stack.empty()) {
    auto& [node, slot] = stack.back();
    if (slot == first_child[node + 1]) {
      numbering.post[node] = post_clock++;
      stack.pop_back();
      continue;
    }
    // The slot is advanced before the push, since emplace_back may reallocate the stack and
    // invalidate node and slot.
    const NodeIndex child = children[slot++];
    numbering.pre[child] = pre_clock++;
    stack.emplace_back(child, first_child[child]);
  }
  charge(2 * order.size() * kWalkTicks);
  return true;
}

const RegionGraph::DominatorNumbering* RegionGraph::dominators() {
  // The numbering is reused until dominance_epoch_ moves on. After an aborted computation the
  // stored epoch is cleared, so the half-filled numbering is not taken for a valid one.
  if (dominators_epoch_ != dominance_epoch_) {
    if (!compute_dominators(dominators_)) {
      dominators_epoch_.reset();
      return nullptr;
    }
    dominators_epoch_ = dominance_epoch_;
  }
  return &dominators_;
}

bool RegionGraph::dominance_answer(const DominatorNumbering& d, NodeIndex candidate, NodeIndex region) {
  if (candidate == region) return false;
  if (candidate >= d.pre.size() || region >= d.pre.size()) return false;
  if (d.pre[region] == kNoIndex || d.pre[candidate] == kNoIndex) return false;
  // A dominator is entered no later and left no earlier than what it dominates. With the numbers
  // of the diamond, 0 over 3 gives 0 <= 1 and 0 <= 3, so true; 1 over 3 gives 2 <= 1, so false.
  return d.pre[candidate] <= d.pre[region] && d.post[region] <= d.post[candidate];
}

SaResult<bool> RegionGraph::strictly_dominates_node(NodeIndex candidate, NodeIndex region) {
  const DominatorNumbering* numbering = dominators();
  // A null numbering has one cause, the exceeded work limit, so that is the error passed on.
  if (!numbering) return unexpected(work_limit_error());
  const bool answer = dominance_answer(*numbering, candidate, region);
  if (cross_check_dominance_) {
    DominatorNumbering fresh;
    if (!compute_dominators(fresh)) return unexpected(work_limit_error());
    ZV_INVARIANT(answer == dominance_answer(fresh, candidate, region),
                 "cached dominance differs from a fresh computation");
  }
  return answer;
}

// ---- Statement lists ---------------------------------------------------------------

void RegionGraph::append_statement(NodeIndex n, AstNode&& node) {
  // Once there are pieces they come after the main list, so a new statement must join the last
  // piece; adding it to the main list would break execution order.
  if (pieces_[n].empty()) {
    regions_[n].statements.push_back(std::move(node));
  } else {
    pieces_[n].back().push_back(std::move(node));
  }
}

void RegionGraph::append_statements_of(NodeIndex r, NodeIndex s) {
  // With r equal to s the list would be moved into its own pieces, so a region that merges with
  // itself copies its statements instead.
  ZV_INVARIANT(r != s, "a region's statements appended to themselves");
  std::vector<AstNode>& moved = regions_[s].statements;
  if (!moved.empty()) {
    // Lists change hands whole, without moving single statements. If r holds [a] and s holds [b]
    // with a piece [c], r ends with [a] and the pieces [b], [c], and s with nothing.
    if (regions_[r].statements.empty() && pieces_[r].empty()) {
      regions_[r].statements = std::move(moved);
    } else {
      pieces_[r].push_back(std::move(moved));
    }
    moved.clear();
  }
  pieces_[r].splice(pieces_[r].end(), pieces_[s]);
}

void RegionGraph::flatten_statements(NodeIndex n) {
  auto& pieces = pieces_[n];
  if (pieces.empty()) return;
  std::vector<AstNode>& list = regions_[n].statements;
  // The total is reserved up front, so the main list grows at most once however many pieces
  // follow.
  size_t total = list.size();
  for (const auto& piece : pieces) total += piece.size();
  list.reserve(total);
  for (auto& piece : pieces) std::move(piece.begin(), piece.end(), std::back_inserter(list));
  pieces.clear();
}

std::vector<AstNode> RegionGraph::take_statements(NodeIndex n) {
  // With the pieces joined and the list emptied, the region starts afresh: a node pushed straight
  // into its statements afterwards, as the loop rule does, is again first in order.
  flatten_statements(n);
  // Joining the pieces and building a node around the list (which reads
  // every statement's height) go over each statement.
  charge(regions_[n].statements.size() * kStatementTicks);
  std::vector<AstNode> out = std::move(regions_[n].statements);
  regions_[n].statements.clear();
  return out;
}

// ---- Compound changes of the rules ------------------------------------------

bool RegionGraph::finished() const {
  // An empty graph also counts as finished, while a single region with a self-edge still waits for
  // the loop rule.
  const size_t n = edges_.node_count();
  if (n == 0) return true;
  if (n > 1) return false;
  // The last region is finished only when it does not loop.
  NodeIndex last = 0;
  if (!edges_.contains_node(0)) {
    while (!edges_.contains_node(last)) ++last;
  }
  return !has_self_edge(last);
}

void RegionGraph::merge_successor(NodeIndex r, NodeIndex s) {
  // s's only way in is r, so merging it into r is a contraction.
  ContractionScope contraction(*this);
  Region& into = regions_[r];
  Region& from = regions_[s];
  // Needs r and s to differ and s to be r's only successor. The statements go first, then r takes
  // on how s ends: its condition, type and opcode.
  append_statements_of(r, s);
  into.jump_expr = std::move(from.jump_expr);
  from.jump_expr.reset();
  into.region_type = from.region_type;
  into.branch_opcode = from.branch_opcode;

  touch(r);
  // r's only edge is the one to s; it has to go before r receives the edges of s.
  edges_.remove_edge(edges_.first_out(r));
  // Newest edge of s first; each becomes r's newest.
  while (edges_.first_out(s) != kNoIndex) {
    charge(kEdgeTicks);
    const EdgeIndex e = edges_.first_out(s);
    const NodeIndex t = edges_.target(e);
    // Stamped once while s still leads to t and again after the change, when r may be the
    // predecessor whose rules are affected.
    touch_in(t);
    // If s leads back to r, the copied edge becomes a self-edge of r, which is the shape the loop
    // rule looks for.
    if (t != s && find_edge(r, t) == kNoIndex) edges_.add_edge(r, t, edges_.edge_weight(e));
    edges_.remove_edge(e);
    touch_in(t);
  }
  edges_.remove_node(s);
  from.region_type = RegionType::Inactive;
  graph_changed();
}

void RegionGraph::remove_self_edge(NodeIndex r) {
  const EdgeIndex self = find_edge(r, r);
  ZV_INVARIANT(self != kNoIndex, "remove_self_edge without a self-edge");
  ContractionScope contraction(*this);  // a self-edge decides no dominance
  // Stamped before the removal; the region and its predecessors are due for another offer now that
  // the loop is gone.
  touch(r);
  edges_.remove_edge(self);
  graph_changed();
}

void RegionGraph::remove_only_edge(NodeIndex r, bool order_kept) {
  ZV_INVARIANT(edges_.out_degree(r) == 1, "remove_only_edge needs exactly one edge");
  const EdgeIndex e = edges_.first_out(r);
  touch(r);
  touch_in(edges_.target(e));
  edges_.remove_edge(e);
  // order_kept is the caller's word that the depth-first walk did not use this edge. Dropping 2 ->
  // 3 from the diamond leaves the order 3, 1, 2, 0 as it was, so the scope lets the driver keep
  // it.
  if (order_kept) {
    OrderKeepingScope keep_order(*this);
    graph_changed();
  } else {
    graph_changed();
  }
}

void RegionGraph::flatten_all() {
  // Removed regions are included; a region without pieces returns at once, so repeated calls
  // change nothing.
  for (NodeIndex n = 0; n < regions_.size(); ++n) flatten_statements(n);
}

}  // namespace zorvan
