// Hostile listings end with a clean error naming the limit instead of using
// exponential memory or building trees too deep to walk.
#include <gtest/gtest.h>

#include "decompiler/function_decompiler.h"
#include "test_decompiler_support.h"

namespace zorvan::testing {
namespace {

using O = Opcode;

// A run whose copies are bounded by a fresh budget of `limit`.
Outcome run_limited(const std::vector<Instruction>& program, uint64_t limit) {
  CallBudget budget{.copy_limit = limit};
  return run(program, ContextOptions{.budget = &budget});
}

TEST(DecompilerLimits, DoublingCopiesHitTheBudget) {
  // x; (Copy; Add) x 40 would ask for a tree of 2^40 nodes.
  std::vector<Instruction> program = {var("x")};
  for (int i = 0; i < 40; ++i) {
    program.push_back(op(O::Copy));
    program.push_back(op(O::Add));
  }
  const uint64_t budget = CallBudget::copy_limit_for(program.size());
  const Outcome r = run_limited(program, budget);
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.failure->kind, FunctionDecompilerError::Kind::Other);
  EXPECT_EQ(r.error, "An error occurred while decompiling the function: copies of values exceed the limit of " +
                         std::to_string(budget) + " AST nodes");
}

TEST(DecompilerLimits, BudgetGrowsWithTheFunction) {
  EXPECT_EQ(CallBudget::copy_limit_for(10), 2'000'000u);
  EXPECT_GT(CallBudget::copy_limit_for(5'000'000), 2'000'000u);
}

TEST(DecompilerLimits, EveryCopyingOpcodeIsCounted) {
  // x; (Copy; Add) x 10 builds a value of 2047 nodes and copies 2036 on the
  // way (plus one per pushed name); a budget of 3000 lets that pass and stops
  // any further copy of the value.
  std::vector<Instruction> build = {var("x")};
  for (int i = 0; i < 10; ++i) {
    build.push_back(op(O::Copy));
    build.push_back(op(O::Add));
  }
  ASSERT_EQ(run_limited(build, 3000).error, "");

  struct Case {
    const char* name;
    std::vector<Instruction> tail;
  };
  const std::vector<Case> cases = {
      {"copy", {op(O::Copy)}},
      {"for_each", {var("v"), op(O::ForEach)}},
      {"short_circuit", {op(O::ShortCircuitAnd)}},
      {"register_of_member", {var("m"), op(O::AccessMember), num(O::SetRegister, 0)}},
      {"increment", {op(O::Inc)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Instruction> program = build;
    program.insert(program.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(run_limited(program, 3000).error,
              "An error occurred while decompiling the function: copies of values exceed the limit of 3000 AST nodes");
  }
}

TEST(DecompilerLimits, NestingLimitEndsTheCallCleanly) {
  std::vector<Instruction> program = {var("x")};
  for (uint32_t i = 0; i < kNestingLimit + 10; ++i) {
    program.push_back(var("y"));
    program.push_back(op(O::Add));
  }
  const Outcome r = run(program);
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.failure->kind, FunctionDecompilerError::Kind::Other);
  EXPECT_EQ(r.error, "An error occurred while decompiling the function: expressions nest deeper than the limit of " +
                         std::to_string(kNestingLimit) + " levels");
}

}  // namespace
}  // namespace zorvan::testing
