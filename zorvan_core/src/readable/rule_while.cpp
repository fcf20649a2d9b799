// while (c) body:   TOP: c; Jne END; IncreaseLoopCounter; body; Jmp TOP; END:
// break is a Jmp END, continue a Jmp TOP. A for loop whose body continues
// jumps to its post step instead:
//   init; TOP: c; Jne END; IncreaseLoopCounter; body; POST: post; Jmp TOP; END:
#include "readable/lifter.h"

namespace zorvan::readable {
namespace {

// The post step of a for loop with a continue: the latest forward jump target
// inside the body after which the body runs straight to the back jump.
size_t post_start(Lifter& lifter, size_t begin, size_t back) {
  size_t best = kNone;
  for (size_t k = begin; k < back; ++k) {
    if (lifter.at(k).opcode != Opcode::Jmp) continue;
    const size_t t = lifter.target(k);
    if (t == kNone || t <= k || t <= begin || t >= back) continue;
    bool straight = true;
    for (size_t q = t; q < back && straight; ++q) straight = !takes_jump_target(lifter.at(q).opcode);
    if (straight && (best == kNone || t > best)) best = t;
  }
  return best;
}

// A loop whose body always leaves it (`while (c) { ...; break; }`): its back
// jump, and a for loop's post step, are unreachable, so only the
// IncreaseLoopCounter after the test, which no if has, shows the loop.
//   c; Jne END; IncreaseLoopCounter; body ending in Jmp END or Ret; END:
LiftResult<bool> once_loop(Lifter& lifter, JumpCondition& cond, size_t& i, std::vector<AstNode>& out) {
  const size_t f = cond.false_target;
  const size_t ts = cond.then_start;
  if (ts + 1 >= f || lifter.at(ts).opcode != Opcode::IncreaseLoopCounter) return false;
  const Instruction& last = lifter.at(f - 1);
  if (!(last.opcode == Opcode::Ret || (last.opcode == Opcode::Jmp && lifter.target(f - 1) == f))) return false;
  std::vector<AstNode> body;
  ZV_TRY_VOID(lifter.run(ts, f, body, JumpTargets{f, kNone}));
  out.push_back(ZV_TRY(lifter.built(make_control_flow(ControlFlowType::While, std::move(cond.value), std::move(body)), i)));
  i = f;
  return true;
}

}  // namespace

LiftResult<bool> rule_while(Lifter& lifter, JumpCondition& cond, size_t expr_start, size_t& i, size_t end,
                            std::vector<AstNode>& out, const JumpTargets& jumps) {
  const size_t f = cond.false_target;
  if (f == kNone || f > end || f == 0) return false;
  const size_t back = f - 1;
  if (back < cond.then_start || lifter.at(back).opcode != Opcode::Jmp || lifter.target(back) != expr_start) {
    return once_loop(lifter, cond, i, out);
  }
  auto& stack = lifter.stack();
  const size_t base = stack.size();
  const size_t p = post_start(lifter, cond.then_start, back);
  const size_t outer_loop_test = lifter.last_loop_test();

  // for (init; c; post) where the statement before the loop sets the
  // variable that the straight-line tail of the body steps: continue jumps
  // to the tail.
  auto as_for = [&](std::optional<Expression> init) -> LiftResult<bool> {
    lifter.last_loop_test() = outer_loop_test;  // a for loop binds no label of the if
    std::vector<AstNode> post;
    bool post_unpopped = false;  // a call as the post step is not popped
    ZV_TRY_VOID(lifter.run(p, back, post, JumpTargets{}, &post_unpopped));
    const Statement* s = post.size() == 1 ? post[0].as<Statement>() : nullptr;
    auto* x = s ? std::get_if<ExpressionStatement>(&post[0].as<Statement>()->kind) : nullptr;
    if (!x) return unexpected(lifter.fail("for loop whose post step is not one expression", p));
    std::vector<AstNode> body;
    ZV_TRY_VOID(lifter.run(cond.then_start, p, body, JumpTargets{f, p, jumps.if_false}));
    out.push_back(ZV_TRY(lifter.built(
        make_for_loop(std::move(init), std::move(cond.value), std::move(x->value), std::move(body)), i)));
    i = f;
    return true;
  };
  // The compiler binds the enclosing if's || label at this loop's final
  // test; a loop inside this one binds it again later.
  lifter.last_loop_test() = cond.then_start - 1;
  // A condition that exits to the enclosing if is laid out by while alone.
  if (p != kNone && !out.empty() && !cond.exits_to_if) {
    std::vector<AstNode> post;
    auto tail = lifter.run(p, back, post, JumpTargets{});
    stack.resize(base, Slot{make_literal(LitNull{})});
    const Expression* init = assigned_variable(out.back(), false);
    const Expression* step = tail && post.size() == 1 ? assigned_variable(post[0], true) : nullptr;
    if (init && step && *init == *step) {
      Expression init_value = std::move(std::get<ExpressionStatement>(out.back().as<Statement>()->kind).value);
      out.pop_back();
      return as_for(std::move(init_value));
    }
  }

  std::vector<AstNode> body;
  bool unbraced = false;
  auto lifted = lifter.run(cond.then_start, back, body, JumpTargets{f, expr_start, jumps.if_false}, &unbraced);
  if (lifted) {
    out.push_back(ZV_TRY(lifter.built(make_control_flow(ControlFlowType::While, std::move(cond.value), std::move(body)), i)));
    out.back().as<ControlFlow>()->unbraced = unbraced;
    if (cond.jumps_to_zero) {
      out.back().meta.add_comment(
          "varnline: the compiler sends this condition's early false exits to address 0 (an unfilled label),"
          " not past the loop");
    }
    if (cond.exits_to_if) {
      out.back().meta.add_comment(
          jumps.if_false > i
              ? "varnline: the compiler sends this condition's early false exits to the false branch of the enclosing"
                " if, past the statements after the loop"
              : "varnline: the compiler sends this condition's early false exits back to the start of the enclosing"
                " if's else part, not past the loop");
    }
    i = f;
    return true;
  }
  if (lifted.error().fatal || p == kNone || cond.exits_to_if) return unexpected(lifted.error());
  lifter.last_loop_test() = outer_loop_test;
  stack.resize(base, Slot{make_literal(LitNull{})});
  return as_for(std::nullopt);
}

}  // namespace zorvan::readable

namespace zorvan::readable {

LiftResult<bool> rule_for_call_init(Lifter& lifter, JumpCondition& cond, size_t head, size_t& i, size_t end,
                                    std::vector<AstNode>& out, const JumpTargets& jumps) {
  const size_t f = cond.false_target;
  if (f == kNone || f > end || f == 0) return false;
  const size_t back = f - 1;
  if (back < cond.then_start || lifter.at(back).opcode != Opcode::Jmp || lifter.target(back) != head) return false;
  auto& stack = lifter.stack();
  if (stack.back().array_mark || stack.back().conv != Conversion::None || !stack.back().expr.is<FunctionCall>()) {
    return false;
  }
  Expression init = std::move(stack.back().expr);
  stack.pop_back();
  const size_t base = stack.size();
  // The post step: a call left on the stack at the end of the body, or else
  // the body's last statement. A continue jumps to it: where the body has
  // one, the post step starts at its target.
  const size_t p = post_start(lifter, cond.then_start, back);
  std::vector<AstNode> body;
  std::optional<Expression> post;
  std::optional<Slot> left;
  std::vector<AstNode> tail;
  bool unpopped = false;
  auto tail_read = p == kNone ? LiftResult<void>{} : lifter.run(p, back, tail, JumpTargets{}, &unpopped);
  if (!tail_read && tail_read.error().fatal) return unexpected(tail_read.error());
  stack.resize(base, Slot{make_literal(LitNull{})});
  auto* s = tail_read && tail.size() == 1 ? tail[0].as<Statement>() : nullptr;
  auto* x = s ? std::get_if<ExpressionStatement>(&s->kind) : nullptr;
  if (p != kNone && x) {
    post = std::move(x->value);
    ZV_TRY_VOID(lifter.run(cond.then_start, p, body, JumpTargets{f, p, jumps.if_false}));
  } else {
    ZV_TRY_VOID(lifter.run(cond.then_start, back, body, JumpTargets{f, kNone, jumps.if_false}, nullptr, &left));
    if (left) {
      if (left->conv != Conversion::None || !left->expr.is<FunctionCall>()) {
        return unexpected(lifter.fail("value left unused", back));
      }
      post = std::move(left->expr);
    } else {
      auto* s = body.empty() ? nullptr : body.back().as<Statement>();
      auto* x = s ? std::get_if<ExpressionStatement>(&s->kind) : nullptr;
      if (!x) return unexpected(lifter.fail("for loop without its post step", back));
      post = std::move(x->value);
      body.pop_back();
    }
  }
  if (stack.size() != base) return unexpected(lifter.fail("value left unused", back));
  out.push_back(ZV_TRY(lifter.built(make_for_loop(std::move(init), std::move(cond.value), std::move(*post), std::move(body)), i)));
  i = f;
  return true;
}

}  // namespace zorvan::readable
