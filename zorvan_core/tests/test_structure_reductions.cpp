// Each reduction on hand-built region graphs: its cases, the conditions it
// prints, the graph it leaves, and its errors.
#include <gtest/gtest.h>

#include "test_structure_helpers.h"
#include "decompiler/structure_analysis/structure_internal.h"

namespace zorvan {
namespace {

using namespace testing_structure;

// ---- Builders and conditions ------------------------------------------------------

TEST(StructureBuilders, NodeKindByBranchOpcode) {
  struct Case {
    std::optional<Opcode> opcode;
    std::optional<ControlFlowType> if_kind, loop_kind;  // none: InvalidOperand
  };
  // The expected pair is what a header with that opcode becomes when it is reduced to a
  // conditional and to a loop. An absent opcode counts as an ordinary condition, like Jne or Jeq.
  // With fits only the conditional side and ForEach only the loop side, so the other builder must
  // refuse them; Jmp is refused by both.
  const Case cases[] = {
      {std::nullopt, ControlFlowType::If, ControlFlowType::While},
      {Opcode::Jne, ControlFlowType::If, ControlFlowType::While},
      {Opcode::Jeq, ControlFlowType::If, ControlFlowType::While},
      {Opcode::ShortCircuitOr, ControlFlowType::If, ControlFlowType::While},
      {Opcode::ShortCircuitAnd, ControlFlowType::If, ControlFlowType::While},
      {Opcode::With, ControlFlowType::With, std::nullopt},
      {Opcode::ForEach, std::nullopt, ControlFlowType::For},
      {Opcode::Jmp, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto if_kind = structure_detail::if_node_kind(c.opcode);
    auto loop_kind = structure_detail::loop_node_kind(c.opcode);
    // These two stop the test on a mismatch, because the branches below dereference the row's
    // optional whenever the builder returned a kind. With a plain EXPECT, a kind returned where
    // the row holds none would go on to read an empty optional.
    ASSERT_EQ(if_kind.has_value(), c.if_kind.has_value());
    ASSERT_EQ(loop_kind.has_value(), c.loop_kind.has_value());
    if (if_kind) {
      EXPECT_EQ(*if_kind, *c.if_kind);
    } else {
      EXPECT_EQ(if_kind.error().kind, AstNodeError::Kind::InvalidOperand);
    }
    if (loop_kind) {
      EXPECT_EQ(*loop_kind, *c.loop_kind);
    } else {
      EXPECT_EQ(loop_kind.error().kind, AstNodeError::Kind::InvalidOperand);
    }
  }
  // These builders take no opcode, so their node kind is fixed. The else node is the one built
  // without a condition, which is why its condition must be empty rather than a literal true.
  EXPECT_EQ(build_do_while_node(make_identifier("c"), {})->as<ControlFlow>()->kind, ControlFlowType::DoWhile);
  EXPECT_EQ(build_plain_if_node(make_identifier("c"), {})->as<ControlFlow>()->kind, ControlFlowType::If);
  const AstNode else_node = build_else_node({marker(2)}).value();
  EXPECT_EQ(else_node.as<ControlFlow>()->kind, ControlFlowType::Else);
  EXPECT_FALSE(else_node.as<ControlFlow>()->condition.has_value());
}

// A condition belongs to an arm, not just to the header: the arm's edge label and the header's
// opcode together decide whether it is negated. For the plain jumps the fallthrough arm runs while
// c holds, so the branch arm gets !c. ShortCircuitOr swaps the two. With and ForEach leave the
// expression as it is on both sides.
TEST(StructureBuilders, ArmConditionsFollowTheBranchOpcode) {
  const Expression c = make_identifier("c");
  const Expression not_c = make_unary(make_identifier("c"), UnaryOperator::LogicalNot).value();
  struct Case {
    std::optional<Opcode> opcode;
    const char* fallthrough;
    const char* branch;
  };
  const Case cases[] = {
      {std::nullopt, "c", "!c"},        {Opcode::Jne, "c", "!c"},  {Opcode::Jeq, "c", "!c"},
      {Opcode::ShortCircuitAnd, "c", "!c"}, {Opcode::ShortCircuitOr, "!c", "c"},
      {Opcode::With, "c", "c"},         {Opcode::ForEach, "c", "c"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(expr_text(arm_condition(c, k.opcode, F).value()), k.fallthrough);
    EXPECT_EQ(expr_text(arm_condition(c, k.opcode, B).value()), k.branch);
  }
  // A negated condition loses its negation instead of getting a second one.
  EXPECT_EQ(expr_text(arm_condition(not_c, Opcode::Jne, B).value()), "c");
  EXPECT_EQ(expr_text(arm_condition(not_c, Opcode::Jne, F).value()), "!c");
}

// ---- Linear merge and goto cut ------------------------------------------------------

TEST(StructureLinear, MergeTakesOverStatementsConditionEdgesAndOpcode) {
  // Snapshots are kept only when the option is on, so tests that count them must ask for it. A
  // count of one together with the mark shows that the rule went through its commit step exactly
  // once.
  StructureAnalysis sa(StructureOptions{.snapshots = true});
  build(sa, {L, C, L, T}, {{0, 1, F}, {1, 2, F}, {1, 3, B}});
  // Replaces the Jne that build gave region 1. Region 0 is Linear and starts without an opcode, so
  // finding With on it afterwards proves that the value was taken from the merged region.
  sa.graph().region(R(1)).branch_opcode = Opcode::With;
  // The result of apply has three outcomes: true when the rule reduced the region, false when the
  // shape does not fit and nothing was done, and an error. Calling value() on an error throws, so
  // this line also fails the test in that case.
  ASSERT_TRUE(sa.apply(Rule::LinearMerge, R(0)).value());
  EXPECT_TRUE(sa.is_marked());
  EXPECT_EQ(sa.snapshots().size(), 1u);
  const Region& r = sa.graph().region(R(0));
  EXPECT_EQ(r.region_type, RegionType::ControlFlow);
  EXPECT_EQ(text(sa, 0), "s0 = 0;\ns1 = 1;\n");
  EXPECT_EQ(expr_text(*r.jump_expr), "c1");
  EXPECT_EQ(r.branch_opcode, Opcode::With);  // the merged region's opcode comes along
  EXPECT_EQ(successor_list(sa, 1), "error: Region not found: RegionId { index: 1 }");
  EXPECT_EQ(sa.graph().region(R(1)).region_type, RegionType::Inactive);
  // s's edges, newest first, each became r's newest: reversed.
  EXPECT_EQ(successor_list(sa, 0), "2:F 3:B");
  // Region 1's edges left the graph with it, so 3 must not keep a stale predecessor. A leftover
  // entry would give 3 a second way in and stop later rules from absorbing it.
  EXPECT_EQ(sa.graph().predecessors(R(3)).value(), std::vector<RegionId>{R(0)});
}

// The opcode is overwritten even when the absorbed region has none: region 0 starts with Jne,
// region 1 holds nothing, and nothing is what remains. Keeping the old Jne would pair an opcode
// with statements and edges that no longer belong to it.
TEST(StructureLinear, MergeOfAnOpcodeLessRegionDropsTheOpcode) {
  StructureAnalysis sa;
  build(sa, {L, L, T}, {{0, 1, F}, {1, 2, F}});
  sa.graph().region(R(0)).branch_opcode = Opcode::Jne;
  ASSERT_TRUE(sa.apply(Rule::LinearMerge, R(0)).value());
  EXPECT_EQ(sa.graph().region(R(0)).branch_opcode, std::nullopt);
  EXPECT_EQ(sa.graph().region(R(0)).jump_expr.has_value(), false);
}

// Region 2 has 1 as its only predecessor, so it can be absorbed although it leads back to 1. Its
// edge 2->1:B is moved to start at 1 and becomes 1->1:B, label included. The edge from the entry
// gives 1 a second way in, so the merged region is not itself a candidate for another merge.
TEST(StructureLinear, TwoRegionLoopBecomesASelfEdge) {
  StructureAnalysis sa;
  build(sa, {L, L, L}, {{0, 1, F}, {1, 2, F}, {2, 1, B}});
  ASSERT_TRUE(sa.apply(Rule::LinearMerge, R(1)).value());
  EXPECT_EQ(successor_list(sa, 1), "1:B");
  EXPECT_EQ(text(sa, 1), "s1 = 1;\ns2 = 2;\n");
}

// Two separate reasons to decline. In the first graph, region 2 is entered from both 0 and 1, and
// folding it into 1 would take it away from 0. In the second, region 0 has a single predecessor
// and would qualify by that count, but the entry must stay a region of its own, since analysis
// starts from index 0.
TEST(StructureLinear, NothingWhenTheSuccessorHasAnotherWayInOrIsTheEntry) {
  for (bool successor_is_entry : {false, true}) {
    StructureAnalysis sa(StructureOptions{.snapshots = true});
    if (successor_is_entry) {
      build(sa, {L, L}, {{0, 1, F}, {1, 0, B}});  // 0 has only 1 as predecessor
    } else {
      build(sa, {L, L, L}, {{0, 1, F}, {1, 2, F}, {0, 2, B}});
      // Cutting 0->1 leaves region 1 without a predecessor, which does not matter to the rule.
      // What counts is that 2 still has two ways in, from 1 and from 0.
      ASSERT_TRUE(sa.graph().remove_edge(R(0), R(1)).has_value());
    }
    const uint64_t r = 1;
    EXPECT_FALSE(sa.apply(Rule::LinearMerge, R(r)).value());
    EXPECT_FALSE(sa.is_marked());
    EXPECT_TRUE(sa.snapshots().empty());
    EXPECT_EQ(text(sa, r), "s1 = 1;\n");
  }
}

// Region 1 is its own only successor and only predecessor and is not the entry, so it meets all
// the merge conditions with source and target being the same region. Its statements are appended
// to themselves, hence the doubled text, and then it is removed. A change to the merge has to keep
// working when both regions are one.
TEST(StructureLinear, LoneSelfLoopMergesWithItselfAndLeaves) {
  StructureAnalysis sa;
  build(sa, {L, L}, {{1, 1, F}});
  ASSERT_TRUE(sa.apply(Rule::LinearMerge, R(1)).value());
  EXPECT_EQ(sa.graph().region(R(1)).region_type, RegionType::Inactive);
  EXPECT_EQ(text(sa, 1), "s1 = 1;\ns1 = 1;\n");
}

// The successor count must be exactly one, so region 0 with two and Tail region 1 with none give
// the same message. An index out of range fails at the lookup, before any count. None of these
// errors reaches the commit, which the empty snapshot list confirms.
TEST(StructureLinear, Errors) {
  StructureAnalysis sa(StructureOptions{.snapshots = true});
  build(sa, {L, T, T}, {{0, 1, F}, {0, 2, B}});
  EXPECT_EQ(error_text(sa.apply(Rule::LinearMerge, R(0))),
            "A structure analysis error occurred: Linear region does not have exactly one successor");
  EXPECT_EQ(error_text(sa.apply(Rule::LinearMerge, R(1))),
            "A structure analysis error occurred: Linear region does not have exactly one successor");
  EXPECT_EQ(error_text(sa.apply(Rule::LinearMerge, R(5))), "Region not found: RegionId { index: 5 }");
  EXPECT_EQ(error_text(sa.apply(Rule::GotoCut, R(0))),
            "A structure analysis error occurred: Linear region does not have exactly one successor");
  EXPECT_TRUE(sa.snapshots().empty());
}

TEST(StructureLinear, GotoCut) {
  StructureAnalysis sa(StructureOptions{.snapshots = true});
  build(sa, {L, C, T, L, L, L, L, L}, {{0, 7, F}, {1, 2, B}, {1, 3, F}, {3, 7, F}});
  // Regions that are not Linear are declined rather than reported, and the type is tested before
  // the successor count. Otherwise region 1 with two successors and region 2 with none would give
  // the error that the Linear region gives in the Errors test.
  for (uint64_t r : {1, 2}) EXPECT_FALSE(sa.apply(Rule::GotoCut, R(r)).value());
  // The cut trades the edge 0->7 for a goto statement at the end of region 0. With no successor
  // left the region becomes a Tail, and 7 loses one way in: from 0 and 3 down to 3 alone, which
  // can make it absorbable by other rules.
  ASSERT_TRUE(sa.apply(Rule::GotoCut, R(0)).value());
  EXPECT_EQ(text(sa, 0), "s0 = 0;\ngoto RegionId(7);\n");
  EXPECT_EQ(sa.graph().region(R(0)).region_type, RegionType::Tail);
  EXPECT_EQ(successor_list(sa, 0), "");
  EXPECT_EQ(sa.graph().predecessors(R(7)).value(), std::vector<RegionId>{R(3)});
  // No commit step.
  EXPECT_FALSE(sa.is_marked());
  EXPECT_TRUE(sa.snapshots().empty());
}

// ---- Conditional reduction ----------------------------------------------------------

struct Shape {
  const char* name;
  RegionType types[4];
  std::vector<Edge> edges;
  std::optional<Opcode> opcode;
  // An empty text marks the row in which the rule first declines; the test then takes its own path
  // for that row.
  std::string expected;       // region 0's statements afterwards
  std::string successors;     // region 0's successors afterwards
};

TEST(StructureConditional, Shapes) {
  // In the one-armed rows the body is the arm that leads to the other arm. In the first, 1 leads
  // to 2, sits on the fallthrough side and so gets c0; it is absorbed, and 0 keeps its own edge
  // 2:B. In a diamond both arms lead to 3: the fallthrough arm becomes the if body, the branch arm
  // the else. The new edge to 3 is labelled B in both diamond rows, whatever labels the arms' own
  // edges had.
  const Shape shapes[] = {
      {"body on the fallthrough side", {C, L, L, T}, {{0, 1, F}, {1, 2, F}, {0, 2, B}}, Opcode::Jne,
       "s0 = 0;\n// RegionId(0)\n// RegionId(1)\nif (c0)  {\n    s1 = 1;\n}\n", "2:B"},
      {"body on the branch side", {C, L, L, T}, {{0, 1, B}, {1, 2, F}, {0, 2, F}}, Opcode::Jne,
       "s0 = 0;\n// RegionId(0)\n// RegionId(1)\nif (!c0)  {\n    s1 = 1;\n}\n", "2:F"},
      {"|| branch side", {C, L, L, T}, {{0, 1, B}, {1, 2, F}, {0, 2, F}}, Opcode::ShortCircuitOr,
       "s0 = 0;\n// RegionId(0)\n// RegionId(1)\nif (c0)  {\n    s1 = 1;\n}\n", "2:F"},
      {"|| fallthrough side", {C, L, L, T}, {{0, 1, F}, {1, 2, F}, {0, 2, B}}, Opcode::ShortCircuitOr,
       "s0 = 0;\n// RegionId(0)\n// RegionId(1)\nif (!c0)  {\n    s1 = 1;\n}\n", "2:B"},
      {"with", {C, L, L, T}, {{0, 1, F}, {1, 2, F}, {0, 2, B}}, Opcode::With,
       "s0 = 0;\n// RegionId(0)\n// RegionId(1)\nwith (c0)  {\n    s1 = 1;\n}\n", "2:B"},
      {"diamond", {C, L, L, T}, {{0, 1, B}, {0, 2, F}, {1, 3, F}, {2, 3, B}}, Opcode::Jne,
       "s0 = 0;\n// RegionId(0)\n// RegionId(2)\nif (c0)  {\n    s2 = 2;\n}\n// RegionId(1)\nelse {\n    s1 = 1;\n}\n",
       "3:B"},
      {"diamond under ||", {C, L, L, T}, {{0, 1, B}, {0, 2, F}, {1, 3, F}, {2, 3, F}}, Opcode::ShortCircuitOr,
       "s0 = 0;\n// RegionId(0)\n// RegionId(2)\nif (!c0)  {\n    s2 = 2;\n}\n// RegionId(1)\nelse {\n    s1 = 1;\n}\n",
       "3:B"},
      {"arms leading to each other: branch side wins", {C, L, L, T}, {{0, 1, B}, {0, 2, F}, {1, 2, F}, {2, 1, F}},
       Opcode::Jne, "", ""},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    StructureAnalysis sa(StructureOptions{.snapshots = true});
    build(sa, {shape.types[0], shape.types[1], shape.types[2], shape.types[3]}, shape.edges);
    sa.graph().region(R(0)).branch_opcode = shape.opcode;
    if (shape.expected.empty()) {
      // 1 leads to 2 and 2 to 1, but 1 has two ways in: case 1 is chosen and
      // declines; no other case is tried.
      EXPECT_FALSE(sa.apply(Rule::IfElse, R(0)).value());
      EXPECT_TRUE(sa.snapshots().empty());
      // With 2->1 gone, region 0 is the only way into 1, so the same case now succeeds. Region 1
      // is on the branch side under Jne, which gives !c0.
      ASSERT_TRUE(sa.graph().remove_edge(R(2), R(1)).has_value());
      ASSERT_TRUE(sa.apply(Rule::IfElse, R(0)).value());
      EXPECT_EQ(text(sa, 0), "s0 = 0;\n// RegionId(0)\n// RegionId(1)\nif (!c0)  {\n    s1 = 1;\n}\n");
      continue;
    }
    ASSERT_TRUE(sa.apply(Rule::IfElse, R(0)).value());
    EXPECT_TRUE(sa.is_marked());
    EXPECT_EQ(sa.snapshots().size(), 1u);
    EXPECT_EQ(text(sa, 0), shape.expected);
    EXPECT_EQ(successor_list(sa, 0), shape.successors);
    // The condition now lives in the if node and a single successor remains, so the header must
    // turn Linear and drop its jump expression. That makes it eligible for a linear merge next.
    EXPECT_EQ(sa.graph().region(R(0)).region_type, RegionType::Linear);
    EXPECT_FALSE(sa.graph().region(R(0)).jump_expr.has_value());
    EXPECT_EQ(sa.graph().region(R(1)).region_type, RegionType::Inactive);
  }
}

TEST(StructureConditional, UnresolvedNodesAreListedAfterTheRegionId) {
  StructureAnalysis sa;
  build(sa, {C, L, T}, {{0, 1, F}, {1, 2, F}, {0, 2, B}});
  // The index printed as idx counts from 0 in the order of insertion. 255 stays decimal because
  // text_config switches hex off, and the 3 passed with v does not appear in the text.
  sa.graph().region(R(0)).unresolved_nodes.push_back(make_expression_node(make_literal(LitNumber{255})));
  sa.graph().region(R(0)).unresolved_nodes.push_back(make_expression_node(make_identifier("v", 3)));
  ASSERT_TRUE(sa.apply(Rule::IfElse, R(0)).value());
  EXPECT_EQ(text(sa, 0),
            "s0 = 0;\n// RegionId(0)\n// Unresolved nodes:\n// idx=0: 255\n// idx=1: v\n// RegionId(1)\n"
            "if (c0)  {\n    s1 = 1;\n}\n");
}

TEST(StructureConditional, DeclinesWithoutChangingAnything) {
  struct Case {
    const char* name;
    std::vector<RegionType> types;
    std::vector<Edge> edges;
  };
  // Absorbing an arm is allowed only if the header is its sole way in: in the first row 4 also
  // leads to 2. Two arms without successors are left to the Tail rule, and arms leading to 3 and 4
  // have no common join. In the last row 0 has the form of a body for header 1, but it is the
  // entry.
  const Case cases[] = {
      {"diamond whose fallthrough arm has a second way in", {C, L, L, L, L},
       {{0, 1, B}, {0, 2, F}, {1, 3, F}, {2, 3, F}, {4, 2, F}}},
      {"arms that end the function", {C, T, T}, {{0, 1, B}, {0, 2, F}}},
      {"arms that go separate ways", {C, L, L, T, T}, {{0, 1, B}, {0, 2, F}, {1, 3, F}, {2, 4, F}}},
      {"the body would be the entry", {L, C, T}, {{1, 0, B}, {1, 2, F}, {0, 2, F}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StructureAnalysis sa(StructureOptions{.snapshots = true});
    build(sa, c.types, c.edges);
    // The region under test is chosen by the row's name. Renaming that row without changing this
    // line would apply the rule to region 0, the intended body, instead of header 1.
    const uint64_t r = std::string(c.name) == "the body would be the entry" ? 1 : 0;
    const std::string before = successor_list(sa, r);
    EXPECT_FALSE(sa.apply(Rule::IfElse, R(r)).value());
    EXPECT_TRUE(sa.snapshots().empty());
    EXPECT_FALSE(sa.is_marked());
    EXPECT_EQ(successor_list(sa, r), before);
    EXPECT_EQ(sa.graph().region(R(r)).region_type, RegionType::ControlFlow);
  }
}

TEST(StructureConditional, Errors) {
  struct Case {
    std::vector<Edge> edges;
    bool condition;
    std::string error;
  };
  // Each row breaks one requirement and keeps the rest: a condition, exactly two successors, and
  // one edge of each label. The targets differ within a row because a second edge to the same
  // region would be ignored.
  const Case cases[] = {
      {{{0, 1, F}, {0, 2, B}}, false, "Expected condition not found"},
      {{{0, 1, F}, {0, 2, B}, {0, 3, B}}, true,
       "A structure analysis error occurred: Control flow region must have exactly two successors, found 3"},
      {{{0, 1, B}, {0, 2, B}}, true,
       "A structure analysis error occurred: Control flow region must have a fallthrough successor"},
      {{{0, 1, F}, {0, 2, F}}, true,
       "A structure analysis error occurred: Control flow region must have a branch successor"},
  };
  for (const Case& c : cases) {
    StructureAnalysis sa;
    build(sa, {C, L, L, L}, c.edges);
    if (!c.condition) sa.graph().region(R(0)).jump_expr.reset();
    EXPECT_EQ(error_text(sa.apply(Rule::IfElse, R(0))), c.error);
  }
  // An opcode no if-node fits fails after the commit, leaving the regions alone.
  StructureAnalysis sa(StructureOptions{.snapshots = true});
  // The shape itself is a valid one-armed conditional, so the rule matches, commits and only then
  // asks for the node kind, which ForEach does not have. A mark or a snapshot therefore shows that
  // a shape was found, not that the reduction succeeded. The body must still be in place
  // afterwards, with both edges of the header.
  build(sa, {C, L, T}, {{0, 1, F}, {1, 2, F}, {0, 2, B}});
  sa.graph().region(R(0)).branch_opcode = Opcode::ForEach;
  auto result = sa.apply(Rule::IfElse, R(0));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, StructureAnalysisError::Kind::AstNodeError);
  EXPECT_EQ(result.error().source->kind, AstNodeError::Kind::InvalidOperand);
  EXPECT_EQ(sa.snapshots().size(), 1u);
  EXPECT_TRUE(sa.is_marked());
  EXPECT_EQ(text(sa, 1), "s1 = 1;\n");
  EXPECT_EQ(successor_list(sa, 0), "2:B 1:F");
}

// ---- Tail reduction ---------------------------------------------------------------------

TEST(StructureTail, Cases) {
  struct Case {
    const char* name;
    std::vector<RegionType> types;
    std::vector<Edge> edges;
    std::optional<Opcode> opcode;
    std::string expected;
    RegionType type_after;
    std::string successors;
  };
  // An arm is folded in when it is a Tail and the header is its only way in. The other edge then
  // stays and the header becomes Linear; if both arms fold, no edge is left and the header becomes
  // a Tail itself. In the last row 3 also leads to 1, so only arm 2 is folded and 1:B remains.
  // Unlike IfElse, this rule prints the arm's region id but not the header's.
  const Case cases[] = {
      {"branch arm ends", {C, T, L, T}, {{0, 1, B}, {0, 2, F}, {2, 3, F}}, Opcode::Jne,
       "s0 = 0;\n// RegionId(1)\nif (!c0)  {\n    s1 = 1;\n}\n", RegionType::Linear, "2:F"},
      {"fallthrough arm ends", {C, L, T, T}, {{0, 1, B}, {0, 2, F}, {1, 3, F}}, Opcode::Jne,
       "s0 = 0;\n// RegionId(2)\nif (c0)  {\n    s2 = 2;\n}\n", RegionType::Linear, "1:B"},
      {"fallthrough arm ends under ||", {C, L, T, T}, {{0, 1, B}, {0, 2, F}, {1, 3, F}}, Opcode::ShortCircuitOr,
       "s0 = 0;\n// RegionId(2)\nif (!c0)  {\n    s2 = 2;\n}\n", RegionType::Linear, "1:B"},
      {"with whose body ends", {C, T, L, T}, {{0, 1, B}, {0, 2, F}, {2, 3, F}}, Opcode::With,
       "s0 = 0;\n// RegionId(1)\nwith (c0)  {\n    s1 = 1;\n}\n", RegionType::Linear, "2:F"},
      {"both arms end", {C, T, T}, {{0, 1, B}, {0, 2, F}}, Opcode::Jne,
       "s0 = 0;\n// RegionId(2)\nif (c0)  {\n    s2 = 2;\n}\n// RegionId(1)\nelse {\n    s1 = 1;\n}\n",
       RegionType::Tail, ""},
      {"branch arm with a second way in", {C, T, T, L}, {{0, 1, B}, {0, 2, F}, {3, 1, F}}, Opcode::Jne,
       "s0 = 0;\n// RegionId(2)\nif (c0)  {\n    s2 = 2;\n}\n", RegionType::Linear, "1:B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StructureAnalysis sa(StructureOptions{.snapshots = true});
    build(sa, c.types, c.edges);
    sa.graph().region(R(0)).branch_opcode = c.opcode;
    ASSERT_TRUE(sa.apply(Rule::Tail, R(0)).value());
    EXPECT_EQ(sa.snapshots().size(), 1u);
    EXPECT_TRUE(sa.is_marked());
    EXPECT_EQ(text(sa, 0), c.expected);
    EXPECT_EQ(sa.graph().region(R(0)).region_type, c.type_after);
    EXPECT_FALSE(sa.graph().region(R(0)).jump_expr.has_value());
    EXPECT_EQ(successor_list(sa, 0), c.successors);
  }
}

TEST(StructureTail, DeclinesAndErrors) {
  {
    // Not ControlFlow: nothing, even without a condition.
    StructureAnalysis sa(StructureOptions{.snapshots = true});
    // The four regions cover Linear, Tail, a Linear that still carries a condition, and Inactive.
    // The type is tested first, so the wrong successor counts here raise no error. The removed
    // region 3 is still found by position and is declined like the others.
    build(sa, {L, T, C, L}, {{0, 1, F}, {2, 1, F}});
    ASSERT_TRUE(sa.graph().remove_region(R(3)).has_value());
    sa.graph().region(R(2)).region_type = RegionType::Linear;
    for (uint64_t r : {0, 1, 2, 3}) EXPECT_FALSE(sa.apply(Rule::Tail, R(r)).value());
    EXPECT_TRUE(sa.snapshots().empty());
  }
  {
    // Neither arm usable: a Tail with two ways in, and a Linear.
    StructureAnalysis sa(StructureOptions{.snapshots = true});
    build(sa, {C, T, L, L}, {{0, 1, B}, {0, 2, F}, {3, 1, F}, {2, 3, F}});
    EXPECT_FALSE(sa.apply(Rule::Tail, R(0)).value());
    EXPECT_TRUE(sa.snapshots().empty());
  }
  StructureAnalysis sa;
  build(sa, {C, T, C, T, T}, {{0, 1, B}, {2, 3, B}, {2, 4, B}});
  EXPECT_EQ(error_text(sa.apply(Rule::Tail, R(0))),
            "A structure analysis error occurred: Tail reduction requires exactly two successors");
  EXPECT_EQ(error_text(sa.apply(Rule::Tail, R(2))),
            "A structure analysis error occurred: Control flow region must have a fallthrough successor");
  // Region 0 still has just one successor, yet the error changes: the condition is checked before
  // the successors are counted.
  sa.graph().region(R(0)).jump_expr.reset();
  EXPECT_EQ(error_text(sa.apply(Rule::Tail, R(0))), "Expected condition not found");
}

// ---- Loop reduction ---------------------------------------------------------------------

TEST(StructureLoop, Shapes) {
  struct Case {
    const char* name;
    std::vector<RegionType> types;
    std::vector<Edge> edges;
    std::optional<Opcode> opcode;
    std::string expected;
    std::string successors;
  };
  // A self-edge gives a do-while that takes in the header's own statements, with the condition of
  // the side the self-edge is on: B under Jne gives !c0. Otherwise the body is a successor that
  // leads back to the header. Successors are tried newest first, so in the last row 2 is taken
  // before 1, and 1:B stays as an ordinary edge.
  const Case cases[] = {
      {"self-edge on the branch side", {C, T}, {{0, 0, B}, {0, 1, F}}, Opcode::Jne,
       "do  {\n    s0 = 0;\n} while (!c0);\n", "1:F"},
      {"self-edge on the fallthrough side", {C, T}, {{0, 1, B}, {0, 0, F}}, Opcode::Jne,
       "do  {\n    s0 = 0;\n} while (c0);\n", "1:B"},
      {"self-edge under ||", {C, T}, {{0, 0, B}, {0, 1, F}}, Opcode::ShortCircuitOr,
       "do  {\n    s0 = 0;\n} while (c0);\n", "1:F"},
      {"while body on the fallthrough side", {C, L, T}, {{0, 2, B}, {0, 1, F}, {1, 0, B}}, Opcode::Jne,
       "s0 = 0;\nwhile (c0)  {\n    s1 = 1;\n}\n", "2:B"},
      {"while body on the branch side", {C, L, T}, {{0, 2, F}, {0, 1, B}, {1, 0, B}}, Opcode::Jeq,
       "s0 = 0;\nwhile (!c0)  {\n    s1 = 1;\n}\n", "2:F"},
      {"foreach", {C, L, T}, {{0, 2, B}, {0, 1, F}, {1, 0, B}}, Opcode::ForEach,
       "s0 = 0;\nfor (c0)  {\n    s1 = 1;\n}\n", "2:B"},
      {"two bodies: the newer edge wins", {C, L, L}, {{0, 1, B}, {0, 2, F}, {1, 0, F}, {2, 0, F}}, Opcode::Jne,
       "s0 = 0;\nwhile (c0)  {\n    s2 = 2;\n}\n", "1:B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StructureAnalysis sa(StructureOptions{.snapshots = true});
    build(sa, c.types, c.edges);
    sa.graph().region(R(0)).branch_opcode = c.opcode;
    ASSERT_TRUE(sa.apply(Rule::Loop, R(0)).value());
    EXPECT_EQ(sa.snapshots().size(), 1u);
    EXPECT_EQ(text(sa, 0), c.expected);
    EXPECT_EQ(sa.graph().region(R(0)).region_type, RegionType::Linear);
    EXPECT_FALSE(sa.graph().region(R(0)).jump_expr.has_value());
    EXPECT_EQ(successor_list(sa, 0), c.successors);
  }
}

TEST(StructureLoop, WhileBodyOfALaterRegion) {
  // The header is not the entry; its body is absorbed and marked Inactive.
  StructureAnalysis sa;
  build(sa, {L, C, L, T}, {{0, 1, F}, {1, 2, F}, {2, 1, B}, {1, 3, B}});
  ASSERT_TRUE(sa.apply(Rule::Loop, R(1)).value());
  EXPECT_EQ(text(sa, 1), "s1 = 1;\nwhile (c1)  {\n    s2 = 2;\n}\n");
  EXPECT_EQ(sa.graph().region(R(2)).region_type, RegionType::Inactive);
  // The body's edges vanish with region 2, which leaves only the way out of the loop. The edge
  // from the entry into the header plays no part in the match.
  EXPECT_EQ(successor_list(sa, 1), "3:B");
}

TEST(StructureLoop, DeclinesAndErrors) {
  {
    // The body has a second way in; the entry is never a body.
    StructureAnalysis sa(StructureOptions{.snapshots = true});
    build(sa, {L, C, L, T, L}, {{0, 1, F}, {1, 2, F}, {2, 1, B}, {1, 3, B}, {4, 2, F}});
    EXPECT_FALSE(sa.apply(Rule::Loop, R(1)).value());
    StructureAnalysis entry(StructureOptions{.snapshots = true});
    // Region 0 leads back to 1 and has 1 as its only predecessor, so the entry rule alone keeps it
    // from being taken as the body.
    build(entry, {L, C, T}, {{0, 1, F}, {1, 0, B}, {1, 2, F}});
    EXPECT_FALSE(entry.apply(Rule::Loop, R(1)).value());
    EXPECT_FALSE(entry.apply(Rule::Loop, R(2)).value());  // no successors at all
    EXPECT_TRUE(sa.snapshots().empty());
    EXPECT_TRUE(entry.snapshots().empty());
  }
  struct Case {
    const char* name;
    std::vector<RegionType> types;
    std::vector<Edge> edges;
    std::optional<Opcode> opcode;
    bool condition;
    std::string error;
  };
  // The first row has no way out, which is an error unless endless_loops is set. In the second, 1
  // is a usable body, but a Linear header has no condition to test. In the third the shape and
  // condition are fine, and With has no loop kind. All three fail after the commit, so a snapshot
  // exists while statements and edges are unchanged.
  const Case cases[] = {
      {"only itself", {L}, {{0, 0, F}}, std::nullopt, false,
       "A structure analysis error occurred: Infinite loop not implemented yet"},
      {"linear header", {L, L, T}, {{0, 1, F}, {1, 0, F}, {0, 2, F}}, std::nullopt, false,
       "Expected condition not found"},
      {"with header", {C, L, T}, {{0, 1, F}, {1, 0, F}, {0, 2, B}}, Opcode::With, true,
       "An AST node error occurred"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StructureAnalysis sa(StructureOptions{.snapshots = true});
    build(sa, c.types, c.edges);
    sa.graph().region(R(0)).branch_opcode = c.opcode;
    if (!c.condition) sa.graph().region(R(0)).jump_expr.reset();
    const std::string before = successor_list(sa, 0);
    EXPECT_EQ(error_text(sa.apply(Rule::Loop, R(0))), c.error);
    EXPECT_EQ(sa.snapshots().size(), 1u);  // after the commit
    EXPECT_EQ(text(sa, 0), "s0 = 0;\n");
    EXPECT_EQ(successor_list(sa, 0), before);
  }
}

// With the option on, a region whose only successor is itself needs no condition and becomes while
// (true), and the B label on the self-edge does not negate anything. Control cannot leave the
// loop, so the region ends as a Tail without successors.
TEST(StructureLoop, EndlessLoopInCompleteMode) {
  StructureAnalysis sa(StructureOptions{.endless_loops = true});
  build(sa, {L, L}, {{0, 1, F}, {1, 1, B}});
  ASSERT_TRUE(sa.apply(Rule::Loop, R(1)).value());
  EXPECT_EQ(text(sa, 1), "while (true)  {\n    s1 = 1;\n}\n");
  EXPECT_EQ(sa.graph().region(R(1)).region_type, RegionType::Tail);
  EXPECT_EQ(successor_list(sa, 1), "");
}

}  // namespace
}  // namespace zorvan
