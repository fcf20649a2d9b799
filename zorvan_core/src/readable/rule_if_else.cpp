// if / else / else if:
//   if (c) A            c; Jne F; A; F:
//   if (c) A else B     c; Jne F; A; Jmp J; F: B; J:
// An else whose body is one if-chain prints as `else if`.
#include "readable/lifter.h"

namespace zorvan::readable {
namespace {

bool is_if_chain(const std::vector<AstNode>& list) {
  if (list.empty()) return false;
  for (size_t k = 0; k < list.size(); ++k) {
    const auto* c = list[k].as<ControlFlow>();
    if (!c) return false;
    if (k == 0 && c->kind != ControlFlowType::If) return false;
    if (k > 0 && c->kind != ControlFlowType::ElseIf && !(c->kind == ControlFlowType::Else && k + 1 == list.size()))
      return false;
  }
  return true;
}

}  // namespace

LiftResult<void> rule_if_else(Lifter& lifter, JumpCondition cond, size_t& i, size_t end, std::vector<AstNode>& out,
                              const JumpTargets& jumps) {
  const size_t ts = cond.then_start;
  const size_t f = cond.false_target;
  if (f > end) return unexpected(lifter.fail("if whose false branch leaves its block", i));
  size_t join = kNone;
  if (f > ts && lifter.at(f - 1).opcode == Opcode::Jmp) {
    const size_t j = lifter.target(f - 1);
    // A jump past the block's end is a break, continue or return path of the
    // then-part, not the end of an else.
    if (j != kNone && j >= f && j <= end) join = j;
    // `if (c) continue;` (or break) at the end of a loop body, not an empty
    // then-part with the rest of the body as its else: both compile the same.
    if (join == end && f - 1 == ts && (j == jumps.continue_at || j == jumps.break_at)) join = kNone;
  }
  // While loops in either part bind this if's || label at their final test
  // (the last one wins); loops inside a nested if bind that if's.
  const size_t outer_loop_test = lifter.last_loop_test();
  lifter.last_loop_test() = kNone;
  // An || of the condition that lands on such a test falls through it into
  // that loop's body: only the same source gives that layout back.
  auto check_or_into = [&]() -> LiftResult<void> {
    const size_t loop_test = lifter.last_loop_test();
    lifter.last_loop_test() = outer_loop_test;
    if (cond.or_into_loop != kNone && cond.or_into_loop != loop_test) {
      return unexpected(lifter.fail("condition whose || lands inside its if", i));
    }
    return {};
  };
  std::vector<AstNode> then_body;
  bool then_unbraced = false;
  JumpTargets then_jumps = jumps;
  then_jumps.if_false = f;
  ZV_TRY_VOID(lifter.run(ts, join == kNone ? f : f - 1, then_body, then_jumps, &then_unbraced));
  const bool or_into = cond.or_into_loop != kNone;
  out.push_back(ZV_TRY(lifter.built(make_control_flow(ControlFlowType::If, std::move(cond.value), std::move(then_body)), i)));
  out.back().as<ControlFlow>()->unbraced = then_unbraced;
  if (or_into) {
    out.back().meta.add_comment(
        "varnline: the compiler sends this condition's || to the test of the last while loop inside the if: an"
        " alternative before it that is true enters that loop's body directly, skipping the loop's test and"
        " what comes before the loop");
  }
  if (join == kNone) {
    ZV_TRY_VOID(check_or_into());
    i = f;
    return {};
  }
  std::vector<AstNode> else_body;
  bool else_unbraced = false;
  // The else part keeps the if's labels too: its false label is bound at
  // the else part's start.
  ZV_TRY_VOID(lifter.run(f, join, else_body, then_jumps, &else_unbraced));
  ZV_TRY_VOID(check_or_into());
  if (is_if_chain(else_body)) {
    else_body[0].as<ControlFlow>()->kind = ControlFlowType::ElseIf;
    for (AstNode& n : else_body) out.push_back(std::move(n));
  } else {
    out.push_back(ZV_TRY(lifter.built(make_control_flow(ControlFlowType::Else, std::nullopt, std::move(else_body)), i)));
    out.back().as<ControlFlow>()->unbraced = else_unbraced;
  }
  i = join;
  return {};
}

}  // namespace zorvan::readable
