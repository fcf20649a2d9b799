// && and || chains, collapsed into one value.
//
// Value form (anywhere a value stands): one ShortCircuitEnd ends the chain;
//   a && b          a; And E; b; E: ShortCircuitEnd
//   (a||b) && c     a; Or X; b; X: And E; c; E: ShortCircuitEnd
// Jump form (if / while conditions): && is a Jne to the false target or to the
// next || alternative, || a ShortCircuitOr to a later test;
//   a && b || c     a; Jne C; b; Or J; C: c; J: Jne F
//
// Both are read the same way: a list of tests, each a value and the
// instruction that tests it. Where each test goes when true and when false
// (a jump that keeps its value lands on another test and is resolved through
// it) makes a small graph with two exits, which is folded pairwise:
// x then y when x's true edge is y and both share the false exit is x && y;
// x's false edge y with a shared true exit is x || y.
#include <algorithm>

#include "readable/lifter.h"

namespace zorvan::readable {
namespace {

constexpr long kTrue = -1;
constexpr long kFalse = -2;
constexpr long kInvalid = -3;

struct Test {
  Slot value;  // its conversion is the test's own
  size_t start;  // first instruction of the value (kNone for the first test)
  size_t test;   // the instruction that tests it
};

class Graph {
 public:
  // `alias_false`: another address read as the false exit (a while's tests
  // that jump to the enclosing if's false target). `or_into`: a kept true
  // value may land on a Jne after the then-part's start (an if's || that the
  // compiler sends to the final test of a while inside the if); the Jne
  // falls through with it, into the then-part.
  Graph(Lifter& lifter, const std::vector<Test>& tests, size_t last, bool jump_form, size_t alias_false = kNone,
        bool or_into = false)
      : lifter_(lifter), tests_(tests), last_(last), jump_form_(jump_form), alias_false_(alias_false),
        allow_or_into_(or_into) {
    then_start_ = tests[last].test + 1;
    false_target_ = jump_form ? lifter.target(tests[last].test) : kNone;
  }

  size_t or_into() const { return or_into_; }

  long resolve(size_t k, bool v, int depth = 0) const {
    if (depth > 64) return kInvalid;
    const size_t t = tests_[k].test;
    const size_t target = lifter_.target(t);
    switch (lifter_.at(t).opcode) {
      case Opcode::Jne:
        if (!v && jump_form_ && lifter_.jumps_to_zero(t)) return kFalse;
        return v ? next(k) : land(target, v, false, depth);
      case Opcode::Jeq: return v ? land(target, v, false, depth) : next(k);
      case Opcode::ShortCircuitAnd: return v ? next(k) : land(target, false, true, depth);
      case Opcode::ShortCircuitOr: return v ? land(target, true, true, depth) : next(k);
      case Opcode::ShortCircuitEnd:
      case Opcode::LogicalNot: return jump_form_ ? kInvalid : (v ? kTrue : kFalse);
      default: return kInvalid;
    }
  }

 private:
  long next(size_t k) const {
    if (k < last_) return static_cast<long>(k + 1);
    return jump_form_ ? kTrue : kInvalid;
  }
  long land(size_t target, bool v, bool kept, int depth) const {
    if (target == kNone) return kInvalid;
    // The false target first: an empty then-part (`if (c) {}`) has both at
    // the next instruction.
    if (jump_form_ && target == false_target_) return kFalse;
    if (jump_form_ && target == then_start_) return kTrue;
    if (jump_form_ && alias_false_ != kNone && target == alias_false_ && !v) return kFalse;
    for (size_t k = 1; k <= last_; ++k) {
      if (tests_[k].start == target) return static_cast<long>(k);
      if (kept && tests_[k].test == target) return resolve(k, v, depth + 1);
    }
    if (kept && tests_[0].test == target) return kInvalid;
    if (jump_form_ && allow_or_into_ && kept && v && target > then_start_ && target < lifter_.size() &&
        lifter_.at(target).opcode == Opcode::Jne && (or_into_ == kNone || or_into_ == target)) {
      or_into_ = target;
      return kTrue;
    }
    return kInvalid;
  }

  Lifter& lifter_;
  const std::vector<Test>& tests_;
  size_t last_;
  bool jump_form_;
  size_t then_start_;
  size_t false_target_;
  size_t alias_false_;
  bool allow_or_into_;
  mutable size_t or_into_ = kNone;
};

// x op y with y's own chain of the same operator unfolded, so that a && b && c
// reads left to right: one chain compiles the same either way.
LiftResult<Expression> left_to_right(Lifter& lifter, Expression x, Expression y, BinaryOperator op, size_t at) {
  std::vector<Expression> operands;
  std::vector<Expression> pending;
  pending.push_back(std::move(y));
  while (!pending.empty()) {
    Expression e = std::move(pending.back());
    pending.pop_back();
    if (auto* b = e.as<BinaryOperation>(); b && b->op == op) {
      pending.push_back(std::move(*b->rhs));
      pending.push_back(std::move(*b->lhs));
      continue;
    }
    operands.push_back(std::move(e));
  }
  for (Expression& e : operands) x = ZV_TRY(lifter.built(make_binary(std::move(x), std::move(e), op), at));
  return x;
}

// Folds tests[0..last] into one value that is true exactly when the chain
// reaches its true exit; nullopt when the graph is no && / || shape. One pass
// from the last test to the first: each test is folded with the test after
// it as long as that one is reached from it alone. Linear in the tests.
// The shape is worked out on the graph alone; only a chain that folds gives
// up its tests' values (moved out of `tests`), so a caller may try another
// prefix of the same tests after a nullopt.
LiftResult<std::optional<Expression>> fold(Lifter& lifter, std::vector<Test>& tests, size_t last, bool jump_form,
                                           size_t at, size_t alias_false = kNone, size_t* or_into = nullptr) {
  Graph graph(lifter, tests, last, jump_form, alias_false, or_into != nullptr);
  std::vector<long> on_true(last + 1), on_false(last + 1);
  std::vector<uint32_t> preds(last + 1, 0);  // edges into each test
  for (size_t k = 0; k <= last; ++k) {
    ZV_TRY_VOID(lifter.tick(at));
    on_true[k] = graph.resolve(k, true);
    on_false[k] = graph.resolve(k, false);
    if (on_true[k] == kInvalid || on_false[k] == kInvalid) return std::optional<Expression>{};
    // Tests only jump forward.
    if ((on_true[k] >= 0 && on_true[k] <= static_cast<long>(k)) ||
        (on_false[k] >= 0 && on_false[k] <= static_cast<long>(k)))
      return std::optional<Expression>{};
    if (on_true[k] >= 0) ++preds[on_true[k]];
    if (on_false[k] >= 0) ++preds[on_false[k]];
  }
  // The plan: for each test from the last to the first, the operators it is
  // joined with to the folded tests after it, nearest first.
  struct Folded {
    long id;
    long on_true;
    long on_false;
  };
  std::vector<Folded> right;  // folded tests after the current one, nearest last
  std::vector<std::pair<size_t, BinaryOperator>> joins;
  for (size_t k = last + 1; k-- > 0;) {
    Folded x{static_cast<long>(k), on_true[k], on_false[k]};
    while (!right.empty()) {
      ZV_TRY_VOID(lifter.tick(at));
      Folded& y = right.back();
      const uint32_t from_x = (x.on_true == y.id) + (x.on_false == y.id);
      if (from_x == 0 || preds[y.id] != from_x) break;
      std::optional<BinaryOperator> op;
      if (x.on_true == y.id && x.on_false == y.on_false) op = BinaryOperator::LogicalAnd;
      else if (x.on_false == y.id && x.on_true == y.on_true) op = BinaryOperator::LogicalOr;
      if (!op) break;
      // x's edges to y and to the shared exit become y's own two edges.
      preds[y.id] = 0;
      const long shared = *op == BinaryOperator::LogicalAnd ? y.on_false : y.on_true;
      if (shared >= 0) --preds[shared];
      joins.emplace_back(k, *op);
      x.on_true = y.on_true;
      x.on_false = y.on_false;
      right.pop_back();
    }
    right.push_back(x);
  }
  if (right.size() != 1 || right[0].on_true != kTrue || right[0].on_false != kFalse) return std::optional<Expression>{};
  if (or_into != nullptr) *or_into = graph.or_into();
  // The values, joined as planned.
  std::vector<Expression> values;  // as `right` held them
  size_t next_join = 0;
  for (size_t k = last + 1; k-- > 0;) {
    // A test converts its value to a number unless it is one: a conversion
    // of a number, or a string cast, was written.
    Expression x = ZV_TRY(lifter.number_operand(std::move(tests[k].value), at));
    for (; next_join < joins.size() && joins[next_join].first == k; ++next_join) {
      x = ZV_TRY(left_to_right(lifter, std::move(x), std::move(values.back()), joins[next_join].second, at));
      values.pop_back();
    }
    values.push_back(std::move(x));
  }
  return std::optional<Expression>{std::move(values[0])};
}

bool is_link(Opcode op) {
  return op == Opcode::Jne || op == Opcode::Jeq || op == Opcode::ShortCircuitAnd || op == Opcode::ShortCircuitOr ||
         op == Opcode::ShortCircuitEnd;
}

bool ends_chain(Opcode op) { return op == Opcode::ShortCircuitEnd || op == Opcode::LogicalNot; }

// Reads tests after the first one (already in `tests`) while values and links
// follow; stops after a ShortCircuitEnd. The stack is left at `floor`.
// In value form, `!(a && b)` has no ShortCircuitEnd: the chain's jumps land
// on the LogicalNot, which then ends the chain like one.
LiftResult<void> read_tests(Lifter& lifter, std::vector<Test>& tests, size_t limit, size_t floor, bool value_form) {
  auto& stack = lifter.stack();
  size_t not_at = kNone;  // the nearest LogicalNot a test jumps to
  while (!ends_chain(lifter.at(tests.back().test).opcode)) {
    if (value_form) {
      const Opcode link = lifter.at(tests.back().test).opcode;
      const size_t t = lifter.target(tests.back().test);
      if ((link == Opcode::ShortCircuitAnd || link == Opcode::ShortCircuitOr) && t != kNone && t < lifter.size() &&
          t > tests.back().test && lifter.at(t).opcode == Opcode::LogicalNot && t < not_at)
        not_at = t;
    }
    const size_t start = tests.back().test + 1;
    if (start >= limit || lifter.back_target(start)) break;
    const size_t stop = std::min(limit, not_at);
    // Without a LogicalNot to stop at, a stretch with no link ends the chain.
    if (stop == limit && !lifter.may_reach_link(start, limit)) break;
    size_t k = start;
    auto done = lifter.evaluate(k, stop, floor, Lifter::Stop::AtLink);
    if (!done) {
      stack.resize(floor, Slot{make_literal(LitNull{})});
      if (done.error().fatal) return unexpected(done.error());
      break;
    }
    const bool at_not = k == not_at && k < limit;
    if (k >= limit || stack.size() != floor + 1 || stack.back().array_mark ||
        !(at_not || is_link(lifter.at(k).opcode))) {
      stack.resize(floor, Slot{make_literal(LitNull{})});
      break;
    }
    Slot value = std::move(stack.back());
    stack.pop_back();
    tests.push_back(Test{std::move(value), start, k});
  }
  return {};
}

}  // namespace

LiftResult<bool> rule_value_chain(Lifter& lifter, size_t& i, size_t limit) {
  auto& stack = lifter.stack();
  if (stack.empty() || stack.back().array_mark) return false;
  Slot first = std::move(stack.back());
  stack.pop_back();
  const size_t floor = stack.size();
  std::vector<Test> tests;
  tests.push_back(Test{std::move(first), kNone, i});
  ZV_TRY_VOID(read_tests(lifter, tests, limit, floor, true));
  const Opcode end_op = lifter.at(tests.back().test).opcode;
  if (tests.size() > 1 && ends_chain(end_op)) {
    auto value = ZV_TRY(fold(lifter, tests, tests.size() - 1, false, i));
    if (value) {
      if (end_op == Opcode::LogicalNot) {
        value = ZV_TRY(lifter.built(make_unary(std::move(*value), UnaryOperator::LogicalNot), tests.back().test));
      }
      lifter.push(std::move(*value));
      i = tests.back().test + 1;
      return true;
    }
  }
  stack.push_back(std::move(tests.front().value));
  return false;
}

LiftResult<JumpCondition> rule_jump_condition(Lifter& lifter, size_t i, size_t limit, size_t loop_head,
                                              size_t if_false) {
  auto& stack = lifter.stack();
  ZV_TRY_VOID(lifter.ready(i));
  Slot first = lifter.take();
  const size_t floor = stack.size();
  std::vector<Test> tests;
  tests.push_back(Test{std::move(first), kNone, i});
  ZV_TRY_VOID(read_tests(lifter, tests, limit, floor, false));
  // The longest prefix of the tests that is a whole condition.
  for (size_t last = tests.size(); last-- > 0;) {
    if (lifter.at(tests[last].test).opcode != Opcode::Jne) continue;
    const size_t f = lifter.target(tests[last].test);
    if (f == kNone || f <= tests[last].test) continue;
    // A while loop inside an if: its tests may exit to the if's false
    // target. Only where the loop's back jump closes it at this test.
    const bool loop = loop_head != kNone && if_false != kNone && if_false != f && f > tests[last].test + 1 &&
                      lifter.at(f - 1).opcode == Opcode::Jmp && lifter.target(f - 1) == loop_head;
    if (loop) {
      bool exits = false;
      for (size_t k = 0; k < last; ++k) exits = exits || lifter.target(tests[k].test) == if_false;
      if (exits) {
        auto value = ZV_TRY(fold(lifter, tests, last, true, i, if_false));
        if (value) return JumpCondition{std::move(*value), tests[last].test + 1, f, false, true};
      }
    }
    size_t or_into = kNone;
    auto value = ZV_TRY(fold(lifter, tests, last, true, i, kNone, loop_head == kNone ? &or_into : nullptr));
    if (value) {
      bool zero = false;
      for (size_t k = 0; k < last; ++k) zero = zero || lifter.jumps_to_zero(tests[k].test);
      return JumpCondition{std::move(*value), tests[last].test + 1, f, zero, false, or_into};
    }
  }
  return unexpected(lifter.fail("condition whose jumps make no && / || shape", i));
}

}  // namespace zorvan::readable
