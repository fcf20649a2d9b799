// The reduction rules of the structure analysis. Each rule looks at one
// region of the region graph, answers whether its pattern applies there, and
// if so rewrites the graph; the driver (structure_analysis.h) decides which
// rule is offered which region, and when.
//
//   linear merge  a region takes over its only successor when nothing else
//                 leads there (linear_reduction.cpp)
//   if/else       a two-way region whose arms come together again: if, if/else,
//                 with (conditional_reduction.cpp)
//   loop          a region that jumps back to itself (do ... while), or whose
//                 successor leads straight back (while, for) (loop_reduction.cpp)
//   tail          a two-way region whose arm (or both arms) ends the function
//                 (tail_reduction.cpp)
//   goto cut      the last resort: a Linear region ends in a goto to its
//                 successor (linear_reduction.cpp)
//
// Shared steps (commit, node builders, region comments and rewrites) are in
// reduction_operations.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "region_graph.h"

namespace zorvan {

enum class Rule : uint8_t { LinearMerge, IfElse, Loop, Tail, GotoCut };
// "linear merge", "if/else", "loop", "tail", "goto cut".
std::string_view rule_name(Rule rule);

// What a rule needs from the analysis that runs it, besides the graph.
class RuleHost {
 public:
  virtual ~RuleHost() = default;
  // The commit step of a structured rule: snapshot with `r` highlighted,
  // then mark the analysis. After it the rule completes or fails, never
  // answers that nothing was reduced.
  virtual void commit(RegionId r) = 0;
  // Whether the current depth-first walk reached `to` over the edge from
  // `from` (true when there is no current walk).
  virtual bool on_walk(NodeIndex from, NodeIndex to) const = 0;
  // A region whose only successor is itself becomes `while (true) {...}`
  // ending the flow, instead of failing (complete mode).
  virtual bool endless_loops() const = 0;
};

struct RuleContext {
  RegionGraph& graph;
  RuleHost& host;
};

// A rule: its name and what it does to a region; answers whether it
// changed anything.
struct ReductionRule {
  Rule rule;
  SaResult<bool> (*apply)(RuleContext& context, RegionId r);
};
const ReductionRule& reduction_rule(Rule rule);

SaResult<bool> reduce_linear(RuleContext& context, RegionId r);
SaResult<bool> reduce_control_flow(RuleContext& context, RegionId r);
SaResult<bool> reduce_loop(RuleContext& context, RegionId r);
SaResult<bool> reduce_tail(RuleContext& context, RegionId r);
SaResult<bool> cut_with_goto(RuleContext& context, RegionId r);

// ---- Shared steps --------------------------------------------------------------

// Node builders. The condition is stored as given.
AstResult<AstNode> build_do_while_node(std::optional<Expression> condition, std::vector<AstNode> body);
AstResult<AstNode> build_plain_if_node(std::optional<Expression> condition, std::vector<AstNode> body);
AstResult<AstNode> build_else_node(std::vector<AstNode> body);

// The condition under which control leaves a region ending in `opcode` with
// recorded condition `condition` over its edge of type `side`. GS2 branches
// record the fallthrough condition for Jne, Jeq and ShortCircuitAnd (and for
// regions without an opcode) and the branch condition for ShortCircuitOr;
// With and ForEach carry an object, not a truth value, for both sides.
AstResult<Expression> arm_condition(Expression condition, std::optional<Opcode> opcode, ControlFlowEdgeType side);
// `!x`, or the operand of x when x is already a logical not.
AstResult<Expression> logical_not(Expression condition);

// Appends "RegionId(n)" and, when the region has unresolved nodes,
// "Unresolved nodes:" and one "idx=k: <text>" line per node.
void add_region_comments(const RegionGraph& graph, AstNode& node, RegionId region);
// Appends only "RegionId(n)".
void add_region_id_comment(AstNode& node, RegionId region);
// Appends the nodes to the region; it becomes Tail (tail flag) or Linear,
// without condition.
SaResult<void> append_control_flow_nodes(RegionGraph& graph, RegionId region, std::vector<AstNode> nodes,
                                         bool tail);
// s sat between r and t and its statements were moved into r.
SaResult<void> absorb_region(RegionGraph& graph, RegionId s, RegionId r, RegionId t);
// s was a Tail after r whose statements were moved into r.
SaResult<void> drop_successor_region(RegionGraph& graph, RegionId s, RegionId r);

}  // namespace zorvan
