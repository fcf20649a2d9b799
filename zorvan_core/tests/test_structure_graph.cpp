// The region graph: lookups, edge order, mutations, dominance, post-order
// and the error texts.
#include <gtest/gtest.h>

#include "test_structure_helpers.h"

namespace zorvan {
namespace {

using namespace testing_structure;

TEST(StructureGraph, ErrorTexts) {
  AstNodeError inner = AstNodeError::invalid_operand();
  const std::pair<StructureAnalysisError, std::string> cases[] = {
      {StructureAnalysisError::region_not_found(R(7)), "Region not found: RegionId { index: 7 }"},
      {StructureAnalysisError::max_iterations_reached(10000), "Maximum number of iterations reached: 10000"},
      {StructureAnalysisError::expected_condition_not_found(), "Expected condition not found"},
      {StructureAnalysisError::ast_node_error(inner), "An AST node error occurred"},
      {StructureAnalysisError::other("Edge not found"), "A structure analysis error occurred: Edge not found"},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(error.to_string(), expected);
  EXPECT_EQ(StructureAnalysisError::ast_node_error(inner).source->kind, AstNodeError::Kind::InvalidOperand);
}

TEST(StructureGraph, EdgesKeepOneLabelAndNewestFirstOrder) {
  StructureAnalysis sa;
  build(sa, {L, L, L, L}, {{0, 1, B}, {0, 2, F}, {0, 1, F}, {0, 3, B}, {1, 1, F}});
  // The second edge 0->1 was ignored; its first label stays.
  EXPECT_EQ(successor_list(sa, 0), "3:B 2:F 1:B");
  // A self-edge is a successor and a predecessor of its own.
  EXPECT_EQ(successor_list(sa, 1), "1:F");
  EXPECT_EQ(sa.graph().predecessors(R(1)).value().size(), 2u);
  EXPECT_FALSE(sa.graph().has_single_predecessor(R(1)).value());
  EXPECT_TRUE(sa.graph().has_single_predecessor(R(2)).value());

  // Removing an edge keeps the order of the rest; a missing one changes nothing.
  ASSERT_TRUE(sa.graph().remove_edge(R(0), R(2)).has_value());
  EXPECT_EQ(successor_list(sa, 0), "3:B 1:B");
  EXPECT_EQ(error_text(sa.graph().remove_edge(R(0), R(2))), "A structure analysis error occurred: Edge not found");
  EXPECT_EQ(successor_list(sa, 0), "3:B 1:B");
  EXPECT_EQ(error_text(sa.graph().connect_regions(R(0), R(9), B)), "Region not found: RegionId { index: 9 }");
  EXPECT_EQ(error_text(sa.graph().remove_edge(R(8), R(9))), "Region not found: RegionId { index: 8 }");
}

TEST(StructureGraph, LookupsByPositionAndByMembership) {
  StructureAnalysis sa;
  build(sa, {L, C, L, T}, {{0, 1, F}, {1, 2, F}, {1, 3, B}, {2, 3, F}});
  ASSERT_TRUE(sa.graph().remove_region(R(3)).has_value());

  // By position: a removed region is still found, as Inactive, with its contents.
  EXPECT_EQ(sa.graph().region_type(R(3)).value(), RegionType::Inactive);
  EXPECT_EQ(text(sa.graph().statements(R(3)).value()), "s3 = 3;\n");
  EXPECT_EQ(error_text(sa.graph().region_type(R(4))), "Region not found: RegionId { index: 4 }");
  EXPECT_EQ(error_text(sa.graph().jump_expr(R(0))), "Expected condition not found");
  EXPECT_EQ(expr_text(sa.graph().jump_expr(R(1)).value()), "c1");
  EXPECT_EQ(sa.graph().branch_opcode(R(1)).value(), Opcode::Jne);
  // By membership: it is gone, together with its edges.
  EXPECT_EQ(successor_list(sa, 3), "error: Region not found: RegionId { index: 3 }");
  EXPECT_EQ(successor_list(sa, 1), "2:F");
  EXPECT_EQ(error_text(sa.graph().remove_region(R(3))), "Region not found: RegionId { index: 3 }");

  EXPECT_EQ(sa.graph().linear_successor(R(0)), R(1));
  EXPECT_EQ(sa.graph().linear_successor(R(1)), std::nullopt);  // ControlFlow
  EXPECT_EQ(sa.graph().linear_successor(R(2)), std::nullopt);  // its only edge went with region 3
}

TEST(StructureGraph, StrictDominance) {
  // 0 -> 1 -> 2, 0 -> 3 -> 2, 2 -> 4; 5 unreachable with an edge into 4.
  StructureAnalysis sa;
  build(sa, {L, L, L, L, T, L}, {{0, 1, F}, {1, 2, F}, {0, 3, B}, {3, 2, F}, {2, 4, F}, {5, 4, F}});
  struct Case {
    uint64_t candidate, region;
    bool expected;
  };
  const Case cases[] = {
      {0, 2, true},  {0, 4, true},  {2, 4, true},  {1, 2, false}, {3, 2, false}, {1, 1, false},
      {4, 0, false}, {0, 0, false}, {2, 1, false}, {0, 5, false}, {5, 4, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sa.graph().strictly_dominates(R(c.candidate), R(c.region)).value(), c.expected)
        << c.candidate << " sdom " << c.region;
  }
  EXPECT_EQ(error_text(sa.graph().strictly_dominates(R(0), R(9))), "Region not found: RegionId { index: 9 }");
  EXPECT_EQ(error_text(sa.graph().strictly_dominates(R(9), R(2))), "Region not found: RegionId { index: 9 }");

  // A change of the graph is seen by the next question: with 3 -> 2 gone,
  // 1 dominates 2.
  ASSERT_TRUE(sa.graph().remove_edge(R(3), R(2)).has_value());
  EXPECT_TRUE(sa.graph().strictly_dominates(R(1), R(2)).value());

  ASSERT_TRUE(sa.graph().remove_region(R(0)).has_value());
  EXPECT_EQ(error_text(sa.graph().find_entry_node()), "Region not found: RegionId { index: 0 }");
  EXPECT_EQ(error_text(sa.graph().strictly_dominates(R(1), R(2))), "Region not found: RegionId { index: 0 }");
}

TEST(StructureGraph, LoopCandidates) {
  // 0 -> 1 (header) -> 2 -> 1; 1 -> 3 -> 3; 0 -> 5 -> 4 and 3 -> 4, so 4 is
  // dominated by 0 only, which is not its predecessor.
  StructureAnalysis sa;
  build(sa, {C, C, L, L, L, L},
        {{0, 1, F}, {1, 2, F}, {2, 1, B}, {1, 3, B}, {3, 3, F}, {0, 5, B}, {5, 4, F}, {3, 4, B}});
  EXPECT_TRUE(sa.graph().is_loop_candidate(R(1)).value());   // 0 dominates it
  EXPECT_TRUE(sa.graph().is_loop_candidate(R(3)).value());   // its own predecessor
  EXPECT_TRUE(sa.graph().is_loop_candidate(R(5)).value());   // 0 dominates it
  EXPECT_FALSE(sa.graph().is_loop_candidate(R(4)).value());  // neither 5 nor 3 dominates it
  EXPECT_FALSE(sa.graph().is_loop_candidate(R(0)).value());  // nothing dominates the entry
}

TEST(StructureGraph, PostOrderTakesOldestEdgeFirst) {
  StructureAnalysis sa;
  // Edges out of 0 added 1, 2, 3; out of 1: 4 then 2.
  build(sa, {L, L, L, L, T, T}, {{0, 1, F}, {0, 2, B}, {0, 3, B}, {1, 4, F}, {1, 2, B}, {2, 0, B}, {3, 3, F}});
  const std::vector<RegionId> ids = sa.graph().depth_first_post_order().value();
  std::vector<uint64_t> order;
  for (RegionId id : ids) order.push_back(id.index);
  EXPECT_EQ(order, (std::vector<uint64_t>{4, 2, 1, 3, 0}));  // region 5 is unreachable
}

TEST(StructureGraph, DeepChainsNeedNoRecursion) {
  // Post-order and dominators over a chain far deeper than any call stack.
  constexpr uint64_t kRegions = 200000;
  StructureAnalysis sa;
  for (uint64_t i = 0; i < kRegions; ++i) sa.graph().add_region(i + 1 == kRegions ? T : L);
  for (uint64_t i = 0; i + 1 < kRegions; ++i) ASSERT_TRUE(sa.graph().connect_regions(R(i), R(i + 1), F).has_value());
  EXPECT_EQ(sa.graph().depth_first_post_order().value().front(), R(kRegions - 1));
  EXPECT_TRUE(sa.graph().strictly_dominates(R(1), R(kRegions - 1)).value());
  EXPECT_FALSE(sa.graph().strictly_dominates(R(kRegions - 1), R(1)).value());
}

}  // namespace
}  // namespace zorvan
