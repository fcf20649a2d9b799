// A directed multigraph with index-addressed nodes and edges, used for the
// loader's raw block graph, each function's block graph and the region graph.
//
// Promises:
//  - node and edge indices are handed out in creation order and never reused;
//    removing a node or an edge leaves every other index valid;
//  - each node keeps its outgoing and its incoming edges in lists whose head
//    is the most recently added edge; removing an edge keeps the order of the
//    rest (the lists are doubly linked through the edge records, so adding
//    and removing are constant time);
//  - parallel edges and self-loops are allowed.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace zorvan {

using NodeIndex = uint32_t;
using EdgeIndex = uint32_t;
inline constexpr uint32_t kNoIndex = UINT32_MAX;

struct NoWeight {
  bool operator==(const NoWeight&) const = default;
};

template <class N = NoWeight, class E = NoWeight>
class Graph {
 public:
  NodeIndex add_node(N weight = N{}) {
    nodes_.push_back(Node{std::move(weight), kNoIndex, kNoIndex, true});
    ++live_nodes_;
    return static_cast<NodeIndex>(nodes_.size() - 1);
  }

  // Adds an edge as the newest outgoing edge of `from` and the newest incoming
  // edge of `to`. Both nodes must exist.
  EdgeIndex add_edge(NodeIndex from, NodeIndex to, E weight = E{}) {
    const auto e = static_cast<EdgeIndex>(edges_.size());
    Edge edge{std::move(weight), from, to, kNoIndex, nodes_[from].first_out, kNoIndex, nodes_[to].first_in, true};
    if (edge.next_out != kNoIndex) edges_[edge.next_out].prev_out = e;
    if (edge.next_in != kNoIndex) edges_[edge.next_in].prev_in = e;
    edges_.push_back(std::move(edge));
    nodes_[from].first_out = e;
    nodes_[to].first_in = e;
    ++live_edges_;
    return e;
  }

  void remove_edge(EdgeIndex e) {
    Edge& edge = edges_[e];
    if (!edge.alive) return;
    if (edge.prev_out != kNoIndex) edges_[edge.prev_out].next_out = edge.next_out;
    else nodes_[edge.from].first_out = edge.next_out;
    if (edge.next_out != kNoIndex) edges_[edge.next_out].prev_out = edge.prev_out;
    if (edge.prev_in != kNoIndex) edges_[edge.prev_in].next_in = edge.next_in;
    else nodes_[edge.to].first_in = edge.next_in;
    if (edge.next_in != kNoIndex) edges_[edge.next_in].prev_in = edge.prev_in;
    edge.alive = false;
    --live_edges_;
  }

  // Removes the node and every edge still attached to it.
  void remove_node(NodeIndex n) {
    if (!contains_node(n)) return;
    while (nodes_[n].first_out != kNoIndex) remove_edge(nodes_[n].first_out);
    while (nodes_[n].first_in != kNoIndex) remove_edge(nodes_[n].first_in);
    nodes_[n].alive = false;
    --live_nodes_;
  }

  bool contains_node(NodeIndex n) const { return n < nodes_.size() && nodes_[n].alive; }
  bool contains_edge(EdgeIndex e) const { return e < edges_.size() && edges_[e].alive; }

  N& node_weight(NodeIndex n) { return nodes_[n].weight; }
  const N& node_weight(NodeIndex n) const { return nodes_[n].weight; }
  E& edge_weight(EdgeIndex e) { return edges_[e].weight; }
  const E& edge_weight(EdgeIndex e) const { return edges_[e].weight; }
  NodeIndex source(EdgeIndex e) const { return edges_[e].from; }
  NodeIndex target(EdgeIndex e) const { return edges_[e].to; }

  // Edge-list walking, newest first:
  //   for (EdgeIndex e = g.first_out(n); e != kNoIndex; e = g.next_out(e)) ...
  EdgeIndex first_out(NodeIndex n) const { return nodes_[n].first_out; }
  EdgeIndex next_out(EdgeIndex e) const { return edges_[e].next_out; }
  EdgeIndex first_in(NodeIndex n) const { return nodes_[n].first_in; }
  EdgeIndex next_in(EdgeIndex e) const { return edges_[e].next_in; }

  // Outgoing targets / incoming sources, newest edge first.
  std::vector<NodeIndex> successors(NodeIndex n) const {
    std::vector<NodeIndex> out;
    for (EdgeIndex e = first_out(n); e != kNoIndex; e = next_out(e)) out.push_back(edges_[e].to);
    return out;
  }
  std::vector<NodeIndex> predecessors(NodeIndex n) const {
    std::vector<NodeIndex> out;
    for (EdgeIndex e = first_in(n); e != kNoIndex; e = next_in(e)) out.push_back(edges_[e].from);
    return out;
  }
  size_t out_degree(NodeIndex n) const {
    size_t k = 0;
    for (EdgeIndex e = first_out(n); e != kNoIndex; e = next_out(e)) ++k;
    return k;
  }
  size_t in_degree(NodeIndex n) const {
    size_t k = 0;
    for (EdgeIndex e = first_in(n); e != kNoIndex; e = next_in(e)) ++k;
    return k;
  }

  // Number of live nodes / edges, and the exclusive upper bound of indices
  // ever handed out (for index-addressed side tables).
  size_t node_count() const { return live_nodes_; }
  size_t edge_count() const { return live_edges_; }
  size_t node_bound() const { return nodes_.size(); }
  size_t edge_bound() const { return edges_.size(); }

  void reserve(size_t nodes, size_t edges) {
    nodes_.reserve(nodes);
    edges_.reserve(edges);
  }

 private:
  struct Node {
    N weight;
    EdgeIndex first_out;
    EdgeIndex first_in;
    bool alive;
  };
  struct Edge {
    E weight;
    NodeIndex from, to;
    EdgeIndex prev_out, next_out;
    EdgeIndex prev_in, next_in;
    bool alive;
  };
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  size_t live_nodes_ = 0;
  size_t live_edges_ = 0;
};

}  // namespace zorvan
