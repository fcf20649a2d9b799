// switch (v) { case a: A; break; default: D; }:
//   Jmp TEST; A; Jmp BREAK; D; Jmp BREAK;
//   TEST: v; (Copy; label; Equal; Jeq CASE)*; [Jmp DEFAULT]; BREAK: Pop
// Case bodies come before the tests. Labels stacked on one body are tested
// last written first, so they print in the reverse of test order. Tests
// after a default that is not the last label are unreachable (not loaded), and
// so is the final Pop when every case returns.
#include <algorithm>
#include <map>

#include "readable/lifter.h"

namespace zorvan::readable {

LiftResult<bool> rule_switch(Lifter& lifter, size_t& i, size_t end, std::vector<AstNode>& out,
                             const JumpTargets& jumps) {
  const size_t t = lifter.target(i);
  if (t == kNone || t <= i + 1 || t >= end) return false;
  auto& stack = lifter.stack();
  const size_t floor = stack.size();
  auto undo = [&] { stack.resize(floor, Slot{make_literal(LitNull{})}); };

  size_t k = t;
  auto value_read = lifter.evaluate(k, end, floor, Lifter::Stop::AtCopy);
  if (!value_read) {
    undo();
    if (value_read.error().fatal) return unexpected(value_read.error());
    return false;
  }
  if (k >= end || stack.size() != floor + 1 || stack.back().array_mark) {
    undo();
    return false;
  }
  std::vector<std::pair<Expression, size_t>> tests;  // label, case body
  while (k < end && lifter.at(k).opcode == Opcode::Copy) {
    size_t q = k + 1;
    while (q + 1 < end && !(lifter.at(q).opcode == Opcode::Equal && lifter.at(q + 1).opcode == Opcode::Jeq)) {
      ++q;
    }
    if (q + 1 >= end) {
      undo();
      return false;
    }
    size_t m = k + 1;
    auto label_read = lifter.evaluate(m, q, floor + 1, Lifter::Stop::AtLimit);
    if (!label_read || m != q || stack.size() != floor + 2 || stack.back().array_mark) {
      undo();
      if (!label_read && label_read.error().fatal) return unexpected(label_read.error());
      return false;
    }
    Slot label = std::move(stack.back());
    stack.pop_back();
    tests.emplace_back(ZV_TRY(lifter.sink(std::move(label), q)), lifter.target(q + 1));
    k = q + 2;
  }
  size_t default_at = kNone;
  if (k < end && lifter.at(k).opcode == Opcode::Jmp) default_at = lifter.target(k++);
  if (tests.empty() && default_at == kNone) {
    undo();
    return false;
  }
  // The Pop after the tests is unreachable, and not loaded, when every case
  // returns and a default catches the rest: then nothing can break.
  const bool pop_loaded = k < end && lifter.at(k).opcode == Opcode::Pop;
  if (!pop_loaded && default_at == kNone) {
    undo();
    return false;
  }
  const size_t brk = pop_loaded ? k : kNone;
  std::map<size_t, SwitchCase> cases;
  auto in_bodies = [&](size_t at) { return at != kNone && at > i && at < t; };
  for (auto& [label, at] : tests) {
    if (!in_bodies(at)) {
      undo();
      return false;
    }
    cases[at].labels.insert(cases[at].labels.begin(), std::optional<Expression>(std::move(label)));
  }
  if (default_at != kNone) {
    if (!in_bodies(default_at)) {
      undo();
      return false;
    }
    cases[default_at].labels.push_back(std::nullopt);
  }
  if (cases.begin()->first != i + 1) {
    undo();
    return false;
  }
  Slot value = ZV_TRY(lifter.pop(t));
  for (auto it = cases.begin(); it != cases.end(); ++it) {
    auto next = std::next(it);
    const size_t body_end = next == cases.end() ? t : next->first;
    // continue inside a switch jumps to the start of its own case body.
    ZV_TRY_VOID(lifter.run(it->first, body_end, it->second.body.statements,
                           JumpTargets{brk, it->first, jumps.if_false, true}));
  }
  std::vector<SwitchCase> list;
  for (auto& [at, c] : cases) list.push_back(std::move(c));
  out.push_back(ZV_TRY(lifter.built(make_switch(ZV_TRY(lifter.sink(std::move(value), t)), std::move(list)), i)));
  i = pop_loaded ? k + 1 : k;
  return true;
}

}  // namespace zorvan::readable
