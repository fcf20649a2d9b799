// Assignments as the compiler lays them out:
//   x = v              ‹x›; v; Assign
//   x op= v            ‹x›; Copy; [conv]; v; OP; Assign
//   a[i] op= v         ‹a›; ‹i›; Copy; [conv]; v; OP; AssignArray   (the Copy copies the index)
//   x = y = v          ‹x›; ‹y›; Copy; v; Assign; Assign
//   a[i] = b[j] = v    ‹a›; ‹i›; ‹b›; ‹j›; Copy; v; AssignArray; AssignArray
// and ++ / -- as values:
//   x++ (old value)    ‹x›; Copy; ConvertToFloat; Swap; Inc; Pop
//   ++x                ‹x›; Inc
#include <algorithm>

#include "readable/lifter.h"

namespace zorvan::readable {
namespace {

// `target op= value` when `value` is the pending compound operation whose
// left operand copies `copied`; nullopt otherwise, and then `target` is left
// as it was.
LiftResult<std::optional<Expression>> compound(Lifter& lifter, const Expression& copied, Expression&& target,
                                               Slot& value, size_t i) {
  if (!value.compound) return std::optional<Expression>{};
  auto* bin = value.expr.as<BinaryOperation>();
  if (!bin || !(*bin->lhs == copied)) return std::optional<Expression>{};
  BinaryOperator op = bin->op;
  Expression rhs = std::move(*bin->rhs);
  return std::optional<Expression>{
      ZV_TRY(lifter.built(make_assign_value(std::move(target), std::move(rhs), op), i))};
}

// Whether the slot under the top is the original the top was copied from.
bool copied_from_below(Lifter& lifter, const Slot& copy) {
  auto& stack = lifter.stack();
  return copy.copy && !stack.empty() && !stack.back().array_mark && !stack.back().copy && stack.back().expr == copy.expr;
}

// `obj.(a[i]) = v` stores into the element and leaves obj on the stack:
// `‹obj›; ConvertToObject; ‹a›; ConvertToObject; i; v; AssignArray`. An
// object under an element's target is read as that member form (nothing
// else lays out a converted object there; `this;` before `a[i] = v`
// compiles the same as `this.(a[i]) = v`).
LiftResult<Expression> element_target(Lifter& lifter, Expression element, size_t i) {
  auto& stack = lifter.stack();
  if (stack.size() <= lifter.floor() || !laid_out_as_object(stack.back())) {
    return element;
  }
  Slot object = ZV_TRY(lifter.pop(i));
  return lifter.built(make_member_access(Lifter::operand(std::move(object)), std::move(element)), i);
}

LiftResult<void> finish(Lifter& lifter, Expression assignment, size_t i, std::vector<AstNode>* out) {
  // Inside a list that is being pushed it is an argument or an element:
  // `f(x = 2)`, `{x = 3, 4}`. (No statement is made inside a list.) The
  // look down is bounded, so that hostile stacks cost no quadratic time.
  const auto& stack = lifter.stack();
  bool in_list = false;
  const size_t lowest = std::max(lifter.run_base(), stack.size() > 64 ? stack.size() - 64 : size_t{0});
  for (size_t k = stack.size(); k > lowest && !in_list; --k) in_list = stack[k - 1].array_mark;
  if (out == nullptr || in_list) {
    // Inside a value an assignment can only be a value: `(x = f()) == 3`.
    lifter.push(std::move(assignment));
    return {};
  }
  out->push_back(ZV_TRY(lifter.built(make_expression_statement(std::move(assignment)), i)));
  lifter.note_assignment(out);
  return {};
}

// An element store; `dynamic`: its target was read as `obj.(a[i])`, which
// runs differently from how it reads, and a statement of it says so.
LiftResult<void> finish_element(Lifter& lifter, Expression assignment, bool dynamic, size_t i,
                                std::vector<AstNode>* out) {
  const size_t before = out ? out->size() : 0;
  ZV_TRY_VOID(finish(lifter, std::move(assignment), i, out));
  if (dynamic && out && out->size() == before + 1) {
    out->back().meta.add_comment(
        "varnline: the compiler stores this into the element itself, not into a member of the object, and leaves"
        " the object on the stack");
  }
  return {};
}

}  // namespace

LiftResult<void> rule_assignment(Lifter& lifter, size_t i, std::vector<AstNode>* out) {
  const Opcode op = lifter.at(i).opcode;
  ZV_TRY_VOID(lifter.ready(i));
  Slot value = lifter.take();
  // Whether the next instruction assigns this assignment's value again.
  const bool chained = i + 1 < lifter.size() && (lifter.at(i + 1).opcode == Opcode::Assign ||
                                                 lifter.at(i + 1).opcode == Opcode::AssignArray);
  if (op == Opcode::Assign) {
    ZV_TRY_VOID(lifter.ready(i));
    Slot target = lifter.take();
    if (auto c = ZV_TRY(compound(lifter, target.expr, std::move(target.expr), value, i))) {
      // `a = b += v`: the compound assignment is the value of the next one.
      if (chained) {
        lifter.push(std::move(*c));
        return {};
      }
      return finish(lifter, std::move(*c), i, out);
    }
    Expression v = ZV_TRY(lifter.sink(std::move(value), i));
    if (copied_from_below(lifter, target) && !chained) {
      // A Copy no chain uses: after `a = b += v` the compiler puts its
      // pending Copy on the next plain assignment, which prints plain.
      ZV_TRY(lifter.pop(i));
      return finish(lifter, ZV_TRY(lifter.built(make_assign_value(std::move(target.expr), std::move(v)), i)), i, out);
    }
    if (copied_from_below(lifter, target)) {
      // Chained: the original stays on the stack as `target = v`, the value
      // of the next assignment.
      Slot& original = lifter.stack().back();
      original.expr = ZV_TRY(lifter.built(make_assign_value(std::move(target.expr), std::move(v)), i));
      original.conv = Conversion::None;
      original.made = kNone;
      return {};
    }
    return finish(lifter, ZV_TRY(lifter.built(make_assign_value(std::move(target.expr), std::move(v)), i)), i, out);
  }
  if (op == Opcode::AssignMultiDimensionalArray) {
    Expression target = ZV_TRY(lifter.pop_multi_index(i));
    // A compound assignment copies the last index.
    const Expression copied = target.as<MultiIndex>()->indexes.back();
    if (auto c = ZV_TRY(compound(lifter, copied, std::move(target), value, i))) return finish(lifter, std::move(*c), i, out);
    Expression v = ZV_TRY(lifter.sink(std::move(value), i));
    return finish(lifter, ZV_TRY(lifter.built(make_assign_value(std::move(target), std::move(v)), i)), i, out);
  }
  // AssignArray
  ZV_TRY_VOID(lifter.ready(i));
  Slot index = lifter.take();
  if (value.compound) {
    // The Copy duplicated the index.
    auto* bin = value.expr.as<BinaryOperation>();
    if (bin && *bin->lhs == index.expr) {
      ZV_TRY_VOID(lifter.ready(i));
      Slot array = lifter.take();
      Expression target = ZV_TRY(lifter.built(
          make_array_access(Lifter::operand(std::move(array)), ZV_TRY(lifter.number_operand(std::move(index), i))),
          i));
      target = ZV_TRY(element_target(lifter, std::move(target), i));
      const bool dynamic = target.as<MemberAccess>() != nullptr;
      auto c = ZV_TRY(compound(lifter, *bin->lhs, std::move(target), value, i));
      if (c) return finish_element(lifter, std::move(*c), dynamic, i, out);
    }
  }
  Expression v = ZV_TRY(lifter.sink(std::move(value), i));
  if (copied_from_below(lifter, index)) {
    // Chained: a copy of the index marks the inner assignment of a chain.
    ZV_TRY_VOID(lifter.ready(i));
    Slot original_index = lifter.take();
    ZV_TRY_VOID(lifter.ready(i));
    Slot array = lifter.take();
    Expression target = ZV_TRY(lifter.built(
        make_array_access(Lifter::operand(std::move(array)), ZV_TRY(lifter.number_operand(std::move(original_index), i))),
        i));
    ZV_TRY_VOID(lifter.push(make_assign_value(std::move(target), std::move(v)), i));
    return {};
  }
  ZV_TRY_VOID(lifter.ready(i));
  Slot array = lifter.take();
  Expression target = ZV_TRY(lifter.built(
      make_array_access(Lifter::operand(std::move(array)), ZV_TRY(lifter.number_operand(std::move(index), i))), i));
  target = ZV_TRY(element_target(lifter, std::move(target), i));
  const bool dynamic = target.as<MemberAccess>() != nullptr;
  return finish_element(lifter, ZV_TRY(lifter.built(make_assign_value(std::move(target), std::move(v)), i)), dynamic,
                        i, out);
}

LiftResult<void> rule_pop(Lifter& lifter, size_t i, std::vector<AstNode>* out) {
  auto& stack = lifter.stack();
  if (stack.empty() || stack.back().array_mark) return unexpected(lifter.fail("pop of nothing", i));
  // x++ as a value: the Inc of x is dropped and the copy under it, the old
  // value, stays.
  if (stack.size() >= 2) {
    const auto* inc = stack.back().expr.as<Increment>();
    Slot& below = stack[stack.size() - 2];
    if (inc && inc->prefix && below.copy && !below.array_mark && *inc->target == below.expr) {
      const bool decrement = inc->decrement;
      Expression target = std::move(*stack.back().expr.as<Increment>()->target);
      stack.pop_back();
      Slot& old = stack.back();
      old.expr = ZV_TRY(lifter.built(make_increment(std::move(target), decrement, false), i));
      old.copy = false;
      old.conv = Conversion::None;
      old.made = kNone;
      return {};
    }
  }
  ZV_TRY_VOID(lifter.ready(i));
  Slot value = lifter.take();
  if (out == nullptr) return unexpected(lifter.fail("statement inside a value", i));
  // Pop converts nothing: a conversion before it was written (`float(x);`).
  Expression e = ZV_TRY(lifter.sink(std::move(value), i));
  if (auto* inc = e.as<Increment>(); inc && inc->prefix) inc->prefix = false;  // `x++;` reads best
  out->push_back(ZV_TRY(lifter.built(make_expression_statement(std::move(e)), i)));
  return {};
}

}  // namespace zorvan::readable
