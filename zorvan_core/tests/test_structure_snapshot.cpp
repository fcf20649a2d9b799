// DOT documents of the region graph.
#include <gtest/gtest.h>

#include "test_structure_helpers.h"

namespace zorvan {
namespace {

using namespace testing_structure;

// Two tests of how the region graph is drawn as DOT text. The first edits a small built graph by
// hand, takes two snapshots of it and compares the first with a complete expected document, then
// derives the second from that text. The other applies a structuring rule with recording off and
// on, to pin down when a snapshot is taken and which state of the graph it holds.
TEST(StructureSnapshot, WholeDocument) {
  StructureAnalysis sa(StructureOptions{.snapshots = true});
  build(sa, {C, T, L, T}, {{0, 1, B}, {2, 3, F}, {0, 3, F}});
  Region& head = sa.graph().region(R(0));
  head.statements.clear();
  // The literal mixes an apostrophe, angle brackets, an ampersand and quotes to fix the order of
  // escaping: string escapes come first, HTML entities second, so an inner quote becomes a
  // backslash followed by &quot;, while the delimiting quotes become plain &quot;.
  head.statements.push_back(
      make_assignment(make_identifier("a", 2), make_literal(LitString{"it's <b> & \"q\""})).value());
  head.jump_expr = make_binary(make_identifier("a", 2), make_literal(LitNumber{10}), BinaryOperator::Less).value();
  Region& tail = sa.graph().region(R(1));
  tail.statements.clear();
  tail.statements.push_back(
      make_control_flow(ControlFlowType::If, make_identifier("b"), {marker(1)}).value());
  // Removing region 2 leaves a gap in the ids. Nodes are numbered by position among the remaining
  // regions, so region 3 is drawn as N2, and the edge from 2 to 3 disappears.
  ASSERT_TRUE(sa.graph().remove_region(R(2)).has_value());

  sa.snapshot("highlighted", true, R(3));
  sa.snapshot("plain", false, R(3));
  ASSERT_EQ(sa.snapshots().size(), 2u);
  // The comparison is exact, so the trailing spaces after some semicolons and the blank line
  // before each closing bracket are part of the expected text.
  const std::string expected = R"DOT(digraph CFG {
    graph [rankdir=TB, bgcolor="transparent", splines="ortho"];
    edge [color="#ffffff"]; 
    node [shape="box", fontname="Courier", fontsize="12"]; 
    N0 [style=filled, fillcolor="#1e1e1e", color="none", label=<
        <TABLE BORDER="0" CELLBORDER="0" CELLSPACING="0" CELLPADDING="0">
        <TR><TD ALIGN="LEFT"><FONT COLOR="#98ff64">RegionId(0)</FONT></TD></TR><TR><TD> </TD></TR>
        <TR><TD ALIGN="LEFT"><FONT COLOR="#98ff64">RegionType: ControlFlow</FONT></TD></TR><TR><TD> </TD></TR>
        <TR><TD ALIGN="LEFT"><FONT COLOR="#ffd964">a#2 = &quot;it\&#39;s &lt;b&gt; &amp; \&quot;q\&quot;&quot;;</FONT></TD></TR>
            <TR><TD> </TD></TR><TR>
                <TD ALIGN="LEFT"><FONT COLOR="#98ff64">JumpExpr: a#2 &lt; 10</FONT></TD>
            </TR>
        </TABLE>

    >];
    N1 [style=filled, fillcolor="#1e1e1e", color="none", label=<
        <TABLE BORDER="0" CELLBORDER="0" CELLSPACING="0" CELLPADDING="0">
        <TR><TD ALIGN="LEFT"><FONT COLOR="#98ff64">RegionId(1)</FONT></TD></TR><TR><TD> </TD></TR>
        <TR><TD ALIGN="LEFT"><FONT COLOR="#98ff64">RegionType: Tail</FONT></TD></TR><TR><TD> </TD></TR>
        <TR><TD ALIGN="LEFT"><FONT COLOR="#ffd964">if (b) </FONT></TD></TR>
        <TR><TD ALIGN="LEFT"><FONT COLOR="#ffd964">{</FONT></TD></TR>
        <TR><TD ALIGN="LEFT"><FONT COLOR="#ffd964">    s1 = 1;</FONT></TD></TR>
        <TR><TD ALIGN="LEFT"><FONT COLOR="#ffd964">}</FONT></TD></TR>
        </TABLE>

    >];
    N2 [style=filled, fillcolor="#1e1e1e", color="#98ff64", penwidth=2, label=<
        <TABLE BORDER="0" CELLBORDER="0" CELLSPACING="0" CELLPADDING="0">
        <TR><TD ALIGN="LEFT"><FONT COLOR="#98ff64">RegionId(3)</FONT></TD></TR><TR><TD> </TD></TR>
        <TR><TD ALIGN="LEFT"><FONT COLOR="#98ff64">RegionType: Tail</FONT></TD></TR><TR><TD> </TD></TR>
        <TR><TD ALIGN="LEFT"><FONT COLOR="#ffd964">s3 = 3;</FONT></TD></TR>
        </TABLE>

    >];
    N0 -> N1 [color="#98ff64"]; 
    N0 -> N2 [color="#ff6464"]; 
}
)DOT";
  EXPECT_EQ(sa.snapshots()[0].dot, expected);
  EXPECT_EQ(sa.snapshots()[0].label, "highlighted");
  // Without the highlight only region 3's outline differs.
  std::string plain = expected;
  // The colour alone would not do as a search key, since the edge from N0 to N1 uses it too;
  // penwidth occurs just once.
  const std::string lit = R"(color="#98ff64", penwidth=2, label)";
  plain.replace(plain.find(lit), lit.size(), R"(color="none", label)");
  EXPECT_EQ(sa.snapshots()[1].dot, plain);
}

TEST(StructureSnapshot, CommitStepsAndDisabledRecording) {
  StructureAnalysis off;
  build(off, {C, L, T}, {{0, 1, F}, {1, 2, F}, {0, 2, B}});
  off.snapshot("off", true, R(0));
  // The rule has to succeed here, otherwise an empty snapshot list would say nothing about
  // commits.
  ASSERT_TRUE(off.apply(Rule::IfElse, R(0)).value());
  EXPECT_TRUE(off.snapshots().empty());

  // The commit snapshot shows the graph before the change, the region
  // highlighted.
  StructureAnalysis on(StructureOptions{.snapshots = true});
  build(on, {C, L, T}, {{0, 1, F}, {1, 2, F}, {0, 2, B}});
  ASSERT_TRUE(on.apply(Rule::IfElse, R(0)).value());
  // No explicit snapshot call was made on this analysis, so the single entry comes from the commit
  // itself.
  ASSERT_EQ(on.snapshots().size(), 1u);
  const std::string& doc = on.snapshots()[0].dot;
  EXPECT_NE(doc.find("N0 [style=filled, fillcolor=\"#1e1e1e\", color=\"#98ff64\", penwidth=2"), std::string::npos);
  EXPECT_NE(doc.find("RegionType: ControlFlow"), std::string::npos);
  EXPECT_NE(doc.find("N1 -> N2 [color=\"#ff6464\"]; \n"), std::string::npos);
  // Afterwards region 1 is gone from the drawing.
  EXPECT_EQ(render_region_graph(on.graph()).find("RegionId(1)"), std::string::npos);
}

}  // namespace
}  // namespace zorvan
