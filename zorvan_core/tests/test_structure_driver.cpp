// The driver: visiting order, the two phases and their tie-breaks, when the
// analysis is finished, and whole functions structured end to end.
#include <gtest/gtest.h>

#include <random>

#include "test_structure_helpers.h"

namespace zorvan {
namespace {

using namespace testing_structure;

// The region drawn highlighted in a snapshot ("RegionId(k)"), or "".
std::string highlighted(const std::string& document) {
  const size_t at = document.find("penwidth=2");
  if (at == std::string::npos) return "";
  const size_t id = document.find("RegionId(", at);
  return document.substr(id, document.find(')', id) + 1 - id);
}

TEST(StructureDriver, SingleRegionNeedsNoPass) {
  StructureAnalysis sa(StructureOptions{.snapshots = true});
  build(sa, {T}, {});
  ASSERT_TRUE(sa.analyze().has_value());
  EXPECT_EQ(sa.passes_run(), 0u);
  EXPECT_EQ(text(sa, 0), "s0 = 0;\n");
  ASSERT_EQ(sa.snapshots().size(), 1u);
  EXPECT_EQ(highlighted(sa.snapshots()[0].dot), "");
  EXPECT_EQ(sa.snapshots()[0].label, "start");
}

TEST(StructureDriver, ChainIsVisitedDeepestFirst) {
  StructureAnalysis sa(StructureOptions{.snapshots = true});
  build(sa, {L, L, T}, {{0, 1, F}, {1, 2, F}});
  ASSERT_TRUE(sa.analyze().has_value());
  EXPECT_EQ(sa.passes_run(), 1u);
  EXPECT_EQ(text(sa, 0), "s0 = 0;\ns1 = 1;\ns2 = 2;\n");
  EXPECT_EQ(sa.graph().active_region_count(), 1u);
  // Initial snapshot, then commit and success at 1, then at 0 (2 offered nothing).
  std::vector<std::string> order, labels;
  for (const Snapshot& snapshot : sa.snapshots()) {
    order.push_back(highlighted(snapshot.dot));
    labels.push_back(snapshot.label);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"", "RegionId(1)", "RegionId(1)", "RegionId(0)", "RegionId(0)"}));
  // Each picture names the rule that fired and the region it worked on.
  EXPECT_EQ(labels, (std::vector<std::string>{"start", "linear merge at RegionId(1)",
                                              "linear merge at RegionId(1): reduced", "linear merge at RegionId(0)",
                                              "linear merge at RegionId(0): reduced"}));
  const std::vector<std::pair<Rule, RegionId>> fired = {{Rule::LinearMerge, R(1)}, {Rule::LinearMerge, R(0)}};
  EXPECT_EQ(sa.fired(), fired);
}

TEST(StructureDriver, SnapshotsOffRecordNothing) {
  StructureAnalysis sa;
  build(sa, {L, L, T}, {{0, 1, F}, {1, 2, F}});
  ASSERT_TRUE(sa.analyze().has_value());
  EXPECT_TRUE(sa.snapshots().empty());
}

TEST(StructureDriver, PassThatChangesNothingFailsAtOnce) {
  // Region 2 cannot be reached, so the graph never shrinks to one region.
  StructureAnalysis sa;
  build(sa, {L, T, T}, {{0, 1, F}});
  auto result = sa.analyze();
  EXPECT_EQ(error_text(result), "Maximum number of iterations reached: 10000");
  EXPECT_EQ(sa.passes_run(), 2u);  // the merge, then one pass with no change
}

TEST(StructureDriver, PassLimit) {
  // Two loops that enter each other need a goto cut in the second pass; a
  // limit of 1 allows two passes and stops the third.
  StructureAnalysis sa(StructureOptions{.max_iterations = 1});
  build(sa, {C, L, L, L, L}, {{0, 1, F}, {0, 2, B}, {1, 3, F}, {2, 4, F}, {3, 2, F}, {4, 1, F}});
  EXPECT_EQ(error_text(sa.analyze()), "Maximum number of iterations reached: 1");
  EXPECT_EQ(sa.passes_run(), 2u);
}

// Whole graphs folded by the driver: the passes it takes and the body.
TEST(StructureDriver, FoldsWholeGraphs) {
  struct Case {
    const char* name;
    std::vector<RegionType> types;
    std::vector<Edge> edges;
    uint64_t passes;
    std::string body;
  };
  const Case cases[] = {
      // 0: if c0 -> 1 (which jumps back to 0) else -> 2 (ends). Post-order 1,
      // 2, 0: the second phase cuts 1 before it reaches 0's tail reduction. 1
      // is never merged with 0, which leads only to it: the entry region
      // stays. (The entry is no loop candidate, so a loop headed by it comes
      // out as a goto.)
      {"a goto at an earlier region beats a later tail", {C, L, T}, {{0, 1, F}, {1, 0, B}, {0, 2, B}}, 2,
       "s0 = 0;\n// RegionId(1)\nif (c0)  {\n    s1 = 1;\n    goto RegionId(0);\n}\n"
       "// RegionId(2)\nelse {\n    s2 = 2;\n}\n"},
      // 1 loops on itself; folding it into a do-while removes only an edge,
      // so the same pass goes on to the goto cut.
      {"the second phase follows a fold that removed no region", {C, C, T},
       {{0, 1, F}, {1, 1, B}, {1, 0, F}, {0, 2, B}}, 2,
       "s0 = 0;\n// RegionId(1)\nif (c0)  {\n    do  {\n        s1 = 1;\n    } while (!c1);\n"
       "    goto RegionId(0);\n}\n// RegionId(2)\nelse {\n    s2 = 2;\n}\n"},
      // s0; while (c1) { if (c2) { s3 } s4 } s5, with the header's own
      // statement in front of the loop.
      {"a nested if inside a while", {L, C, C, L, L, T},
       {{0, 1, F}, {1, 2, F}, {1, 5, B}, {2, 3, F}, {2, 4, B}, {3, 4, F}, {4, 1, B}}, 1,
       "s0 = 0;\ns1 = 1;\nwhile (c1)  {\n    s2 = 2;\n    // RegionId(2)\n    // RegionId(3)\n"
       "    if (c2)  {\n        s3 = 3;\n    }\n    s4 = 4;\n}\ns5 = 5;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StructureAnalysis sa;
    build(sa, c.types, c.edges);
    ASSERT_TRUE(sa.analyze().has_value());
    EXPECT_EQ(sa.passes_run(), c.passes);
    EXPECT_EQ(text(sa, 0), c.body);
  }
}

TEST(StructureDriver, LoopBackToTheEntryKeepsTheEntry) {
  // A do-while whose body starts the function: the first block is jumped
  // back to, yet it is not taken in as a loop body; the loop closes on it.
  StructureAnalysis dw;
  build(dw, {L, C, T}, {{0, 1, F}, {1, 0, B}, {1, 2, F}});
  ASSERT_TRUE(dw.analyze().has_value());
  EXPECT_EQ(text(dw, 0), "do  {\n    s0 = 0;\n    s1 = 1;\n} while (!c1);\ns2 = 2;\n");
}

TEST(StructureDriver, LoneRegionThatLoopsIsNotFinished) {
  struct Case {
    const char* name;
    std::vector<RegionType> types;
    std::vector<Edge> edges;
    std::string complete;  // text in complete mode
  };
  const Case cases[] = {
      {"one region", {L}, {{0, 0, B}}, "while (true)  {\n    s0 = 0;\n}\n"},
      {"two regions", {L, L}, {{0, 1, F}, {1, 0, B}}, "while (true)  {\n    s0 = 0;\n    s1 = 1;\n}\n"},
      {"after the function's last block", {L, L, L}, {{0, 1, F}, {1, 2, F}, {2, 1, B}},
       "s0 = 0;\nwhile (true)  {\n    s1 = 1;\n    s2 = 2;\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StructureAnalysis strict;
    build(strict, c.types, c.edges);
    const auto failed = strict.analyze();
    EXPECT_EQ(error_text(failed), "A structure analysis error occurred: Infinite loop not implemented yet");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().rule, Rule::Loop);  // the failure names its rule

    StructureAnalysis complete(StructureOptions{.endless_loops = true});
    build(complete, c.types, c.edges);
    ASSERT_TRUE(complete.analyze().has_value());
    EXPECT_EQ(text(complete, 0), c.complete);
  }
}

TEST(StructureDriver, ErrorsOfReductionsEndTheAnalysis) {
  StructureAnalysis sa;
  build(sa, {C, L, T}, {{0, 1, F}, {1, 2, F}, {0, 2, B}});
  sa.graph().region(R(0)).branch_opcode = Opcode::ForEach;
  auto result = sa.analyze();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, StructureAnalysisError::Kind::AstNodeError);

  StructureAnalysis gone;
  build(gone, {L, L, T}, {{0, 1, F}, {1, 2, F}});
  ASSERT_TRUE(gone.graph().remove_region(R(0)).has_value());
  EXPECT_EQ(error_text(gone.analyze()), "Region not found: RegionId { index: 0 }");
}

// Counts `sk = k;` statements per k anywhere in the tree.
void count_markers(const std::vector<AstNode>& statements, std::vector<int>& counts) {
  for (const AstNode& node : statements) {
    if (const auto* statement = node.as<Statement>()) {
      if (const auto* assignment = std::get_if<Assignment>(&statement->kind)) {
        const std::string& name = assignment->lhs.as<Identifier>()->name;
        ++counts.at(std::stoul(name.substr(1)));
      }
    } else if (const auto* flow = node.as<ControlFlow>()) {
      count_markers(flow->body.statements, counts);
    }
  }
}

// A random graph shaped like compiled code: mostly forward edges, some back
// edges, regions the entry cannot reach removed.
struct RandomGraph {
  std::vector<RegionType> types;
  std::vector<Edge> edges;
  std::vector<Opcode> opcodes;  // per region, used by ControlFlow ones

  explicit RandomGraph(uint32_t seed) {
    std::mt19937 rng(seed);
    const Opcode choices[] = {Opcode::Jne, Opcode::Jne, Opcode::Jeq, Opcode::ShortCircuitOr, Opcode::ShortCircuitAnd};
    const uint64_t n = 2 + rng() % 40;
    for (uint64_t k = 0; k < n; ++k) {
      const uint32_t roll = rng() % 10;
      auto target = [&] { return rng() % 4 == 0 ? rng() % n : std::min(n - 1, k + 1 + rng() % 3); };
      opcodes.push_back(choices[rng() % std::size(choices)]);
      if (k + 1 == n || roll < 2) {
        types.push_back(T);
      } else if (roll < 6) {
        types.push_back(L);
        edges.push_back({k, target(), F});
      } else {
        types.push_back(C);
        const uint64_t fallthrough = k + 1;
        uint64_t branch = target();
        if (branch == fallthrough) branch = (fallthrough + 1) % n;
        edges.push_back({k, branch, B});
        edges.push_back({k, fallthrough, F});
      }
    }
  }

  // Builds the graph; returns which regions are reachable.
  std::vector<int> build_into(StructureAnalysis& sa) const {
    build(sa, types, edges);
    for (uint64_t k = 0; k < types.size(); ++k) {
      if (types[k] == C) sa.graph().region(R(k)).branch_opcode = opcodes[k];
    }
    const std::vector<RegionId> reachable = sa.graph().depth_first_post_order().value();
    std::vector<int> marks(types.size(), 0);
    for (RegionId id : reachable) marks[id.index] = 1;
    for (uint64_t k = 0; k < types.size(); ++k) {
      if (!marks[k]) {
        EXPECT_TRUE(sa.graph().remove_region(R(k)).has_value());
      }
    }
    return marks;
  }
};

TEST(StructureDriver, RandomGraphsKeepEveryStatementOnce) {
  // The dominance cache is checked against a fresh computation on every
  // question. A finished analysis holds every reachable region's statement
  // exactly once.
  int finished = 0;
  constexpr int kGraphs = 400;
  for (int g = 0; g < kGraphs; ++g) {
    const RandomGraph graph(static_cast<uint32_t>(g));
    for (bool complete : {false, true}) {
      SCOPED_TRACE("graph " + std::to_string(g) + (complete ? " complete" : " strict"));
      StructureAnalysis sa(StructureOptions{.endless_loops = complete});
      sa.graph().set_dominance_cross_check(true);
      const std::vector<int> expected = graph.build_into(sa);
      if (!sa.analyze()) continue;  // irreducible leftovers, or endless loops in strict mode
      ++finished;
      EXPECT_EQ(sa.graph().active_region_count(), 1u);
      std::vector<int> counts(expected.size(), 0);
      count_markers(sa.graph().region(R(0)).statements, counts);
      EXPECT_EQ(counts, expected);
    }
  }
  // Most such graphs structure completely.
  EXPECT_GT(finished, kGraphs);
}

TEST(StructureDriver, ShortcutsChangeNoOutcome) {
  // The driver skips regions that cannot have changed and keeps its
  // post-order while it stays exact; every snapshot, the result and the pass
  // count must be those of the driver without shortcuts.
  for (int g = 0; g < 300; ++g) {
    const RandomGraph graph(static_cast<uint32_t>(1000 + g));
    SCOPED_TRACE("graph " + std::to_string(1000 + g));
    StructureAnalysis fast(StructureOptions{.snapshots = true, .endless_loops = true});
    StructureAnalysis reference(StructureOptions{.snapshots = true, .endless_loops = true});
    reference.set_reference_driver(true);
    graph.build_into(fast);
    graph.build_into(reference);
    const std::string fast_result = error_text(fast.analyze());
    const std::string reference_result = error_text(reference.analyze());
    EXPECT_EQ(fast_result, reference_result);
    EXPECT_EQ(fast.passes_run(), reference.passes_run());
    EXPECT_EQ(text(fast, 0), text(reference, 0));
    ASSERT_EQ(fast.snapshots().size(), reference.snapshots().size());
    for (size_t i = 0; i < fast.snapshots().size(); ++i) {
      ASSERT_EQ(fast.snapshots()[i], reference.snapshots()[i]) << "snapshot " << i;
    }
  }
}

}  // namespace
}  // namespace zorvan
