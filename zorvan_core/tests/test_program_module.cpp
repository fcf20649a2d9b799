/*
 * Builds small bytecode listings in memory, loads them with Module::from_bytes and checks the
 * functions, blocks and edges that come out. A Listing is turned into bytes, build loads those
 * bytes, and describe turns the module back into short text, so a whole control-flow graph can be
 * compared as strings. Other tests go past the text and check ids, operands, lookups, traversal
 * order and the exact error messages. Addresses are instruction indexes counted over the whole
 * stream, not per function.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module.h"
#include "test_program_bytes.h"

namespace zorvan {
namespace {

using namespace zorvan::testing;
using O = Opcode;
using T = BasicBlockType;

// Loads the listing through its byte form, so the tests that use it also exercise the loader.
Module build(const Listing& listing) {
  auto module = Module::from_bytes(listing.bytes());
  // Records the load error's text before value() is called. ASSERT_ macros cannot be used here
  // because they need a function that returns void.
  if (!module) ADD_FAILURE() << module.error().to_string();
  return std::move(module).value();
}

Listing listing(std::vector<std::pair<std::string, uint32_t>> functions, Code code) {
  Listing l;
  l.functions = std::move(functions);
  l.code = std::move(code);
  return l;
}

// A compact picture of a function: each block as "type@address[first..last]"
// with its successors' addresses, in block order.
std::string describe(const Function& f) {
  // Indexed by the numeric value of block_type, so the names must stay in the order in which
  // BasicBlockType declares its values.
  static const char* kTypes[] = {"Entry", "Exit", "Normal", "EntryAndExit", "ModuleEnd"};
  std::string out;
  for (const BasicBlock& b : f.blocks()) {
    if (!out.empty()) out += " ";
    out += std::string(kTypes[static_cast<int>(b.id.block_type)]) + "@" + std::to_string(b.id.address);
    // A block without instructions, such as ModuleEnd, prints no range; front() and back() must
    // not be called on an empty vector.
    if (!b.instructions.empty()) {
      out += "[" + std::to_string(b.instructions.front().address) + ".." +
             std::to_string(b.instructions.back().address) + "]";
    }
    out += "->{";
    bool first = true;
    // Successors are printed in the order the function returns them and duplicates are kept, so
    // "{2,2}" shows two separate edges to one block.
    const auto successors = f.get_successors(b.id).value();
    for (const auto& s : successors) {
      out += (first ? "" : ",") + std::to_string(s.address);
      first = false;
    }
    out += "}";
  }
  return out;
}

// Gives one string per function in module order, so comparing the vectors also checks the number
// of functions and their order.
std::vector<std::string> describe(const Module& m) {
  std::vector<std::string> out;
  for (const Function& f : m.functions()) out.push_back(f.id().to_string() + ": " + describe(f));
  return out;
}

TEST(Module, Construction) {
  struct Case {
    const char* what;
    Listing listing;
    std::vector<std::string> functions;
  };
  // In the first case, Jne at 1 ends the block 0..1 and gives the edges 2 (fall-through) and 3
  // (target). Address 3 starts its own block because it is jumped to, Ret has no successors, and
  // ModuleEnd sits at 4, one past the last instruction.
  const Case cases[] = {
      {"no function table: the entry function holds the whole stream",
       listing({}, Code{}.op(O::PushTrue).op(O::Jne, 3).op(O::Pop).op(O::Ret)),
       {"Unnamed Function (Entry): Entry@0[0..1]->{2,3} Normal@2[2..2]->{3} Normal@3[3..3]->{} ModuleEnd@4->{}"}},
      {"no instructions: Entry and ModuleEnd both at 0, no edges",
       listing({}, Code{}),
       {"Unnamed Function (Entry): Entry@0->{} ModuleEnd@0->{}"}},
      {"top-level code without Ret runs into ModuleEnd",
       listing({}, Code{}.op(O::PushNumber, 1).op(O::Pop)),
       {"Unnamed Function (Entry): Entry@0[0..1]->{2} ModuleEnd@2->{}"}},
      {"conditional jump to the next instruction gives two edges",
       listing({}, Code{}.op(O::PushTrue).op(O::Jeq, 2).op(O::Ret)),
       {"Unnamed Function (Entry): Entry@0[0..1]->{2,2} Normal@2[2..2]->{} ModuleEnd@3->{}"}},
      {"every branch kind: fall-through first, then the jump target",
       listing({}, Code{}.op(O::ShortCircuitOr, 6).op(O::ShortCircuitAnd, 6).op(O::With, 6).op(O::ForEach, 6)
                       .op(O::Jne, 6).op(O::Jmp, 0).op(O::Ret)),
       {"Unnamed Function (Entry): Entry@0[0..0]->{1,6} Normal@1[1..1]->{2,6} Normal@2[2..2]->{3,6} "
        "Normal@3[3..3]->{4,6} Normal@4[4..4]->{5,6} Normal@5[5..5]->{0} Normal@6[6..6]->{} ModuleEnd@7->{}"}},
      {"functions come in order of their first instruction; unreachable code is dropped",
       // 0 Jmp 9 | g: 1 Pop, 2 Ret | 3 Ret (dead) | f: 4 PushTrue, 5 Jne 7, 6 Jmp 4, 7 Pop, 8 Ret
       listing({{"f", 4}, {"g", 1}}, Code{}.op(O::Jmp, 9).op(O::Pop).op(O::Ret).op(O::Ret).op(O::PushTrue)
                                         .op(O::Jne, 7).op(O::Jmp, 4).op(O::Pop).op(O::Ret)),
       {"Unnamed Function (Entry): Entry@0[0..0]->{9} ModuleEnd@9->{}",
        "g: Entry@1[1..2]->{}",
        "f: Entry@4[4..5]->{6,7} Normal@6[6..6]->{4} Normal@7[7..8]->{}"}},
      {"blocks come in order of their first instruction, jumped-to code included",
       // f: 1 Jmp 4 | 2 Pop, 3 Ret | 4 Jmp 2
       listing({{"f", 1}}, Code{}.op(O::Ret).op(O::Jmp, 4).op(O::Pop).op(O::Ret).op(O::Jmp, 2)),
       {"Unnamed Function (Entry): Entry@0[0..0]->{} ModuleEnd@5->{}",
        "f: Entry@1[1..1]->{4} Normal@2[2..3]->{} Normal@4[4..4]->{2}"}},
      {"edges out of the function are left out",
       // 0 PushTrue, 1 Jne 0 ... entry falls into f at 2; f: 2 PushTrue, 3 Jne 0, 4 Pop (runs off the end)
       listing({{"f", 2}}, Code{}.op(O::PushTrue).op(O::Jne, 0).op(O::PushTrue).op(O::Jne, 0).op(O::Pop)),
       {"Unnamed Function (Entry): Entry@0[0..1]->{0} ModuleEnd@5->{}",
        "f: Entry@2[2..3]->{4} Normal@4[4..4]->{}"}},
      {"a function that owns no instruction is not in the module",
       // f and g share address 1 (g walks last); h starts at the end of the file
       listing({{"f", 1}, {"g", 1}, {"h", 3}}, Code{}.op(O::Ret).op(O::Pop).op(O::Ret)),
       {"Unnamed Function (Entry): Entry@0[0..0]->{} ModuleEnd@3->{}", "g: Entry@1[1..2]->{}"}},
  };
  for (const auto& c : cases) {
    Module m = build(c.listing);
    EXPECT_EQ(describe(m), c.functions) << c.what;
  }
}

// The function table lists f before g, but the index in each id follows the start address: g at 1
// gets index 1 and f at 3 gets index 2. The entry function has index 0 and no name.
TEST(Module, FunctionIdsAndInstructions) {
  // 0 Jmp 6 | g: 1 PushString "a", 2 Ret | f: 3 PushNumber 7, 4 Pop, 5 Ret
  Listing l = listing({{"f", 3}, {"g", 1}},
                      Code{}.op(O::Jmp, 6).op(O::PushString).str(0).op(O::Ret).op(O::PushNumber, 7).op(O::Pop).op(O::Ret));
  // The operand str(0) is an index into this table, so the loaded instruction must carry the text
  // "a" itself.
  l.strings = {"a"};
  Module m = build(l);
  // Fatal, because the lines below index functions() up to 2.
  ASSERT_EQ(m.functions().size(), 3u);
  EXPECT_EQ(m.functions()[0].id(), (FunctionId{0, std::nullopt, 0}));
  EXPECT_EQ(m.functions()[1].id(), (FunctionId{1, "g", 1}));
  EXPECT_EQ(m.functions()[2].id(), (FunctionId{2, "f", 3}));
  const auto& g_block = m.functions()[1].get_entry_basic_block();
  ASSERT_EQ(g_block.instructions.size(), 2u);
  EXPECT_EQ(g_block.instructions[0].opcode, O::PushString);
  EXPECT_EQ(g_block.instructions[0].operand, Operand{Operand::String{"a"}});
  const auto& f_block = m.functions()[2].get_entry_basic_block();
  ASSERT_EQ(f_block.instructions.size(), 3u);
  EXPECT_EQ(f_block.instructions[0].operand, Operand{Operand::Number{7}});
  // Instruction addresses stay module-wide inside a function: f starts at 3, so its third
  // instruction is at 5.
  EXPECT_EQ(f_block.instructions[2].address, 5u);

  EXPECT_EQ(m.get_function_id_by_name("f").value(), m.functions()[2].id());
  EXPECT_EQ(m.get_function_id_by_name(std::nullopt).value(), m.functions()[0].id());
  // Compares pointers: the lookup must return the module's own Function object, not an equal copy.
  EXPECT_EQ(m.get_function_by_id(m.functions()[1].id()).value(), &m.functions()[1]);
  EXPECT_EQ(m.get_function_by_id_mut(m.functions()[2].id()).value(), &m.functions()[2]);
}

// The blocks are 0->{2,4}, 2->{5}, 4->{5} and 5. Fall-through comes first in the result only if
// the jump side is finished first: finishing 5, 4, 2, 0 reverses to 0, 2, 4, 5, while a walk that
// went into 2 first would give 0, 4, 2, 5.
TEST(Module, RealLayoutSimulatesFallThroughFirst) {
  // if/else at top level: 0 PushTrue, 1 Jne 4, 2 Pop, 3 Jmp 5, 4 Pop, 5 Ret
  Module m = build(listing({}, Code{}.op(O::PushTrue).op(O::Jne, 4).op(O::Pop).op(O::Jmp, 5).op(O::Pop).op(O::Ret)));
  const Function& f = m.functions()[0];
  std::vector<uint64_t> order;
  const auto rpo = f.get_reverse_post_order(f.get_entry_basic_block().id).value();
  for (const auto& id : rpo) order.push_back(id.address);
  EXPECT_EQ(order, (std::vector<uint64_t>{0, 2, 4, 5}));  // ModuleEnd (6) is not reachable after Ret
  // ModuleEnd is the last block in the list even when no edge leads to it, and asking for its
  // predecessors then gives an empty list rather than an error.
  const auto module_end = f.blocks().back().id;
  EXPECT_EQ(module_end.block_type, T::ModuleEnd);
  EXPECT_TRUE(f.get_predecessors(module_end).value().empty());
}

// Targets such as 35000 do not fit a signed 16-bit value: read as signed, 35000 would become
// -30536.
TEST(Module, JumpsPastTheSignedShortRange) {
  Module m = build(listing({}, wrapped_jumps_code()));
  ASSERT_EQ(m.functions().size(), 1u);
  // Every edge lands on the block its unsigned 16-bit target names.
  EXPECT_EQ(describe(m.functions()[0]),
            "Entry@0[0..1]->{2,35000} Normal@2[2..2]->{39000} Normal@32767[32767..34999]->{35000} "
            "Normal@35000[35000..35001]->{35002,36000} Normal@35002[35002..35002]->{32767} "
            "Normal@36000[36000..36001]->{35000} Normal@39000[39000..39001]->{} ModuleEnd@40000->{}");
}

// The loader keeps instructions in chunks and the module moves them into
// blocks chunk by chunk, freeing what it has passed, unreachable code
// included: blocks on both sides of a seam hold exactly what was loaded.
TEST(Module, BlocksHoldTheLoadedInstructionsAcrossChunkSeams) {
  Listing l;
  l.strings = {"a", "b"};
  Code& c = l.code;
  // Addresses 0..1499 alternate between a number equal to its own address and the string "b", so a
  // number that lands in the wrong place shows up in the operand comparison.
  for (int a = 0; a < 1500; ++a) a % 2 == 0 ? c.op(O::PushNumber, a) : c.op(O::PushString).str(1);
  c.op(O::Jmp).imm_short(2600).fill(O::Pop, 2600 - 1501);  // 1501..2599 unreachable
  c.op(O::PushTrue).op(O::Jne).imm_short(3080);
  for (int a = 2602; a < 3080; ++a) c.op(O::PushNumber, a);
  c.op(O::Ret);
  const std::string bytes = l.bytes();

  Module m = build(l);
  ASSERT_EQ(m.functions().size(), 1u);
  EXPECT_EQ(describe(m.functions()[0]),
            "Entry@0[0..1500]->{2600} Normal@2600[2600..2601]->{2602,3080} Normal@2602[2602..3079]->{3080} "
            "Normal@3080[3080..3080]->{} ModuleEnd@3081->{}");
  // A second load straight through the loader gives the reference instructions to compare the
  // module's blocks with.
  ByteStream stream(bytes);
  auto loaded = load_bytecode(stream);
  ASSERT_TRUE(loaded.has_value());
  size_t placed = 0;
  for (const BasicBlock& block : m.functions()[0].blocks()) {
    for (size_t i = 0; i < block.instructions.size(); ++i) {
      const Instruction& ins = block.instructions[i];
      // Addresses inside a block must be consecutive from the block's own address; the address
      // then serves as the index into the loaded list.
      ASSERT_EQ(ins.address, block.id.address + i);
      const Instruction& original = loaded->instructions[ins.address];
      ASSERT_EQ(ins.opcode, original.opcode) << ins.address;
      ASSERT_EQ(ins.operand, original.operand) << ins.address;
    }
    placed += block.instructions.size();
  }
  // 3081 instructions are loaded and the 1099 unreachable Pops at 1501..2599 are dropped, which
  // leaves 1982. This catches lost instructions that the per-block loop cannot notice.
  EXPECT_EQ(placed, 3081u - (2600 - 1501));
}

TEST(Module, Errors) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"named function at address 0", listing({{"main", 0}}, Code{}.op(O::Pop).op(O::Ret)).bytes(),
       "Function with address 0 already exists with the name {entry function}."},
      {"loader error", section(5, ""), "BytecodeLoaderError: Invalid section type: 5"},
      {"missing jump target", listing({}, Code{}.op(O::Pop).op(O::Pop).op(O::Jne)).bytes(),
       "BytecodeLoaderError: Jump instruction at address 2 has no target"},
      {"string operands over the limit",
       [] {
         Listing l = listing({}, Code{});
         l.strings = {std::string(size_t{1} << 20, 's')};
         // The string is stored once but counts for each operand that uses it: 33 * 1048576 =
         // 34603008, over the limit of 33554432.
         for (int i = 0; i < 33; ++i) l.code.op(O::PushString).str(0);
         return l.bytes();
       }(),
       "BytecodeLoaderError: String operands exceed the limit of 33554432 bytes in total"},
  };
  for (const auto& c : cases) {
    auto m = Module::from_bytes(c.bytes);
    // Fatal, because error() is read next and needs a failed result.
    ASSERT_FALSE(m.has_value()) << c.what;
    EXPECT_EQ(m.error().to_string(), c.text) << c.what;
  }
}

TEST(Module, LookupAndAddErrors) {
  Module m = build(listing({{"f", 1}}, Code{}.op(O::Ret).op(O::Ret)));
  ASSERT_EQ(m.functions().size(), 2u);
  struct Case {
    const char* what;
    Result<FunctionId, ModuleError> result;
    std::string text;
  };
  // The calls run on the same module while this table is being built. They must all fail without
  // changing it, which the function count after the loop confirms.
  const Case cases[] = {
      {"unknown name", m.get_function_id_by_name("nope"), "Function not found: nope"},
      {"name taken (checked before the address)", m.add_function("f", 0), "Function with name f already exists."},
      {"the entry function's absent name", m.add_function(std::nullopt, 9),
       "Function with name {entry function} already exists."},
      {"address taken by a named function", m.add_function("g", 1), "Function with address 1 already exists with the name f."},
      {"address taken by the entry function", m.add_function("g", 0),
       "Function with address 0 already exists with the name {entry function}."},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.what;
    EXPECT_EQ(c.result.error().to_string(), c.text) << c.what;
  }
  EXPECT_EQ(m.functions().size(), 2u);

  // The real id is {1, "f", 1}, and each entry here differs from it in one field. An id matches
  // only if index, name and address all agree, and the message gives the name that was asked for.
  const FunctionId stale[] = {{1, "g", 1}, {5, "f", 1}, {1, std::nullopt, 1}, {1, "f", 2}};
  const char* texts[] = {"Function not found: g", "Function not found: f", "Function not found: Unnamed Function (Entry)",
                         "Function not found: f"};
  for (size_t i = 0; i < std::size(stale); ++i) {
    EXPECT_EQ(m.get_function_by_id(stale[i]).error().to_string(), texts[i]);
    EXPECT_FALSE(m.get_function_by_id_mut(stale[i]).has_value());
  }

  // The name g is still free because both earlier attempts to add it failed on the address.
  // Address 7 lies beyond the two loaded instructions and is accepted all the same.
  const FunctionId added = m.add_function("g", 7).value();
  EXPECT_EQ(added, (FunctionId{2, "g", 7}));
  // An added function already has an entry block at its address, with index 0.
  EXPECT_EQ(m.functions().back().get_entry_basic_block().id, (BasicBlockId{0, T::Entry, 7}));
  EXPECT_EQ(m.get_function_id_by_name("g").value(), added);
}

}  // namespace
}  // namespace zorvan
