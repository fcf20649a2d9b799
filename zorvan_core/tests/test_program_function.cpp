/*
 * Tests the block graph of a Function by building small graphs by hand and comparing the ids that
 * come back. A Function starts with its entry block; create_block adds further blocks, and
 * add_edge links two ids that the function already knows. Lookups by id or by address, the edge
 * lists and the reverse post-order are then read from that same graph. Errors come back as values,
 * so the tests compare their text as well as the state left behind by the refused call.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "function.h"

namespace zorvan {
namespace {

using T = BasicBlockType;

// The constructor itself creates the entry block at this address. Tests that keep the default rely
// on 0x10 being taken, for instance when they look up 0x10 or expect 17 (0x11) to be missing.
Function make_function(uint64_t address = 0x10) { return Function(FunctionId{0, "f", address}); }

// Block addresses of a list of ids, for compact expectations.
std::vector<uint64_t> addresses(const std::vector<BasicBlockId>& ids) {
  std::vector<uint64_t> out;
  for (const auto& id : ids) out.push_back(id.address);
  return out;
}

TEST(Function, StartsWithItsEntryBlock) {
  Function f = make_function(0x1A);
  ASSERT_EQ(f.blocks().size(), 1u);
  const BasicBlock& entry = f.get_entry_basic_block();
  EXPECT_EQ(entry.id, (BasicBlockId{0, T::Entry, 0x1A}));
  EXPECT_TRUE(entry.instructions.empty());
  EXPECT_EQ(entry.id.to_string(), "Block at address 0x1A");
  // The lookup yields a pointer into the function's own block list, not a copy, so the addresses
  // must match.
  EXPECT_EQ(f.get_basic_block_by_id(entry.id).value(), &f.blocks()[0]);
  EXPECT_EQ(f.graph().node_count(), 1u);
}

TEST(Function, BlockIdDisplay) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "Block at address 0x0"}, {0xABCDEF, "Block at address 0xABCDEF"},
      {UINT64_MAX, "Block at address 0xFFFFFFFFFFFFFFFF"}};
  // The text shows the address alone, in upper-case hex without padding; the index 3 and the type
  // Normal leave no trace in it.
  for (const auto& [address, text] : cases) EXPECT_EQ((BasicBlockId{3, T::Normal, address}.to_string()), text);
}

TEST(Function, CreateBlock) {
  Function f = make_function();
  // A second entry is refused because of its type, even though address 5 is free. The block count
  // checked below shows that the refused call adds nothing.
  auto entry_again = f.create_block(T::Entry, 5);
  ASSERT_FALSE(entry_again.has_value());
  EXPECT_EQ(entry_again.error().to_string(), "Function already has an entry block");
  EXPECT_EQ(f.blocks().size(), 1u);

  // The index in an id is the block's position in blocks(). The entry holds 0, so these two get 1
  // and 2, and they stay distinct although they share address 0x20.
  const BasicBlockId a = f.create_block(T::Normal, 0x20).value();
  const BasicBlockId b = f.create_block(T::ModuleEnd, 0x20).value();  // addresses may repeat
  EXPECT_EQ(a, (BasicBlockId{1, T::Normal, 0x20}));
  EXPECT_EQ(b, (BasicBlockId{2, T::ModuleEnd, 0x20}));
  EXPECT_EQ(f.graph().node_count(), 3u);
  EXPECT_EQ(f.get_basic_block_id_by_address(0x20).value(), a);  // the first block there
  EXPECT_EQ(f.get_basic_block_id_by_address(0x10).value(), f.get_entry_basic_block().id);
  (*f.get_basic_block_by_id_mut(b))->instructions.push_back(Instruction{Opcode::Ret, 0x20, std::nullopt});
  // The instruction pushed through the mutable pointer shows up in the function's own list, at
  // position 2, the index of b.
  EXPECT_EQ(f.blocks()[2].instructions.size(), 1u);
}

// Blocks usually come in address order; the first block at an address is
// found whatever the order.
TEST(Function, FirstBlockAtAnAddressInAnyOrder) {
  // The blocks below arrive as 0x10 (entry), 0x30, 0x08, 0x08, 0x30, 0x10, 0x20, 0x40. That mixes
  // new maxima, addresses below the maximum and repeats, so a lookup that counts on sorted input
  // would miss some of them.
  Function f = make_function(0x10);
  const BasicBlockId b30 = f.create_block(T::Normal, 0x30).value();
  const BasicBlockId b08 = f.create_block(T::Normal, 0x08).value();  // below the greatest so far
  f.create_block(T::Normal, 0x08).value();                            // repeats keep the first
  f.create_block(T::Normal, 0x30).value();
  f.create_block(T::Normal, 0x10).value();
  const BasicBlockId b20 = f.create_block(T::Normal, 0x20).value();
  const BasicBlockId b40 = f.create_block(T::ModuleEnd, 0x40).value();
  const std::pair<uint64_t, BasicBlockId> cases[] = {
      {0x08, b08}, {0x10, f.get_entry_basic_block().id}, {0x20, b20}, {0x30, b30}, {0x40, b40}};
  for (const auto& [address, id] : cases) EXPECT_EQ(f.get_basic_block_id_by_address(address).value(), id) << address;
  // The probes lie below the smallest address, in two gaps and above the greatest one. A lookup
  // needs an exact match: 0x28 does not fall back to the block at 0x20.
  for (uint64_t missing : {uint64_t{0}, uint64_t{0x09}, uint64_t{0x28}, uint64_t{0x41}}) {
    EXPECT_FALSE(f.get_basic_block_id_by_address(missing).has_value()) << missing;
  }
}

TEST(Function, LookupErrors) {
  Function f = make_function();
  const BasicBlockId normal = f.create_block(T::Normal, 0x30).value();
  const BasicBlockId entry = f.get_entry_basic_block().id;
  // Ids that differ from a real block in one field are unknown.
  const BasicBlockId unknown[] = {{0, T::Normal, 0x10}, {1, T::Normal, 0x10}, {1, T::Exit, 0x30}, {7, T::Normal, 0x30}};
  // The first id has the entry's index and address but another type. The others miss the block at
  // 0x30 by address, by type and by index, in that order. The block lookup and the graph calls
  // report such an id with different texts.
  for (const auto& id : unknown) {
    EXPECT_EQ(f.get_basic_block_by_id(id).error().to_string(), "BasicBlock not found by its block id: " + id.to_string());
    EXPECT_FALSE(f.get_basic_block_by_id_mut(id).has_value());
    const std::string no_node = "BasicBlock with id " + id.to_string() + " does not have a NodeIndex";
    EXPECT_EQ(f.get_successors(id).error().to_string(), no_node);
    EXPECT_EQ(f.get_predecessors(id).error().to_string(), no_node);
    EXPECT_EQ(f.get_reverse_post_order(id).error().to_string(), no_node);
    EXPECT_EQ(f.add_edge(id, normal).error().to_string(), no_node);
    EXPECT_EQ(f.add_edge(entry, id).error().to_string(), no_node);
  }
  EXPECT_EQ(f.get_basic_block_by_id(BasicBlockId{0, T::Normal, 0x10}).error().to_string(),
            "BasicBlock not found by its block id: Block at address 0x10");
  // `from` is named first when both ends are unknown.
  EXPECT_EQ(f.add_edge(unknown[0], unknown[3]).error().block_id, unknown[0]);
  // This error prints the address in decimal, unlike the block text above, which uses hex.
  EXPECT_EQ(f.get_basic_block_id_by_address(16 + 1).error().to_string(), "BasicBlock not found by its address: 17");
  // The refused add_edge calls in the loop had one valid end each, yet none of them left an edge
  // behind.
  EXPECT_EQ(f.graph().edge_count(), 0u);
}

TEST(Function, EdgeListsAreNewestFirst) {
  Function f = make_function();
  const BasicBlockId a = f.get_entry_basic_block().id;
  const BasicBlockId b = f.create_block(T::Normal, 0x20).value();
  const BasicBlockId c = f.create_block(T::Normal, 0x30).value();
  ASSERT_TRUE(f.add_edge(a, b).has_value());
  ASSERT_TRUE(f.add_edge(a, c).has_value());
  ASSERT_TRUE(f.add_edge(a, b).has_value());  // parallel edge
  ASSERT_TRUE(f.add_edge(c, c).has_value());  // self-loop
  ASSERT_TRUE(f.add_edge(b, c).has_value());
  // The edges of a were added as b, c, b, which reads the same backwards. This line therefore
  // shows that parallel edges are kept, while the predecessors of c below show the order: added
  // from a, c, b and listed as b, c, a.
  EXPECT_EQ(f.get_successors(a).value(), (std::vector<BasicBlockId>{b, c, b}));
  EXPECT_EQ(f.get_predecessors(b).value(), (std::vector<BasicBlockId>{a, a}));
  EXPECT_EQ(f.get_predecessors(c).value(), (std::vector<BasicBlockId>{b, c, a}));
  // A self-loop counts once in each direction: c appears once among its own successors and once
  // among its own predecessors.
  EXPECT_EQ(f.get_successors(c).value(), (std::vector<BasicBlockId>{c}));
  EXPECT_TRUE(f.get_predecessors(a).value().empty());
}

TEST(Function, ReversePostOrder) {
  // Blocks are named by address; block k of the table is at address k.
  struct Case {
    const char* what;
    size_t blocks;
    // The order matters, because the walk explores the oldest edge of a block first. In the first
    // diamond 0 goes to 1 before 2, so the blocks finish as 3, 1, 2, 0, and reversed that gives 0,
    // 2, 1, 3.
    std::vector<std::pair<int, int>> edges;  // in the order added
    int start;
    std::vector<uint64_t> order;
  };
  const Case cases[] = {
      {"diamond: jump edge added before fall-through", 4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, 0, {0, 2, 1, 3}},
      {"diamond with edges added the other way", 4, {{0, 2}, {0, 1}, {1, 3}, {2, 3}}, 0, {0, 1, 2, 3}},
      {"unreachable blocks are left out", 4, {{0, 1}, {2, 1}}, 0, {0, 1}},
      {"loop back to the start", 3, {{0, 1}, {1, 2}, {1, 0}}, 0, {0, 1, 2}},
      {"parallel edges and self-loops", 3, {{0, 1}, {0, 1}, {1, 1}, {1, 2}}, 0, {0, 1, 2}},
      {"start inside the graph", 4, {{0, 1}, {1, 2}, {2, 3}}, 2, {2, 3}},
      // 0 -> 3 (oldest) is explored first, so 3 finishes before 1 and 2.
      {"a block reached from two sides finishes once", 4, {{0, 3}, {0, 1}, {1, 2}, {2, 3}}, 0, {0, 1, 2, 3}},
      {"nested conditionals", 6, {{0, 4}, {0, 1}, {1, 3}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}, 0, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    // With the entry at address 0 and block k created at address k, a number in the table serves
    // as position in ids, as block index and as address.
    Function f(FunctionId{0, std::nullopt, 0});
    std::vector<BasicBlockId> ids{f.get_entry_basic_block().id};
    for (size_t k = 1; k < c.blocks; ++k) ids.push_back(f.create_block(T::Normal, k).value());
    for (const auto& [from, to] : c.edges) ASSERT_TRUE(f.add_edge(ids[from], ids[to]).has_value());
    EXPECT_EQ(addresses(f.get_reverse_post_order(ids[c.start]).value()), c.order) << c.what;
  }
}

// A walk that recursed once per block would be 200,000 calls deep on this chain and could exhaust
// the stack.
TEST(Function, ReversePostOrderOfALongChainIsIterative) {
  constexpr uint64_t kBlocks = 200000;
  Function f(FunctionId{0, std::nullopt, 0});
  BasicBlockId previous = f.get_entry_basic_block().id;
  for (uint64_t k = 1; k < kBlocks; ++k) {
    const BasicBlockId next = f.create_block(T::Normal, k).value();
    ASSERT_TRUE(f.add_edge(previous, next).has_value());
    previous = next;
  }
  const auto order = f.get_reverse_post_order(f.get_entry_basic_block().id).value();
  ASSERT_EQ(order.size(), kBlocks);
  // ASSERT stops at the first wrong block, where EXPECT could print up to 200,000 failures.
  for (uint64_t k = 0; k < kBlocks; ++k) ASSERT_EQ(order[k].address, k);
}

// Equal ids must hash alike to be found again, and an id that differs in one field must not be
// found. The entry's id has no name, so the hash has to accept an empty optional too.
TEST(Function, IdsHashByAllFields) {
  std::unordered_set<BasicBlockId, BasicBlockIdHash> blocks{{1, T::Normal, 5}};
  EXPECT_TRUE(blocks.contains(BasicBlockId{1, T::Normal, 5}));
  EXPECT_FALSE(blocks.contains(BasicBlockId{1, T::Exit, 5}));
  std::unordered_set<FunctionId, FunctionIdHash> functions{{1, "f", 5}, {0, std::nullopt, 0}};
  EXPECT_TRUE(functions.contains(FunctionId{1, "f", 5}));
  EXPECT_TRUE(functions.contains(FunctionId{0, std::nullopt, 0}));
  EXPECT_FALSE(functions.contains(FunctionId{1, "g", 5}));
  // A missing name prints as a fixed text and a present name prints as it is; index and address
  // are left out of both.
  EXPECT_EQ((FunctionId{0, std::nullopt, 0}.to_string()), "Unnamed Function (Entry)");
  EXPECT_EQ((FunctionId{1, "onCreated", 7}.to_string()), "onCreated");
}

}  // namespace
}  // namespace zorvan
