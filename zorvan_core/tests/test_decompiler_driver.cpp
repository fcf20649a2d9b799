// The driver on small hand-built functions: regions per block, simulation,
// structure analysis and printing, end to end.
#include <gtest/gtest.h>

#include "decompiler/function_decompiler.h"
#include "test_decompiler_support.h"

namespace zorvan::testing {
namespace {

using O = Opcode;

// Blocks get consecutive addresses in list order; the first is the Entry
// block, the rest Normal unless named ModuleEnd. Edges are added in the order
// given (the loader adds a jump's edge before the fall-through's). A jump's
// operand is filled with its target block's address.
struct Listing {
  // Without a name the output is bare statements; with one they are wrapped in "function
  // name(...)" and braces.
  std::optional<std::string> name;
  std::vector<std::vector<Instruction>> blocks;
  // Pairs of (from, to) indexes into blocks, not addresses. A block with an outgoing edge must
  // hold at least one instruction, because build() looks at its last one.
  std::vector<std::pair<size_t, size_t>> edges;
  bool module_end = false;  // the last block is an empty ModuleEnd block
};

// Works in passes because a forward jump needs the address of a block that comes later: addresses
// first, then block ids, instructions and edges. In kIf the blocks hold 2, 3 and 2 instructions,
// so they start at 0, 2 and 5.
Function build(const Listing& listing) {
  Function f(FunctionId{0, listing.name, 0});
  std::vector<BasicBlockId> ids;
  std::vector<uint64_t> addresses;
  uint64_t next = 0;
  for (size_t i = 0; i < listing.blocks.size(); ++i) {
    addresses.push_back(next);
    // An empty block advances nothing, so the block after it gets the same address: both blocks of
    // empty_file sit at 0.
    next += listing.blocks[i].size();
  }
  for (size_t i = 0; i < listing.blocks.size(); ++i) {
    // The Function already owns an entry block once constructed, so the first listed block uses
    // that id instead of creating one.
    if (i == 0) {
      ids.push_back(f.get_entry_basic_block().id);
      continue;
    }
    const bool end = listing.module_end && i + 1 == listing.blocks.size();
    ids.push_back(*f.create_block(end ? BasicBlockType::ModuleEnd : BasicBlockType::Normal, addresses[i]));
  }
  for (size_t i = 0; i < listing.blocks.size(); ++i) {
    auto* block = *f.get_basic_block_by_id_mut(ids[i]);
    uint64_t address = addresses[i];
    // Taken by value: the listing is const, and the copy gets its address stamped before it is
    // moved into the block.
    for (Instruction instruction : listing.blocks[i]) {
      instruction.address = address++;
      block->instructions.push_back(std::move(instruction));
    }
  }
  for (const auto& [from, to] : listing.edges) {
    auto* block = *f.get_basic_block_by_id_mut(ids[from]);
    auto& last = block->instructions.back();
    // The fall-through edge must not overwrite the target. In kIf the Jne sits at 1: its edge to
    // block 2 sets the operand to 5, while its edge to block 1 leads to 2, the next address, and
    // is passed over. A jump that really targets the next instruction keeps the operand it came
    // with.
    if (takes_jump_target(last.opcode) && addresses[to] != last.address + 1) {
      last.operand = Operand{Operand::Number{static_cast<int32_t>(addresses[to])}};
    }
    // EXPECT and not ASSERT, because GoogleTest's fatal macros return without a value and so do
    // not compile in a function that returns a Function. A repeated edge has to be accepted too:
    // jump_to_next_instruction adds the same pair twice.
    EXPECT_TRUE(f.add_edge(ids[from], ids[to]));
  }
  return f;
}

Result<std::string, FunctionDecompilerError> decompile(const Listing& listing, bool kandr = false,
                                                       DecompilerOptions options = {}) {
  const Function f = build(listing);
  EmitterConfig config;
  // The expected texts spell literals in decimal.
  config.format_hex = false;
  config.kandr = kandr;
  FunctionDecompiler decompiler(f, options);
  return decompiler.decompile(config);
}

std::string text(const Listing& listing, bool kandr = false, DecompilerOptions options = {}) {
  auto result = decompile(listing, kandr, options);
  // Folds a failure into the text, so one string comparison can expect either outcome.
  return result ? *result : "error: " + result.error().to_string();
}

Instruction jump(O opcode) { return op(opcode); }  // target filled in by build()
const std::vector<Instruction> kReturnZero = {num(O::PushNumber, 0), op(O::Ret)};

struct Case {
  const char* name;
  Listing listing;
  std::string expected;
};

// The Jne leaves for block 2 when x is false, so block 1 is the body that runs when x holds, and
// the condition prints as x without a negation.
const Listing kIf = {std::nullopt,
                     {{var("x"), jump(O::Jne)}, {var("y"), num(O::PushNumber, 1), op(O::Assign)}, kReturnZero},
                     {{0, 2}, {0, 1}, {1, 2}}};

TEST(DecompilerDriver, Constructs) {
  // Parameters are pushed last first, so b, a prints as f(a, b). A literal gets its own statement
  // ahead of its use, which puts the loop head's "lit = 10;" before the while. The comparison is
  // exact, down to the blank after a condition and the missing newline after a named function's
  // closing brace.
  const std::vector<Case> cases = {
      {"single_block", {std::nullopt, {{num(O::PushNumber, 1), op(O::Ret)}}, {}}, "lit = 1;\nreturn lit;\n"},
      {"named_function_with_parameters",
       {"f", {{op(O::PushArray), var("b"), var("a"), op(O::EndParams), op(O::FunctionStart), var("a"), op(O::Ret)}},
        {}},
       "function f(a, b)\n{\n    return a;\n}"},
      {"later_parameter_list_wins",
       {"f", {{op(O::PushArray), var("a"), op(O::EndParams), op(O::PushArray), var("c"), op(O::EndParams)}}, {}},
       "function f(c)\n{\n}"},
      {"no_parameter_list", {"g", {{var("x"), op(O::Ret)}}, {}}, "function g()\n{\n    return x;\n}"},
      // Entry plus an unreached, empty ModuleEnd block.
      {"empty_file", {std::nullopt, {{}, {}}, {}, true}, ""},
      {"code_then_unreached_module_end", {std::nullopt, {{var("x"), op(O::Ret)}, {}}, {}, true}, "return x;\n"},
      // Both edges of a jump to the next instruction give one region edge;
      // the region is Linear and the condition is dropped.
      {"jump_to_next_instruction",
       {std::nullopt, {{var("x"), jump(O::Jeq)}, {var("y"), op(O::Ret)}}, {{0, 1}, {0, 1}}},
       "return y;\n"},
      {"if", kIf,
       "// RegionId(0)\n// RegionId(1)\nif (x) \n{\n    lit = 1;\n    y = lit;\n}\nlit = 0;\nreturn lit;\n"},
      {"if_else",
       {std::nullopt,
        {{var("x"), jump(O::Jne)},
         {var("y"), num(O::PushNumber, 1), op(O::Assign), jump(O::Jmp)},
         {var("y"), num(O::PushNumber, 2), op(O::Assign)},
         kReturnZero},
        {{0, 2}, {0, 1}, {1, 3}, {2, 3}}},
       "// RegionId(0)\n// RegionId(1)\nif (x) \n{\n    lit = 1;\n    y = lit;\n}\n// RegionId(2)\nelse\n{\n"
       "    lit = 2;\n    y = lit;\n}\nlit = 0;\nreturn lit;\n"},
      {"while",
       {std::nullopt,
        {{var("i"), num(O::PushNumber, 0), op(O::Assign)},
         {var("i"), num(O::PushNumber, 10), op(O::LessThan), jump(O::Jne)},
         {op(O::IncreaseLoopCounter), var("i"), op(O::Inc), op(O::Pop), jump(O::Jmp)},
         kReturnZero},
        {{0, 1}, {1, 3}, {1, 2}, {2, 1}}},
       "lit = 0;\ni = lit;\nlit = 10;\nwhile (i < lit) \n{\n    i++;\n}\nlit = 0;\nreturn lit;\n"},
      {"with",
       {std::nullopt,
        {{op(O::Player), op(O::ConvertToObject), jump(O::With)},
         {var("x"), num(O::PushNumber, 1), op(O::Assign), op(O::WithEnd)},
         kReturnZero},
        {{0, 2}, {0, 1}, {1, 2}}},
       "// RegionId(0)\n// RegionId(1)\nwith (player) \n{\n    lit = 1;\n    x = lit;\n}\nlit = 0;\nreturn lit;\n"},
      // The loop head starts with an empty stack, so the variable and the
      // collection it tests are phis of that block.
      {"for_each",
       {std::nullopt,
        {{var("v"), var("arr"), op(O::ConvertToObject), num(O::PushNumber, 0)},
         {jump(O::ForEach)},
         {op(O::IncreaseLoopCounter), op(O::PushArray), var("v"), var("echo"), op(O::Call), op(O::Pop), op(O::Inc),
          jump(O::Jmp)},
         {op(O::Pop), num(O::PushNumber, 0), op(O::Ret)}},
        {{0, 1}, {1, 3}, {1, 2}, {2, 1}}},
       "lit = 0;\nfor (" + phi(0) + " : " + phi(1) + ") \n{\n    fn_call = echo(v);\n    " + phi(0) +
           "++;\n}\nlit = 0;\nreturn lit;\n"},
      // Two ways into a loop: no structured form, so a goto remains.
      {"goto",
       {std::nullopt,
        {{var("x"), jump(O::Jne)},
         {var("a"), op(O::Pop), var("y"), jump(O::Jne)},
         {var("b"), op(O::Pop), jump(O::Jmp)},
         kReturnZero},
        {{0, 2}, {0, 1}, {1, 3}, {1, 2}, {2, 1}}},
       "// RegionId(0)\n// RegionId(2)\nif (!x) \n{\n}\n// RegionId(3)\nif (!y) \n{\n    lit = 0;\n    return lit;\n}\n"
       "goto RegionId(2);\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(c.listing), c.expected);
  }
}

TEST(DecompilerDriver, BraceLayoutReachesThePrinter) {
  // The blank after the condition is printed in both layouts, so a brace on the same line follows
  // two blanks.
  EXPECT_EQ(text(kIf, /*kandr=*/true),
            "// RegionId(0)\n// RegionId(1)\nif (x)  {\n    lit = 1;\n    y = lit;\n}\nlit = 0;\nreturn lit;\n");
}

TEST(DecompilerDriver, HandlerErrorStopsTheFunction) {
  // The unsupported opcode sits inside the if body, yet the call returns just the error and no
  // text for the other blocks. In complete mode SetArray uses up a and n and leaves no value, so
  // the Pop after it works on an empty stack and prints nothing.
  const Listing listing = {std::nullopt,
                           {{var("x"), jump(O::Jne)},
                            {var("a"), var("n"), op(O::SetArray), op(O::Pop)},
                            kReturnZero},
                           {{0, 2}, {0, 1}, {1, 2}}};
  auto failed = decompile(listing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Unimplemented Opcode: SetArray");

  // The complete mode decodes it.
  EXPECT_EQ(text(listing, false, {.complete = true}),
            "// RegionId(0)\n// RegionId(1)\nif (x) \n{\n    builtin_fn_call = setarray(a, n);\n}\nlit = 0;\n"
            "return lit;\n");
}

TEST(DecompilerDriver, EndlessLoopNeedsCompleteMode) {
  // Block 1 has a single edge, back to itself, so no condition ends the loop and nothing follows
  // it. The x that block 0 reads and pops leaves no trace in the output.
  const Listing listing = {std::nullopt,
                           {{var("x"), op(O::Pop)}, {op(O::PushArray), var("tick"), op(O::Call), op(O::Pop), jump(O::Jmp)}},
                           {{0, 1}, {1, 1}}};
  auto failed = decompile(listing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, FunctionDecompilerError::Kind::StructureAnalysisError);
  EXPECT_EQ(text(listing, false, {.complete = true}), "while (true) \n{\n    fn_call = tick();\n}\n");
}

TEST(DecompilerDriver, ResourceLimitsEndTheCall) {
  std::vector<Instruction> doubling = {var("x")};
  // Each round adds the value to its own copy and so doubles it: 40 rounds would give 2^40 reads
  // of x, over a trillion, from about 80 instructions. The copy limit has to step in long before
  // that, after roughly 20 rounds.
  for (int i = 0; i < 40; ++i) {
    doubling.push_back(op(O::Copy));
    doubling.push_back(op(O::Add));
  }
  doubling.push_back(op(O::Ret));
  auto failed = decompile({std::nullopt, {doubling}, {}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "An error occurred while decompiling the function: copies of values exceed the limit of 2000000 AST nodes");

  std::vector<Instruction> deep = {var("x")};
  // There is no Copy here, so the copy limit plays no part. Each round puts the sum so far one
  // level deeper, as in ((x + y) + y) + y, and kNestingLimit rounds are enough to pass the nesting
  // limit.
  for (uint32_t i = 0; i < kNestingLimit; ++i) {
    deep.push_back(var("y"));
    deep.push_back(op(O::Add));
  }
  deep.push_back(op(O::Ret));
  failed = decompile({std::nullopt, {deep}, {}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "An error occurred while decompiling the function: expressions nest deeper "
                                        "than the limit of 2048 levels");
}

// `depth` ifs each inside the previous one's body, all ending at one block.
Listing nested_ifs(size_t depth) {
  Listing listing{std::nullopt, {}, {}};
  // Index of the shared last block: the ifs take 0 to depth - 1, the innermost body takes depth,
  // the return comes after it. Depth 2 gives the edges 0-3, 0-1, 1-3, 1-2 and 2-3.
  const size_t end = depth + 1;
  for (size_t i = 0; i < depth; ++i) {
    listing.blocks.push_back({var("c"), jump(O::Jne)});
    // Names a block that is not in the list yet, which works because edges are plain indexes that
    // build() resolves once the listing is complete.
    listing.edges.emplace_back(i, end);
    listing.edges.emplace_back(i, i + 1);
  }
  listing.blocks.push_back({var("x"), var("y"), op(O::Assign)});
  listing.edges.emplace_back(depth, end);
  listing.blocks.push_back(kReturnZero);
  return listing;
}

TEST(DecompilerDriver, NestingMetWhileStructuringNamesTheLimit) {
  auto deep = decompile(nested_ifs(kNestingLimit + 100));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, FunctionDecompilerError::Kind::Other);
  EXPECT_EQ(deep.error().to_string(), "An error occurred while decompiling the function: the decompiled code nests "
                                      "deeper than the limit of 2048 levels");
  // Well inside the limit the same shape prints in full.
  const auto shallow = decompile(nested_ifs(100));
  // What follows << is evaluated on failure alone, so error() is not called on a result that holds
  // text.
  ASSERT_TRUE(shallow) << shallow.error().to_string();
  // 100 ifs at four blanks each put the innermost statement behind 400 blanks.
  EXPECT_NE(shallow->find(std::string(100 * 4, ' ') + "x = y;"), std::string::npos);
}

TEST(DecompilerDriver, SharedBudgetSpansDecompilers) {
  // x; (Copy; Add) x 8: a few hundred nodes of copies and of text.
  std::vector<Instruction> doubling = {var("x")};
  for (int i = 0; i < 8; ++i) {
    doubling.push_back(op(O::Copy));
    doubling.push_back(op(O::Add));
  }
  doubling.push_back(op(O::Ret));
  const Listing listing{std::nullopt, {doubling}, {}};
  const std::string alone = text(listing);
  // text() turns a failure into a string, so without this check an error message could become the
  // baseline for the comparisons below.
  ASSERT_EQ(alone.find("error"), std::string::npos) << alone;

  // A run under the default limits measures what this function costs; the budget's counters are
  // read back afterwards and the tight limits below are derived from them.
  CallBudget probe;
  ASSERT_EQ(text(listing, false, {.budget = &probe}), alone);
  const uint64_t copies = probe.copies;
  // Besides showing that copies are counted, this keeps the unsigned 2 * copies - 1 from wrapping
  // around.
  ASSERT_GT(copies, 0u);
  EXPECT_EQ(probe.output, alone.size());

  struct Case {
    const char* name;
    CallBudget budget;
    std::string second;  // outcome of the second function under the same budget
  };
  const std::string prefix = "error: An error occurred while decompiling the function: ";
  // The limits are inclusive: exactly twice the cost lets both runs through, while one node or one
  // byte less passes the first run and stops the second. The message names the limit, not the
  // amount spent.
  const std::vector<Case> cases = {
      {"both fit", {.copy_limit = 2 * copies, .output_limit = 2 * alone.size()}, alone},
      {"copies run out", {.copy_limit = 2 * copies - 1, .output_limit = 2 * alone.size()},
       prefix + "copies of values exceed the limit of " + std::to_string(2 * copies - 1) + " AST nodes"},
      {"text runs out", {.copy_limit = 2 * copies, .output_limit = 2 * alone.size() - 1},
       prefix + "the decompiled text exceeds the limit of " + std::to_string(2 * alone.size() - 1) + " bytes"},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(listing, false, {.budget = &c.budget}), alone);
    EXPECT_EQ(text(listing, false, {.budget = &c.budget}), c.second);
  }
}

TEST(DecompilerDriver, SnapshotsOnlyWhenEnabled) {
  const Function f = build(kIf);
  EmitterConfig config;
  FunctionDecompiler quiet(f);
  ASSERT_TRUE(quiet.decompile(config));
  EXPECT_TRUE(quiet.snapshots().empty());
  FunctionDecompiler recording(f, DecompilerOptions{.snapshots = true});
  ASSERT_TRUE(recording.decompile(config));
  ASSERT_FALSE(recording.snapshots().empty());
  // The keyword digraph opens a directed graph in Graphviz DOT, so this checks that a graph was
  // recorded without pinning its layout.
  EXPECT_NE(recording.snapshots().front().dot.find("digraph"), std::string::npos);
}

}  // namespace
}  // namespace zorvan::testing
