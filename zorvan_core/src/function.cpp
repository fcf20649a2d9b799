/*
 * Keeps a function's blocks and their graph in step: a block's position in the list is also its
 * node number, so an id leads straight to both. The constructor lays down the Entry block at
 * position 0, later blocks are appended, and edges join only blocks that already exist. Address
 * lookups search a sorted list first, then a hash map holding the addresses that came out of
 * order. Queries that take an id resolve it first and return an error value for an unknown one.
 */
#include "function.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace zorvan {

namespace {

// The shifted copies of the seed make the result depend on call order, so the same values in
// swapped fields generally hash differently.
size_t mix(size_t seed, size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

FunctionError node_not_found(const BasicBlockId& id) {
  return FunctionError{FunctionError::Kind::BasicBlockNodeIndexNotFound, id, 0};
}

}  // namespace

std::string BasicBlockId::to_string() const {
  // Sixteen hex digits for a full 64-bit value, plus the terminating zero.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(address));
  return std::string("Block at address 0x") + hex;
}

size_t BasicBlockIdHash::operator()(const BasicBlockId& id) const noexcept {
  size_t h = std::hash<uint64_t>{}(id.index);
  h = mix(h, static_cast<size_t>(id.block_type));
  return mix(h, std::hash<uint64_t>{}(id.address));
}

std::string FunctionId::to_string() const { return name ? *name : "Unnamed Function (Entry)"; }

size_t FunctionIdHash::operator()(const FunctionId& id) const noexcept {
  size_t h = std::hash<uint64_t>{}(id.index);
  // A missing name contributes a fixed value, so equal nameless ids still hash alike.
  h = mix(h, id.name ? std::hash<std::string>{}(*id.name) : 0x51ed27u);
  return mix(h, std::hash<uint64_t>{}(id.address));
}

std::string FunctionError::to_string() const {
  switch (kind) {
    case Kind::BasicBlockNotFoundById: return "BasicBlock not found by its block id: " + block_id.to_string();
    case Kind::BasicBlockNotFoundByAddress: return "BasicBlock not found by its address: " + std::to_string(address);
    case Kind::BasicBlockNodeIndexNotFound:
      return "BasicBlock with id " + block_id.to_string() + " does not have a NodeIndex";
    case Kind::EntryBlockAlreadyExists: return "Function already has an entry block";
  }
  // Reached only if `kind` holds a value outside the enumeration.
  return {};
}

Function::Function(FunctionId id, size_t blocks) : id_(std::move(id)) {
  reserve_blocks(blocks);
  const BasicBlockId entry{0, BasicBlockType::Entry, id_.address};
  // The list and the graph are both empty here, so the Entry block gets index 0 and node 0.
  blocks_.push_back(BasicBlock{entry, {}});
  graph_.add_node();
  first_block_at_.emplace_back(entry.address, 0);
}

void Function::reserve_blocks(size_t blocks) {
  blocks_.reserve(blocks);
  // Two edges a block: `block_exits` yields at most a jump and a fall-through.
  graph_.reserve(blocks, 2 * blocks);
  first_block_at_.reserve(blocks);
}

Result<BasicBlockId, FunctionError> Function::create_block(BasicBlockType type, uint64_t address) {
  if (type == BasicBlockType::Entry) {
    return unexpected(FunctionError{FunctionError::Kind::EntryBlockAlreadyExists, {}, 0});
  }
  // The index is the size before the append; adding exactly one node alongside keeps node numbers
  // equal to block indices.
  const BasicBlockId id{blocks_.size(), type, address};
  blocks_.emplace_back(id);
  graph_.add_node();
  if (first_block_at_.empty() || address > first_block_at_.back().first) {
    first_block_at_.emplace_back(address, id.index);  // the usual case: ascending addresses
  } else {
    note_address(address, id.index);
  }
  return id;
}

// Needs a non-empty list whose last address is at least `address`, which `create_block` ensures,
// so the search cannot reach the end. With entries at 0, 10 and 20, address 5 lands on 10, differs
// and goes to the map, while a second 20 finds its own entry and changes nothing.
void Function::note_address(uint64_t address, size_t index) {
  const auto it = std::lower_bound(first_block_at_.begin(), first_block_at_.end(), std::pair{address, size_t{0}});
  if (it->first == address) return;
  first_block_out_of_order_.try_emplace(address, index);
}

// Ids carry their own position, so a lookup is an index check plus a
// comparison of the whole id (an id that differs in any field is unknown).
std::optional<size_t> Function::position_of(const BasicBlockId& id) const {
  if (id.index >= blocks_.size() || blocks_[id.index].id != id) return std::nullopt;
  return id.index;
}

// The pointer aims into the block vector, so a `create_block` that makes the vector grow
// invalidates it, while the id stays usable.
Result<const BasicBlock*, FunctionError> Function::get_basic_block_by_id(const BasicBlockId& id) const {
  auto pos = position_of(id);
  if (!pos) return unexpected(FunctionError{FunctionError::Kind::BasicBlockNotFoundById, id, 0});
  return &blocks_[*pos];
}

Result<BasicBlock*, FunctionError> Function::get_basic_block_by_id_mut(const BasicBlockId& id) {
  auto pos = position_of(id);
  if (!pos) return unexpected(FunctionError{FunctionError::Kind::BasicBlockNotFoundById, id, 0});
  return &blocks_[*pos];
}

Result<BasicBlockId, FunctionError> Function::get_basic_block_id_by_address(uint64_t address) const {
  // Zero is the lowest block index, so this key sorts no later than the stored pair for the
  // address, whichever block that names.
  const auto it = std::lower_bound(first_block_at_.begin(), first_block_at_.end(), std::pair{address, size_t{0}});
  if (it != first_block_at_.end() && it->first == address) return blocks_[it->second].id;
  const auto other = first_block_out_of_order_.find(address);
  if (other == first_block_out_of_order_.end()) {
    return unexpected(FunctionError{FunctionError::Kind::BasicBlockNotFoundByAddress, {}, address});
  }
  return blocks_[other->second].id;
}

// Both ids are resolved before the graph is touched, so a failure adds nothing. Repeating a
// successful call adds a parallel edge.
Result<void, FunctionError> Function::add_edge(const BasicBlockId& from, const BasicBlockId& to) {
  auto a = position_of(from);
  if (!a) return unexpected(node_not_found(from));
  auto b = position_of(to);
  if (!b) return unexpected(node_not_found(to));
  graph_.add_edge(static_cast<NodeIndex>(*a), static_cast<NodeIndex>(*b));
  return {};
}

void Function::add_edge_between(size_t from, size_t to) {
  ZV_INVARIANT(from < blocks_.size() && to < blocks_.size(), "an edge joins two blocks of the function");
  graph_.add_edge(static_cast<NodeIndex>(from), static_cast<NodeIndex>(to));
}

Result<std::vector<BasicBlockId>, FunctionError> Function::get_successors(const BasicBlockId& id) const {
  auto pos = position_of(id);
  if (!pos) return unexpected(node_not_found(id));
  std::vector<BasicBlockId> out;
  const auto node = static_cast<NodeIndex>(*pos);
  for (EdgeIndex e = graph_.first_out(node); e != kNoIndex; e = graph_.next_out(e)) {
    out.push_back(blocks_[graph_.target(e)].id);
  }
  return out;
}

Result<std::vector<BasicBlockId>, FunctionError> Function::get_predecessors(const BasicBlockId& id) const {
  auto pos = position_of(id);
  if (!pos) return unexpected(node_not_found(id));
  std::vector<BasicBlockId> out;
  const auto node = static_cast<NodeIndex>(*pos);
  for (EdgeIndex e = graph_.first_in(node); e != kNoIndex; e = graph_.next_in(e)) {
    out.push_back(blocks_[graph_.source(e)].id);
  }
  return out;
}

// Uses an explicit stack, so deep graphs don't deepen the call stack. With edges added as 0 to 1,
// 0 to 2, 1 to 2, block 0 pushes 2 then 1, and block 1 pushes 2 again; they finish as 2, 1, 0,
// which reverses to 0, 1, 2.
Result<std::vector<BasicBlockId>, FunctionError> Function::get_reverse_post_order(const BasicBlockId& start) const {
  auto pos = position_of(start);
  if (!pos) return unexpected(node_not_found(start));
  std::vector<bool> discovered(blocks_.size(), false);
  std::vector<bool> finished(blocks_.size(), false);
  std::vector<NodeIndex> stack{static_cast<NodeIndex>(*pos)};
  std::vector<BasicBlockId> out;
  while (!stack.empty()) {
    const NodeIndex b = stack.back();
    if (!discovered[b]) {
      // b stays on the stack below its successors and finishes after them.
      discovered[b] = true;
      for (EdgeIndex e = graph_.first_out(b); e != kNoIndex; e = graph_.next_out(e)) {
        const NodeIndex next = graph_.target(e);
        if (!discovered[next]) stack.push_back(next);
      }
      continue;
    }
    stack.pop_back();
    // A block pushed by several predecessors before its discovery has leftover copies on the
    // stack; this check drops them, so it is listed once.
    if (!finished[b]) {
      finished[b] = true;
      out.push_back(blocks_[b].id);
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace zorvan
