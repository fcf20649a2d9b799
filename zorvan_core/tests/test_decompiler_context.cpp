// The simulation context: phis for missing values, array frames, pop_array,
// Swap, SSA versions and error texts.
#include <gtest/gtest.h>

#include "test_decompiler_support.h"

namespace zorvan::testing {
namespace {

using O = Opcode;
using Strings = std::vector<std::string>;

// One row: a program run on a fresh block, the statements it must emit and the stack it must
// leave, bottom entry first. In the printed stack [..] is a frame still open and {..} a finished
// array, so an array closed inside an outer frame reads "[{}]".
struct StackCase {
  const char* name;
  std::vector<Instruction> program;
  Strings statements;
  Strings stack;
};

TEST(DecompilerContext, StackShapes) {
  // The number after # is a version drawn from one counter that starts at 0 for each row: in
  // pop_array_without_frame x takes 0, y takes 1 and the call result takes 2. Phis count
  // separately. In pop_on_empty_uses_phi_0 the Pop already spends phi 0 on a value it discards, so
  // LogicalNot gets phi 1.
  const std::vector<StackCase> cases = {
      // Underflow makes phis numbered per block: rhs is popped first.
      {"add_on_empty_stack", {op(O::Add)}, {}, {phi(1) + " + " + phi(0)}},
      {"pop_on_empty_uses_phi_0", {op(O::Pop), op(O::LogicalNot)}, {}, {"!" + phi(1)}},
      // An empty frame yields a phi and stays on the stack.
      {"empty_frame_pop", {op(O::PushArray), op(O::LogicalNot)}, {}, {"[!" + phi(0) + "]"}},
      {"end_array_reverses_push_order",
       {op(O::PushArray), var("a"), var("b"), op(O::EndArray)}, {}, {"{b#1, a#0}"}},
      {"nested_frames", {op(O::PushArray), op(O::PushArray), op(O::EndArray)}, {}, {"[{}]"}},
      {"nested_arrays_closed",
       {op(O::PushArray), op(O::PushArray), op(O::EndArray), op(O::EndArray)}, {}, {"{{}}"}},
      // Without a frame, pop_array takes the whole stack plus a phi for the rest.
      {"pop_array_without_frame",
       {var("x"), var("y"), op(O::Call)},
       {"fn_call#2 = phi_fn_call({y#1, x#0, ..." + phi(0) + "});"},
       {"fn_call#2"}},
      {"pop_array_on_empty_stack",
       {op(O::Call)}, {"fn_call#0 = phi_fn_call({, ..." + phi(0) + "});"}, {"fn_call#0"}},
      // Swap trades whole entries; a missing one becomes a phi (A's first).
      {"swap_two", {var("a"), var("b"), op(O::Swap)}, {}, {"b#1", "a#0"}},
      {"swap_one", {var("x"), op(O::Swap)}, {}, {"x#0", phi(0)}},
      {"swap_empty", {op(O::Swap)}, {}, {phi(0), phi(1)}},
      {"swap_moves_value_into_frame", {var("b"), op(O::PushArray), var("a"), op(O::Swap)}, {}, {"[a#1, b#0]"}},
      {"swap_merges_frames",
       {op(O::PushArray), var("b"), op(O::PushArray), var("a"), op(O::Swap)}, {}, {"[a#1, b#0]"}},
      {"swap_frame_alone_takes_a_phi", {op(O::PushArray), op(O::Swap)}, {}, {"[" + phi(0) + "]"}},
      // PushArray opens a frame even on top of another.
      {"push_array_nests", {op(O::PushArray), var("a"), op(O::PushArray)}, {}, {"[a#0]", "[]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run(c.program);
    // The rows have no error column: each program here has to run to its end, which the outcome
    // reports as an empty string.
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.statements, c.statements);
    EXPECT_EQ(r.stack, c.stack);
  }
}

TEST(DecompilerContext, PhiIndexesRestartPerBlockAndStacksDoNotCarryOver) {
  const BasicBlockId second{1, BasicBlockType::Normal, 5};
  FunctionDecompilerContext context(kBlock);
  context.start_block(kBlock);
  // Leaves x#0 on the stack, so the empty-stack check after the switch to the second block has
  // something to lose.
  ASSERT_TRUE(context.process_instruction(var("x")));
  // The two phis drawn here move this block's counter to 2, the number expected when the test
  // comes back to the block.
  EXPECT_EQ(print(context.new_phi()), phi(0));
  EXPECT_EQ(print(context.new_phi()), phi(1));

  context.start_block(second);
  EXPECT_EQ(print_stack(context), Strings{});
  // Popping an empty stack succeeds and hands back a new phi. It is phi 0 because the second block
  // counts from its own start, not from the 2 reached in the first.
  auto popped = context.pop_expression();
  ASSERT_TRUE(popped);
  EXPECT_EQ(print(*popped), phi(0));
  // Back to the first block: its counter kept going, its stack is fresh.
  context.start_block(kBlock);
  EXPECT_EQ(print_stack(context), Strings{});
  // Phis 0 and 1 went out on the first visit. Starting again at 0 would give a new missing value
  // the same name as an earlier one of this block.
  EXPECT_EQ(print(context.new_phi()), phi(2));
}

TEST(DecompilerContext, SsaVersionsShareOneCounter) {
  SsaContext ssa;
  // Versions are unique across names, not per name: lit takes 0, fn_call 1, x 2 and then 3. The
  // versions of a single name can therefore have gaps.
  EXPECT_EQ(ssa.new_version("lit"), 0u);
  EXPECT_EQ(ssa.new_version("fn_call"), 1u);
  EXPECT_EQ(ssa.current_version("x"), 2u);  // first sight allocates
  EXPECT_EQ(ssa.current_version("x"), 2u);  // later reads reuse it
  EXPECT_EQ(ssa.new_version("x"), 3u);
  EXPECT_EQ(ssa.current_version("x"), 3u);
  EXPECT_EQ(ssa.current_version("lit"), 0u);
}

TEST(DecompilerContext, NonExpressionNodesAreRejectedWhereValuesAreNeeded) {
  // A goto is a statement and has no value to offer. The blocks below bring it to the stack by
  // different routes and pin where it is refused.
  auto statement = [] { return make_goto(RegionId{1}); };
  const std::string expected = "Unexpected AstNode sub-type on stack. Expected Expression.";

  {  // into an open frame: refused, stack unchanged
    FunctionDecompilerContext context(kBlock);
    context.start_block(kBlock);
    ASSERT_TRUE(context.process_instruction(op(O::PushArray)));
    auto pushed = context.push_one_node(statement());
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().to_string(), expected);
    EXPECT_EQ(print_stack(context), Strings{"[]"});
  }
  {  // pop_expression drops the node it rejects
    FunctionDecompilerContext context(kBlock);
    context.start_block(kBlock);
    // With no frame open the push itself succeeds; the node's type matters later, when a value is
    // asked for.
    ASSERT_TRUE(context.push_one_node(statement()));
    auto popped = context.pop_expression();
    ASSERT_FALSE(popped);
    EXPECT_EQ(popped.error().to_string(), expected);
    EXPECT_EQ(print_stack(context), Strings{});
  }
  {  // pop_array meets it among the collected values
    FunctionDecompilerContext context(kBlock);
    context.start_block(kBlock);
    // No frame is open, so pop_array collects the whole stack: x on top is accepted, then the goto
    // beneath it makes the call fail.
    ASSERT_TRUE(context.push_one_node(statement()));
    ASSERT_TRUE(context.process_instruction(var("x")));
    auto list = context.pop_array();
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().to_string(), expected);
  }
  {  // Swap with a frame on top and a statement below
    FunctionDecompilerContext context(kBlock);
    context.start_block(kBlock);
    ASSERT_TRUE(context.push_one_node(statement()));
    ASSERT_TRUE(context.process_instruction(op(O::PushArray)));
    // Swap has to bring the goto into the open frame, which takes expressions alone, so the
    // frame's refusal becomes the error of the whole instruction.
    auto swapped = context.process_instruction(op(O::Swap));
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().to_string(), expected);
  }
  {  // a plain pop accepts any node
    FunctionDecompilerContext context(kBlock);
    context.start_block(kBlock);
    ASSERT_TRUE(context.push_one_node(statement()));
    // Pop throws the entry away without using it as a value, so it does not need an Expression.
    EXPECT_TRUE(context.process_instruction(op(O::Pop)));
    EXPECT_EQ(print_stack(context), Strings{});
  }
}

TEST(DecompilerContext, AFailedInstructionLeavesTheStackAsItWas) {
  FunctionDecompilerContext context(kBlock);
  context.start_block(kBlock);
  ASSERT_TRUE(context.process_instruction(var("x")));
  // Nothing has stored register 5, so the lookup fails, and x#0 must still be there afterwards.
  auto failed = context.process_instruction(num(O::GetRegister, 5));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Register not found: 5");
  EXPECT_EQ(print_stack(context), Strings{"x#0"});
}

TEST(DecompilerContext, EveryErrorText) {
  using E = FunctionDecompilerError;
  FunctionError missing{FunctionError::Kind::BasicBlockNotFoundById, BasicBlockId{2, BasicBlockType::Normal, 16}, 0};
  StructureAnalysisError iterations;
  iterations.kind = StructureAnalysisError::Kind::MaxIterationsReached;
  iterations.max_iterations = 10000;

  // The rows for FunctionError and StructureAnalysisError build their text with to_string(), so
  // they pin the prefix and leave the inner wording to its own type. The register row uses the
  // largest 64-bit value, 2^64 - 1, to show that the number is printed unsigned and in full.
  const std::vector<std::pair<E, std::string>> cases = {
      {E::from_function_error(missing),
       "Encountered FunctionError while decompiling: " + missing.to_string()},
      {E::register_not_found(18446744073709551615ull), "Register not found: 18446744073709551615"},
      {E::from_operand_error(OperandError::invalid_conversion("Number", "String")),
       "Encountered an error while processing the operand: Attempted to convert Number operand to a String"},
      {E::from_ast_error(AstNodeError::invalid_operand()),
       "Encountered AstNodeError while decompiling: Invalid operand type"},
      {E::from_ast_error(AstNodeError::nesting_too_deep()),
       "An error occurred while decompiling the function: expressions nest deeper than the limit of 2048 levels"},
      {E::instruction_must_have_operand(O::PushNumber),
       "The instruction associated with opcode PushNumber must have an operand."},
      {E::unexpected_node_type("StandaloneNode"), "Unexpected AstNode sub-type on stack. Expected StandaloneNode."},
      {E::unimplemented_opcode(O::SetArray), "Unimplemented Opcode: SetArray"},
      {E::from_structure_error(iterations),
       "A structure analysis error occurred while decompiling the function: " + iterations.to_string()},
      {E::other("boom"), "An error occurred while decompiling the function: boom"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

}  // namespace
}  // namespace zorvan::testing
