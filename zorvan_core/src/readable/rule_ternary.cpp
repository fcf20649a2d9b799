// `c ? a : b` in value position:
//   c; [Cf]; Jne E; a; Jmp J; E: b; J:
// Both arms push exactly one value and make no statement; an if/else has the
// same jumps but arms that leave nothing.
#include "readable/lifter.h"

namespace zorvan::readable {

LiftResult<bool> rule_ternary(Lifter& lifter, size_t& i, size_t limit) {
  const size_t e = lifter.target(i);
  if (e == kNone || e <= i + 1 || e > limit || e > lifter.size()) return false;
  const size_t jmp = e - 1;
  if (lifter.at(jmp).opcode != Opcode::Jmp) return false;
  const size_t j = lifter.target(jmp);
  if (j == kNone || j < e || j > limit) return false;
  // Arms that cannot give one value, or whose value is an assignment (an
  // if/else, below), are not tried.
  if (!lifter.may_evaluate_to(i + 1, jmp, true) || !lifter.may_evaluate_to(e, j, true)) return false;
  auto& stack = lifter.stack();
  if (stack.empty() || stack.back().array_mark) return false;

  Slot condition = std::move(stack.back());
  stack.pop_back();
  const size_t floor = stack.size();
  auto undo = [&] {
    stack.resize(floor, Slot{make_literal(LitNull{})});
    stack.push_back(std::move(condition));
  };
  auto arm = [&](size_t from, size_t to) -> LiftResult<std::optional<Slot>> {
    size_t k = from;
    auto done = lifter.evaluate(k, to, floor, Lifter::Stop::AtLimit);
    if (!done || k != to || stack.size() != floor + 1 || stack.back().array_mark) {
      if (!done && done.error().fatal) return unexpected(done.error());
      return std::optional<Slot>{};
    }
    Slot s = std::move(stack.back());
    stack.pop_back();
    return std::optional<Slot>{std::move(s)};
  };
  auto then_value = ZV_TRY(arm(i + 1, jmp));
  if (!then_value) {
    undo();
    return false;
  }
  auto else_value = ZV_TRY(arm(e, j));
  if (!else_value) {
    undo();
    return false;
  }
  // An arm that is an assignment is an if/else of assignments; arms that are
  // calls or steps with nothing under the condition and no return taking the
  // value are an if/else of unbraced statements the compiler did not pop.
  auto statement_like = [](const Expression& x) { return x.is<FunctionCall>() || x.is<Increment>(); };
  const bool alone = floor == lifter.run_base() && (j >= lifter.size() || lifter.at(j).opcode != Opcode::Ret);
  if (then_value->expr.is<AssignValue>() || else_value->expr.is<AssignValue>() ||
      (alone && statement_like(then_value->expr) && statement_like(else_value->expr))) {
    stack.push_back(std::move(*then_value));  // restored by undo() below
    undo();
    return false;
  }
  Expression t = ZV_TRY(lifter.sink(std::move(*then_value), i));
  Expression f = ZV_TRY(lifter.sink(std::move(*else_value), i));
  lifter.push(ZV_TRY(lifter.built(make_ternary(ZV_TRY(lifter.number_operand(std::move(condition), i)), std::move(t), std::move(f)), i)));
  i = j;
  return true;
}

}  // namespace zorvan::readable
