// Readable lifting of one function: the inverse of the GS2 compiler's code
// generator.
//
// The function's reachable instructions are read in address order with a
// value stack that holds expressions; statements appear only where an
// instruction has an effect (an assignment, a call whose value is dropped, a
// return...). Control constructs are recognised by the layouts the compiler
// gives them, each by a named rule in its own file:
//
//   rule_ternary        c ? a : b                      (value form, in any position)
//   rule_short_circuit  && / || chains, value and jump form, into one value
//   rule_if_else        if / else / else if
//   rule_while          while, with break and continue
//   rule_foreach        for (v : array)
//   rule_with           with (obj)
//   rule_new_block      new T(arg) { ... } with its addcontrol
//   rule_switch         switch with case, default, stacked labels, break
//   rule_assignment     compound and chained assignments, ++ / -- as values
//   rule_for            while -> for (init; cond; post) where the layout shows one
//   rule_kept_values    values left on the stack: bare expressions, unbraced calls
//
// A layout no rule explains fails the function with a LiftError; the caller
// prints the function in complete mode instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ast/ast.h"
#include "decompiler/call_budget.h"
#include "function.h"
#include "module.h"
#include "readable/readable.h"

namespace zorvan::readable {

struct LiftError {
  std::string reason;
  uint64_t address = 0;  // where lifting stopped
  bool fatal = false;     // the work limit: no other reading is tried
  std::string to_string() const;
};

template <class T>
using LiftResult = Result<T, LiftError>;

// What the compiler knows of a value when it decides whether to convert it:
// a number (an integer literal or an operator's result), a float literal,
// a string, or anything else (a variable, a member, most calls). It decides
// on the expression as written, so this is read from the lifted expression.
enum class ValueKind : uint8_t { Number, Float, String, Other };
ValueKind value_kind(const Expression& e);
inline bool is_numeric(ValueKind k) { return k == ValueKind::Number || k == ValueKind::Float; }

inline constexpr size_t kNone = static_cast<size_t>(-1);

// The compiler keeps one text per literal spelling, and a minus written right
// before a float literal prepends one more '-' to that shared text when the
// literal is emitted: `-0.25` stores "-0.25", the next `-0.25` "--0.25", and
// a plain `0.25` after them "--0.25" too. Replayed over a file's float
// literals in address order (the order the compiler emits them), this finds
// the spelling each was written with; the map holds the ones whose stored
// text differs from it ("--0.25" written `-0.25`, "-0.25" written `0.25`).
using FloatSpellings = std::unordered_map<uint64_t, std::string>;
FloatSpellings float_spellings(const Module& module);

// The last conversion applied to a value. Operators and conditions convert
// their operands themselves; a conversion that reaches anything else was
// written in the source (`float(x)`).
enum class Conversion : uint8_t { None, Float, String, Object };

struct Slot {
  Expression expr;
  bool array_mark = false;  // a PushArray: the start of a call's or a literal's list
  bool copy = false;        // made by Copy
  bool compound = false;    // an operation whose left operand was a copy: `x op= y` pending
  bool new_argument = false;  // the argument of a `new` (after New)
  Conversion conv = Conversion::None;
  // At statement level: the last instruction of the value (kNone while it
  // is being built) and how many statements its list held then. A value
  // nothing takes is a statement the compiler did not pop; these say where
  // it goes.
  size_t made = kNone;
  size_t out_pos = 0;
};

// Where break and continue jump inside the construct being lifted.
struct JumpTargets {
  size_t break_at = kNone;
  size_t continue_at = kNone;
  // The false target of the innermost if whose then-part is being lifted:
  // the compiler gives the && / || of a while condition there the if's
  // labels.
  size_t if_false = kNone;
  // continue_at is the start of a switch case: the compiler sends a
  // continue inside a switch there, not to the loop.
  bool continue_in_case = false;
};

// A condition read in jump form: the value, where the then-part starts and
// where control goes when the value is false.
struct JumpCondition {
  Expression value;
  size_t then_start = 0;
  size_t false_target = 0;
  // A test jumps to address 0 outside the function: the compiler's unfilled
  // label of `while (a && b)`, read as the false target.
  bool jumps_to_zero = false;
  // A while's test jumps to the enclosing if's false target (`while (a && b)`
  // inside an if), read as the loop's false exit.
  bool exits_to_if = false;
  // An if's || jumps to the final test of a while loop inside the if
  // (kNone: none does).
  size_t or_into_loop = kNone;
};

class Lifter {
 public:
  // `work_limit` bounds the instructions stepped, retries included; copies
  // of values spend `budget`'s copy allowance, shared with the whole call.
  Lifter(const Function& function, uint64_t work_limit, CallBudget& budget);

  // The whole function as a FunctionDecl.
  LiftResult<AstNode> lift();

  uint64_t work_done() const { return work_; }

  // Records every statement construct lifted (with nested ones) in `trace`.
  void set_trace(std::vector<ConstructSpan>* trace) { trace_ = trace; }

  // Lambdas: a `Jmp` over the body of a function of `module` makes that
  // function a value here; the addresses of the functions so inlined are
  // added to `inlined`.
  void set_module(const Module* module, std::vector<uint64_t>* inlined) {
    module_ = module;
    inlined_ = inlined;
  }
  // Float literals whose stored text is not how the source wrote them, by
  // address (see float_spellings()).
  void set_float_spellings(const FloatSpellings* spellings) { float_spellings_ = spellings; }

  // ---- Used by the rules --------------------------------------------------
  size_t size() const { return code_.size(); }
  const Instruction& at(size_t i) const { return *code_[i]; }
  // Index of a jump's target: the instruction at that address, size() for an
  // address past the function's last instruction; kNone otherwise.
  size_t target(size_t i) const {
    return i < targets_.size() && targets_[i] != kNotJump ? targets_[i] : find_target(i);
  }
  // Whether instruction i jumps to address 0 and that is not in the function.
  bool jumps_to_zero(size_t i) const;
  // Whether some later instruction jumps back to index i (a loop head).
  bool back_target(size_t i) const { return i < back_targets_.size() && back_targets_[i]; }

  // Quick answers from the layout alone, so that rules skip readings that
  // cannot work (false: evaluate() would fail there whatever the stack holds;
  // true: it may work, try it).
  // evaluate(from, to, Stop::AtLimit) can end exactly at `to`: every
  // instruction on its way is plain, a ternary inside [from, to), a
  // short circuit whose ShortCircuitEnd lies before `to`, or a lambda's Jmp.
  // With `not_assignment`, also false when the value left would be an
  // assignment: the last instruction, outside any ternary, assigns.
  bool may_evaluate_to(size_t from, size_t to, bool not_assignment = false) const;
  // evaluate(from, limit, Stop::AtLink) can stop at a condition link before
  // `limit`: the first control instruction from `from` on is one, or a
  // lambda's Jmp.
  bool may_reach_link(size_t from, size_t limit) const;

  LiftError fail(std::string reason, size_t i) const;

  // Lifts the statements of [begin, end) into `out`, leaving the stack as it
  // found it.
  // With `unbraced`, a body that is only one value left unused (an unbraced
  // call or x++, which the compiler does not pop) becomes that statement
  // and sets *unbraced.
  // With `left`, one value left at the end (a call the compiler did not
  // pop as a for loop's post step) is moved there.
  LiftResult<void> run(size_t begin, size_t end, std::vector<AstNode>& out, const JumpTargets& jumps,
                       bool* unbraced = nullptr, std::optional<Slot>* left = nullptr);

  // Evaluates values from i (not past `limit`) above `floor` stack entries
  // and makes no statement: anything with an effect fails. Stops at `limit`,
  // or with Stop::AtLink at the first condition link (Jne, Jeq,
  // ShortCircuitAnd/Or/End) that tests the one value above the floor, or
  // with Stop::AtCopy at a Copy of that one value or a Jmp after it (a
  // switch's tests or its lone default).
  enum class Stop : uint8_t { AtLimit, AtLink, AtCopy };
  LiftResult<void> evaluate(size_t& i, size_t limit, size_t floor, Stop stop);

  // The value stack.
  std::vector<Slot>& stack() { return stack_; }
  LiftResult<Slot> pop(size_t i);
  // pop() in two steps for the hot paths (operators, members, elements,
  // assignments), without moving the value through a result: ready()
  // makes sure a value lies above the floor (an assignment taken back, as
  // pop() does) and fails where pop() would; take() then moves it off.
  LiftResult<void> ready(size_t i);
  Slot take() {
    Slot s(std::move(stack_.back()));
    stack_.pop_back();
    return s;
  }
  void push(Expression e) { stack_.emplace_back(std::move(e)); }
  // Pushes a builder's result, or fails with its error.
  LiftResult<void> push(AstResult<Expression>&& r, size_t i) {
    if (!r) return unexpected(fail(r.error().to_string(), i));
    stack_.emplace_back(std::move(*r));
    return {};
  }
  // A value as written where the compiler adds no conversion: a Float
  // conversion there was written as float(x).
  LiftResult<Expression> sink(Slot&& slot, size_t i);
  // A value taken by an operator or condition, which converts on its own.
  static Expression operand(Slot&& slot) { return std::move(slot.expr); }
  // A value the compiler converts to a number unless it is one already
  // (arithmetic, an index, a builtin's number argument): a Float conversion
  // of a number was written as float(x), and a string cast stays.
  LiftResult<Expression> number_operand(Slot&& slot, size_t i);
  // A value the compiler converts to a string unless it is one already (the
  // operands of `@`): a string cast of a string, or a Float conversion, was
  // written.
  LiftResult<Expression> string_operand(Slot&& slot, size_t i);

  // `a[i, j, ...]` from the stack's top: the indexes (two or more) and the
  // array under them. The comma-index opcodes do not say how many indexes
  // they take; the array is the value laid out as one (converted to an
  // object, or an element, literal or this/temp...), the indexes are numbers.
  LiftResult<Expression> pop_multi_index(size_t i);

  // Builder results as lift results.
  template <class T>
  LiftResult<T> built(AstResult<T>&& r, size_t i) const {
    if (!r) return unexpected(fail(r.error().to_string(), i));
    return std::move(*r);
  }

  // Statement lists being filled: an assignment statement that turns out to
  // be the value of what follows (`if (x = f())`) is taken back.
  void note_assignment(std::vector<AstNode>* out);
  size_t statement_start() const { return statement_start_; }
  // The stack height of the innermost run(): its statement level.
  size_t run_base() const { return current_base_; }
  // Pops below this height fail.
  size_t floor() const { return floor_; }
  size_t retracted_start() const { return retracted_start_; }
  // The final test of the last while loop lifted inside the innermost if:
  // the compiler binds that if's || label there.
  size_t& last_loop_test() { return last_loop_test_; }
  // A comment for the if or while whose final test is at `test` (a reading
  // that is tried and dropped may leave one; only that test takes it).
  void note_condition(size_t test, std::string comment) { condition_notes_[test] = std::move(comment); }

  // Values at the bottom of the innermost run()'s stack that nothing takes:
  // the `n` lowest become statements that keep their value on the stack,
  // each where it was made in `out`. Fails when one cannot be a statement.
  // Returns the index of the instruction after the last of them.
  LiftResult<size_t> settle(size_t n, std::vector<AstNode>& out, size_t i);
  // Whether the `n` lowest values of the innermost run() can be settled.
  bool settleable(size_t n) const;

  // One instruction step of the work budget.
  LiftResult<void> tick(size_t i);
  // A fatal error: no other reading of the input is tried.
  LiftError fatal(std::string reason, size_t i) const;

 private:
  // One instruction inside run(): control constructs go to their rules.
  LiftResult<void> statement_step(size_t& i, size_t end, std::vector<AstNode>& out, const JumpTargets& jumps,
                                  size_t expr_start);
  LiftResult<void> construct_step(size_t& i, size_t end, std::vector<AstNode>& out, const JumpTargets& jumps,
                                  size_t expr_start);
  // An instruction without control flow; a statement it makes goes to `out`
  // (nullptr: none allowed).
  LiftResult<void> plain_step(size_t i, std::vector<AstNode>* out);
  LiftResult<void> header(size_t& i, ArrayKind& params);
  // Whether the AccessMember at i only makes the element below it a callee.
  bool element_callee(size_t i) const;

  size_t find_target(size_t i) const;

  const Function& function_;
  // The function's instructions in address order (they stay in its blocks).
  std::vector<const Instruction*> code_;
  // target(i) of every jump, worked out once: rules ask for the targets of
  // the same jumps again and again. kNotJump for other instructions.
  static constexpr size_t kNotJump = kNone - 1;
  std::vector<size_t> targets_;
  std::vector<bool> back_targets_;
  // From each index, the next control instruction (a condition link, Jmp,
  // With, ForEach, Ret or WithEnd) and the next ShortCircuitEnd; size() for
  // none. One entry more than the code, for index size().
  std::vector<uint32_t> next_control_;
  std::vector<uint32_t> next_chain_end_;
  std::vector<Slot> stack_;
  size_t floor_ = 0;  // pops below this fail
  std::vector<AstNode>* current_out_ = nullptr;  // the innermost run()'s list
  size_t current_base_ = 0;                       // and its stack height
  size_t statement_start_ = 0;                    // where its current statement began
  struct {
    std::vector<AstNode>* out = nullptr;
    size_t size = 0;
    size_t start = 0;
  } last_assignment_;
  size_t retracted_start_ = kNone;  // the start of the last assignment taken back
  size_t last_loop_test_ = kNone;
  // In the innermost run(): a loop head reached with one value left on the
  // stack (a call the compiler did not pop as a for loop's init).
  size_t value_head_ = kNone;
  std::map<size_t, std::string> condition_notes_;
  uint64_t work_ = 0;
  uint64_t work_limit_;
  CallBudget& budget_;
  uint32_t depth_ = 0;  // nested run()/evaluate() calls
  const Module* module_ = nullptr;
  std::vector<uint64_t>* inlined_ = nullptr;
  const FloatSpellings* float_spellings_ = nullptr;
  std::vector<std::pair<std::string, AstNode>> lambdas_;  // lifted, waiting for their name
  std::vector<std::pair<uint64_t, size_t>> kept_at_;      // settle()'s statements: node id, last instruction
  std::vector<ConstructSpan>* trace_ = nullptr;

  // At a Jmp at i over a lambda's body: lifts it and returns true.
  LiftResult<bool> lambda(size_t i);
};

// Whether a slot is laid out as the object of a member access: converted to
// an object, or one the compiler leaves unconverted there (this, temp...,
// an element). Operands of arithmetic never look like that: they are
// converted to numbers.
bool laid_out_as_object(const Slot& s);

// ---- Rules (one file each) --------------------------------------------------

// At a Jne at i: `c ? a : b`. On success pushes the ternary and moves i past
// it; returns false (stack unchanged) when the layout is not a ternary.
LiftResult<bool> rule_ternary(Lifter& lifter, size_t& i, size_t limit);

// At a ShortCircuitAnd/Or at i whose chain ends in a ShortCircuitEnd: pushes
// the chain's value and moves i past the ShortCircuitEnd. Returns false
// (stack unchanged) when the chain is not in value form.
LiftResult<bool> rule_value_chain(Lifter& lifter, size_t& i, size_t limit);

// At a condition link at i whose first operand is on the stack: the longest
// jump-form condition that starts there (a && b || c ...). `loop_head`, when
// not kNone, is where a while loop would start (its condition's first
// instruction); a test of that loop may exit to `if_false`.
LiftResult<JumpCondition> rule_jump_condition(Lifter& lifter, size_t i, size_t limit, size_t loop_head = kNone,
                                              size_t if_false = kNone);

// Statement rules: each may consume the construct starting at i, append its
// statement to `out`, move i past it and return true; false leaves all as it was.
LiftResult<bool> rule_while(Lifter& lifter, JumpCondition& cond, size_t expr_start, size_t& i, size_t end,
                            std::vector<AstNode>& out, const JumpTargets& jumps);
LiftResult<void> rule_if_else(Lifter& lifter, JumpCondition cond, size_t& i, size_t end, std::vector<AstNode>& out,
                              const JumpTargets& jumps);
LiftResult<bool> rule_foreach(Lifter& lifter, size_t& i, std::vector<AstNode>& out, const JumpTargets& jumps);
LiftResult<bool> rule_with(Lifter& lifter, size_t& i, std::vector<AstNode>& out, const JumpTargets& jumps);
LiftResult<bool> rule_new_block(Lifter& lifter, size_t& i, std::vector<AstNode>& out, const JumpTargets& jumps);
LiftResult<bool> rule_switch(Lifter& lifter, size_t& i, size_t end, std::vector<AstNode>& out,
                             const JumpTargets& jumps);
// Assign / AssignArray / Pop at i: compound and chained assignments and
// ++ / -- values; other forms become plain statements.
LiftResult<void> rule_assignment(Lifter& lifter, size_t i, std::vector<AstNode>* out);
LiftResult<void> rule_pop(Lifter& lifter, size_t i, std::vector<AstNode>* out);
// A loop whose head is reached with a call left on the stack (`for (f(); c;
// g())`: the compiler pops neither the init call nor a post call):
// the call under the condition is the init of a for loop.
LiftResult<bool> rule_for_call_init(Lifter& lifter, JumpCondition& cond, size_t head, size_t& i, size_t end,
                                    std::vector<AstNode>& out, const JumpTargets& jumps);
// Over a lifted statement list: `init; while (c) { ...; post; }` becomes a
// for loop where the loop's post step and its variable show one.
void rule_for(std::vector<AstNode>& statements);
// The variable a statement assigns (`x = v`; with `step` also `x op= v`,
// `x++`), or nullptr.
const Expression* assigned_variable(const AstNode& node, bool step);
// Whether a statement is a value the compiler left on the stack, and
// whether that value is a call.
bool kept_value(const AstNode& node);
bool kept_call(const AstNode& node);
// The first statement that keeps a value on the stack where no source can
// put one: a call, ++/-- or assignment outside an unbraced body (written
// braced, the compiler pops it or leaves nothing). nullptr if none.
const AstNode* misplaced_kept_value(const std::vector<AstNode>& statements);

}  // namespace zorvan::readable
