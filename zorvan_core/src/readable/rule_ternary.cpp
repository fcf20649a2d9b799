// `c ? a : b` in value position:
//   c; [Cf]; Jne E; a; Jmp J; E: b; J:
// Both arms push exactly one value and make no statement; an if/else has the
// same jumps but arms that leave nothing.
//
// As a whole if / while condition, `c ? (x && y) : b` compiles its then-arm's
// && against the ternary's own else label:
//   c; [Cf]; Jne E; x; [Cf]; Jne E; y; Jmp J; E: b; J: [Cf]; Jne F
// so it runs as (c && x) ? y : b. Only that source gives the layout back; the
// condition then carries a comment saying how it runs.
#include "readable/lifter.h"

namespace zorvan::readable {

LiftResult<bool> rule_ternary(Lifter& lifter, size_t& i, size_t limit) {
  const size_t e = lifter.target(i);
  if (e == kNone || e <= i + 1 || e > limit || e > lifter.size()) return false;
  const size_t jmp = e - 1;
  if (lifter.at(jmp).opcode != Opcode::Jmp) return false;
  const size_t j = lifter.target(jmp);
  if (j == kNone || j < e || j > limit) return false;
  // The ternary is a whole if or while condition: its then-arm may hold the
  // tests of `c ? (x && y) : b`.
  const bool whole_condition =
      j < lifter.size() && (lifter.at(j).opcode == Opcode::Jne ||
                            (lifter.at(j).opcode == Opcode::ConvertToFloat && j + 1 < lifter.size() &&
                             lifter.at(j + 1).opcode == Opcode::Jne));
  // Arms that cannot give one value, or whose value is an assignment (an
  // if/else, below), are not tried.
  if ((!whole_condition && !lifter.may_evaluate_to(i + 1, jmp, true)) || !lifter.may_evaluate_to(e, j, true)) {
    return false;
  }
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
  // The then-arm, with the tests of `c ? (x && y) : b` where the ternary
  // is a whole condition.
  std::vector<Expression> tests;
  auto then_arm = [&]() -> LiftResult<std::optional<Slot>> {
    if (!whole_condition) return arm(i + 1, jmp);
    size_t k = i + 1;
    while (true) {
      auto done = lifter.evaluate(k, jmp, floor, Lifter::Stop::AtLink);
      if (!done) {
        if (done.error().fatal) return unexpected(done.error());
        return std::optional<Slot>{};
      }
      if (stack.size() != floor + 1 || stack.back().array_mark) return std::optional<Slot>{};
      if (k == jmp) break;
      const Opcode op = lifter.at(k).opcode;
      if (op == Opcode::ShortCircuitAnd || op == Opcode::ShortCircuitOr) {
        if (!ZV_TRY(rule_value_chain(lifter, k, jmp))) return std::optional<Slot>{};
        continue;
      }
      if (op != Opcode::Jne || lifter.target(k) != e) return std::optional<Slot>{};
      Slot test = std::move(stack.back());
      stack.pop_back();
      tests.push_back(ZV_TRY(lifter.number_operand(std::move(test), k)));
      ++k;
    }
    Slot s = std::move(stack.back());
    stack.pop_back();
    return std::optional<Slot>{std::move(s)};
  };
  auto then_value = ZV_TRY(then_arm());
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
  // The && converts its last operand itself.
  Expression t = tests.empty() ? ZV_TRY(lifter.sink(std::move(*then_value), i)) : Lifter::operand(std::move(*then_value));
  if (!tests.empty()) {
    // x && y: the tests first, the arm's value last, left to right.
    Expression chain = std::move(tests[0]);
    for (size_t k = 1; k < tests.size(); ++k) {
      chain = ZV_TRY(lifter.built(make_binary(std::move(chain), std::move(tests[k]), BinaryOperator::LogicalAnd), i));
    }
    t = ZV_TRY(lifter.built(make_binary(std::move(chain), std::move(t), BinaryOperator::LogicalAnd), i));
    lifter.note_condition(lifter.at(j).opcode == Opcode::Jne ? j : j + 1,
                          "varnline: the compiler sends the && in this condition's ternary then-arm to the else arm:"
                          " it runs as (c && x) ? y : b, not c ? (x && y) : b");
  }
  Expression f = ZV_TRY(lifter.sink(std::move(*else_value), i));
  ZV_TRY_VOID(lifter.push(make_ternary(ZV_TRY(lifter.number_operand(std::move(condition), i)), std::move(t), std::move(f)), i));
  i = j;
  return true;
}

}  // namespace zorvan::readable
