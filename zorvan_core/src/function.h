// A GS2 function (or the file's top-level code) as a graph of basic blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common.h"
#include "graph.h"
#include "instruction.h"

namespace zorvan {

enum class BasicBlockType : uint8_t { Entry, Exit, Normal, EntryAndExit, ModuleEnd };

struct BasicBlockId {
  uint64_t index = 0;  // position in the function's block list == graph node
  BasicBlockType block_type = BasicBlockType::Normal;
  uint64_t address = 0;
  bool operator==(const BasicBlockId&) const = default;
  std::string to_string() const;  // "Block at address 0x1A"
};

struct BasicBlockIdHash {
  size_t operator()(const BasicBlockId& id) const noexcept;
};

struct BasicBlock {
  BasicBlockId id;
  std::vector<Instruction> instructions;
};

// Identity of a function in its module. Display: the name, or
// "Unnamed Function (Entry)".
struct FunctionId {
  uint64_t index = 0;
  std::optional<std::string> name;
  uint64_t address = 0;
  bool operator==(const FunctionId&) const = default;
  std::string to_string() const;
};

struct FunctionIdHash {
  size_t operator()(const FunctionId& id) const noexcept;
};

struct FunctionError {
  enum class Kind : uint8_t {
    BasicBlockNotFoundById, BasicBlockNotFoundByAddress, BasicBlockNodeIndexNotFound, EntryBlockAlreadyExists
  };
  Kind kind;
  BasicBlockId block_id;  // NotFoundById, NodeIndexNotFound
  uint64_t address = 0;   // NotFoundByAddress
  std::string to_string() const;
};

// Blocks and edges are only ever added, so every id and index stays valid for
// the function's lifetime. A block id is known when a block with that index
// exists and all three fields match.
class Function {
 public:
  // Creates the Entry block at id.address, with room for `blocks` blocks in
  // all (and their edges).
  explicit Function(FunctionId id, size_t blocks = 1);

  const FunctionId& id() const { return id_; }
  const std::vector<BasicBlock>& blocks() const { return blocks_; }

  // Room for `blocks` blocks in all (and their edges); changes nothing else.
  void reserve_blocks(size_t blocks);
  // Fails with EntryBlockAlreadyExists for `Entry`. Addresses may repeat.
  Result<BasicBlockId, FunctionError> create_block(BasicBlockType type, uint64_t address);
  Result<const BasicBlock*, FunctionError> get_basic_block_by_id(const BasicBlockId& id) const;
  Result<BasicBlock*, FunctionError> get_basic_block_by_id_mut(const BasicBlockId& id);
  const BasicBlock& get_entry_basic_block() const { return blocks_.front(); }
  // The first block (in creation order) whose address is `address`.
  Result<BasicBlockId, FunctionError> get_basic_block_id_by_address(uint64_t address) const;

  Result<void, FunctionError> add_edge(const BasicBlockId& from, const BasicBlockId& to);
  // The same for blocks given by index (both below blocks().size()), for the
  // module while it builds the function.
  void add_edge_between(size_t from, size_t to);
  // The block at `index` (below blocks().size()), for the module while it
  // fills the function's blocks.
  BasicBlock& block_at(size_t index) { return blocks_[index]; }
  // Newest edge first; a block with two edges to the same block lists it twice.
  Result<std::vector<BasicBlockId>, FunctionError> get_successors(const BasicBlockId& id) const;
  Result<std::vector<BasicBlockId>, FunctionError> get_predecessors(const BasicBlockId& id) const;
  // The blocks reachable from `start`, in reverse depth-first post-order. The
  // successors of a block are pushed newest edge first, so its oldest edge is
  // explored first and finishes first: a conditional block (jump edge added
  // before fall-through edge) lists its fall-through side before its target.
  Result<std::vector<BasicBlockId>, FunctionError> get_reverse_post_order(const BasicBlockId& start) const;

  // The block graph itself (node n is the block with index n).
  const Graph<>& graph() const { return graph_; }

 private:
  // Position of a known block id, or nullopt.
  std::optional<size_t> position_of(const BasicBlockId& id) const;

  FunctionId id_;
  std::vector<BasicBlock> blocks_;
  Graph<> graph_;  // node n == block index n
  // Records `index` as the first block at `address` unless one is there
  // already, for an address not above every address so far.
  void note_address(uint64_t address, size_t index);

  // The first block at each address: (address, block) pairs in ascending
  // address order while blocks come in that order, as the module creates
  // them; the first block at an address below the greatest one so far goes
  // to the map instead.
  std::vector<std::pair<uint64_t, size_t>> first_block_at_;
  std::unordered_map<uint64_t, size_t> first_block_out_of_order_;
};

}  // namespace zorvan
