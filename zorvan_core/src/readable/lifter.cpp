// The driver of readable lifting: the function's instructions in address
// order, the value stack, and the steps of instructions without control flow.
#include "readable/lifter.h"

#include <algorithm>

#include "decompiler/handlers/handler_registry.h"
#include "readable/builtins.h"

namespace zorvan::readable {
namespace {

// Restores the stack floor when a reading ends, however it ends.
struct FloorGuard {
  size_t& floor;
  size_t saved;
  FloorGuard(size_t& f, size_t value) : floor(f), saved(f) { floor = value; }
  ~FloorGuard() { floor = saved; }
};

}  // namespace

std::string LiftError::to_string() const {
  return reason + " (at address " + std::to_string(address) + ")";
}

Lifter::Lifter(const Function& function, uint64_t work_limit, CallBudget& budget)
    : function_(function), work_limit_(work_limit), budget_(budget) {
  size_t count = 0;
  for (const BasicBlock& block : function.blocks()) count += block.instructions.size();
  code_.reserve(count);
  // Blocks come in address order already; sorting is for any other input.
  bool sorted = true;
  for (const BasicBlock& block : function.blocks()) {
    for (const Instruction& ins : block.instructions) {
      if (!code_.empty() && ins.address < code_.back()->address) sorted = false;
      code_.push_back(&ins);
    }
  }
  if (!sorted) {
    std::stable_sort(code_.begin(), code_.end(),
                     [](const Instruction* a, const Instruction* b) { return a->address < b->address; });
  }
  targets_.assign(code_.size(), kNotJump);
  back_targets_.assign(code_.size() + 1, false);
  stack_.reserve(32);
  // One pass from the end: jump targets, and per instruction the next
  // control instruction and the next ShortCircuitEnd.
  next_control_.resize(code_.size() + 1);
  next_chain_end_.resize(code_.size() + 1);
  next_control_[code_.size()] = next_chain_end_[code_.size()] = static_cast<uint32_t>(code_.size());
  for (size_t i = code_.size(); i-- > 0;) {
    const Opcode op = code_[i]->opcode;
    const bool jump = takes_jump_target(op);
    if (jump) {
      const size_t t = targets_[i] = find_target(i);
      if (t != kNone && t <= i) back_targets_[t] = true;
    }
    const bool control = jump || op == Opcode::ShortCircuitEnd || op == Opcode::Ret || op == Opcode::WithEnd;
    next_control_[i] = control ? static_cast<uint32_t>(i) : next_control_[i + 1];
    next_chain_end_[i] = op == Opcode::ShortCircuitEnd ? static_cast<uint32_t>(i) : next_chain_end_[i + 1];
  }
}

bool Lifter::may_evaluate_to(size_t from, size_t to, bool not_assignment) const {
  size_t k = from;
  while (k < to) {
    k = next_control_[k];
    if (k >= to) {
      // Straight code up to `to`: its last instruction makes the value.
      const Opcode last = code_[to - 1]->opcode;
      return !not_assignment || (last != Opcode::Assign && last != Opcode::AssignArray &&
                                 last != Opcode::AssignMultiDimensionalArray);
    }
    switch (code_[k]->opcode) {
      case Opcode::Jne: {
        // Passes only as a ternary inside the range (rule_ternary's layout);
        // evaluation goes on after it.
        const size_t e = targets_[k];
        if (e == kNone || e <= k + 1 || e > to || code_[e - 1]->opcode != Opcode::Jmp) return false;
        const size_t j = targets_[e - 1];
        if (j == kNone || j < e || j > to) return false;
        k = j;
        break;
      }
      case Opcode::ShortCircuitAnd:
      case Opcode::ShortCircuitOr: return next_chain_end_[k] < to;
      case Opcode::Jmp: return targets_[k] == k + 1;
      default: return false;
    }
  }
  return true;
}

bool Lifter::may_reach_link(size_t from, size_t limit) const {
  if (from >= limit) return false;
  const size_t k = next_control_[from];
  if (k >= limit) return false;
  switch (code_[k]->opcode) {
    case Opcode::Jne:
    case Opcode::Jeq:
    case Opcode::ShortCircuitAnd:
    case Opcode::ShortCircuitOr:
    case Opcode::ShortCircuitEnd: return true;
    case Opcode::Jmp: return targets_[k] == k + 1;
    default: return false;
  }
}

size_t Lifter::find_target(size_t i) const {
  const auto& operand = code_[i]->operand;
  if (!operand || !operand->is_number()) return kNone;
  const int32_t number = std::get<Operand::Number>(operand->value).value;
  if (number < 0) return kNone;
  const auto address = static_cast<uint64_t>(number);
  // A function's instructions usually have consecutive addresses: the target
  // then sits at its offset from the first one, found without a search.
  // A match there with a lower address before it is the search's answer.
  if (!code_.empty() && address >= code_.front()->address) {
    const uint64_t offset = address - code_.front()->address;
    if (offset < code_.size() && code_[offset]->address == address &&
        (offset == 0 || code_[offset - 1]->address < address)) {
      return static_cast<size_t>(offset);
    }
  }
  auto it = std::lower_bound(code_.begin(), code_.end(), address,
                             [](const Instruction* ins, uint64_t a) { return ins->address < a; });
  if (it == code_.end()) return code_.size();
  if ((*it)->address != address) return kNone;
  return static_cast<size_t>(it - code_.begin());
}

bool Lifter::jumps_to_zero(size_t i) const {
  const auto& operand = code_[i]->operand;
  return operand && operand->is_number() && std::get<Operand::Number>(operand->value).value == 0 &&
         target(i) == kNone;
}

LiftError Lifter::fail(std::string reason, size_t i) const {
  uint64_t address = i < code_.size() ? code_[i]->address : (code_.empty() ? 0 : code_.back()->address + 1);
  return LiftError{std::move(reason), address};
}

LiftError Lifter::fatal(std::string reason, size_t i) const {
  LiftError error = fail(std::move(reason), i);
  error.fatal = true;
  return error;
}

LiftResult<void> Lifter::tick(size_t i) {
  if (++work_ > work_limit_) return unexpected(fatal("work limit reached", i));
  return {};
}

namespace {

// Counts one level of nested reading; the lifter recurses once or twice per
// level of the tree it builds, which the nesting limit bounds.
struct DepthGuard {
  uint32_t& depth;
  explicit DepthGuard(uint32_t& d) : depth(d) { ++depth; }
  ~DepthGuard() { --depth; }
};

}  // namespace

void Lifter::note_assignment(std::vector<AstNode>* out) {
  if (out != nullptr && out == current_out_) last_assignment_ = {out, out->size(), statement_start_};
}

LiftResult<void> Lifter::ready(size_t i) {
  if (stack_.size() <= floor_) {
    // An assignment whose value is used: its statement, the last one made
    // in this list, becomes the value.
    if (last_assignment_.out != nullptr && last_assignment_.out == current_out_ && floor_ == current_base_ &&
        current_out_->size() == last_assignment_.size && stack_.size() == floor_) {
      AstNode node = std::move(current_out_->back());
      current_out_->pop_back();
      last_assignment_.out = nullptr;
      retracted_start_ = last_assignment_.start;
      auto* statement = node.as<Statement>();
      stack_.push_back(Slot{std::move(std::get<ExpressionStatement>(statement->kind).value)});
      return {};
    }
    return unexpected(fail("value stack underflow", i));
  }
  if (stack_.back().array_mark) {
    stack_.pop_back();
    return unexpected(fail("list start used as a value", i));
  }
  return {};
}

LiftResult<Slot> Lifter::pop(size_t i) {
  ZV_TRY_VOID(ready(i));
  return take();
}

LiftResult<Expression> Lifter::sink(Slot&& slot, size_t i) {
  if (slot.conv == Conversion::String) {
    // `@x`: GS2's string cast.
    return built(make_unary(std::move(slot.expr), UnaryOperator::StringCast), i);
  }
  if (slot.conv == Conversion::Float) {
    return built(make_call(make_identifier("float"), [&] {
                   std::vector<Expression> args;
                   args.push_back(std::move(slot.expr));
                   return args;
                 }()),
                 i);
  }
  return std::move(slot.expr);
}

LiftResult<Expression> Lifter::number_operand(Slot&& slot, size_t i) {
  if (slot.conv == Conversion::String || (slot.conv == Conversion::Float && is_numeric(value_kind(slot.expr)))) {
    return sink(std::move(slot), i);
  }
  return std::move(slot.expr);
}

LiftResult<Expression> Lifter::string_operand(Slot&& slot, size_t i) {
  if (slot.conv == Conversion::Float || (slot.conv == Conversion::String && value_kind(slot.expr) == ValueKind::String)) {
    return sink(std::move(slot), i);
  }
  return std::move(slot.expr);
}

ValueKind value_kind(const Expression& e) {
  if (const auto* lit = e.as<Literal>()) {
    if (std::holds_alternative<LitNumber>(*lit)) return ValueKind::Number;
    if (std::holds_alternative<LitFloat>(*lit)) return ValueKind::Float;
    if (std::holds_alternative<LitString>(*lit)) return ValueKind::String;
    return ValueKind::Other;
  }
  if (const auto* bin = e.as<BinaryOperation>()) {
    return bin->op == BinaryOperator::Join ? ValueKind::String : ValueKind::Number;
  }
  if (const auto* un = e.as<UnaryOperation>()) {
    // `~x` and `@x` keep the kind of their operand.
    if (un->op == UnaryOperator::BitwiseNot || un->op == UnaryOperator::StringCast) return value_kind(*un->operand);
    return ValueKind::Number;
  }
  if (const auto* call = e.as<FunctionCall>()) {
    const auto& items = array_elements(call->arguments);
    if (items.empty()) return ValueKind::Other;
    const auto* callee = items.front().as<Identifier>();
    if (callee && (callee->name == "int" || callee->name == "float" || callee->name == "pow")) return ValueKind::Number;
    if (callee && callee->name == "_") return ValueKind::String;
    return ValueKind::Other;
  }
  if (const auto* a = e.as<AssignValue>(); a && !a->op) return value_kind(*a->value);  // `x = v` is v
  if (const auto* t = e.as<Ternary>()) {
    // Both arms of one kind keep it.
    const ValueKind a = value_kind(*t->then_value);
    return a == value_kind(*t->else_value) ? a : ValueKind::Other;
  }
  return ValueKind::Other;
}

FloatSpellings float_spellings(const Module& module) {
  std::vector<std::pair<uint64_t, std::string_view>> floats;
  for (const Function& f : module.functions()) {
    for (const BasicBlock& block : f.blocks()) {
      for (const Instruction& ins : block.instructions) {
        if (ins.opcode == Opcode::PushNumber && ins.operand && ins.operand->is_float()) {
          floats.emplace_back(ins.address, std::get<Operand::Float>(ins.operand->value).text);
        }
      }
    }
  }
  std::sort(floats.begin(), floats.end());
  FloatSpellings spellings;
  std::unordered_map<std::string_view, size_t> minuses;  // by spelling: the '-' its shared text has grown
  for (const auto& [address, text] : floats) {
    const size_t k = text.find_first_not_of('-');
    if (k == 0 || k == std::string_view::npos) continue;  // never negated: as stored
    const std::string_view spelling = text.substr(k);
    size_t& grown = minuses[spelling];
    if (k == grown + 1) {
      grown = k;  // `-x`: one more '-'
      if (k > 1) spellings.emplace(address, std::string(text.substr(k - 1)));
    } else if (k == grown) {
      spellings.emplace(address, std::string(spelling));  // a plain `x` after negations
    }
    // Otherwise no source gives the text: it prints as stored.
  }
  return spellings;
}

namespace {

// An index as the compiler lays it out: converted to a number, or a number.
bool laid_out_as_index(const Slot& s) {
  if (s.array_mark) return false;
  if (s.conv == Conversion::Float) return true;
  if (s.conv != Conversion::None) return false;
  if (const auto* literal = s.expr.as<Literal>()) {
    return std::holds_alternative<LitNumber>(*literal) || std::holds_alternative<LitFloat>(*literal);
  }
  if (const auto* b = s.expr.as<BinaryOperation>()) return b->op != BinaryOperator::Join;
  if (const auto* u = s.expr.as<UnaryOperation>()) return u->op != UnaryOperator::StringCast;
  return false;
}

// An array as the compiler lays it out before its indexes: as an object,
// or an array literal (which it does not convert either).
bool laid_out_as_array(const Slot& s) {
  return laid_out_as_object(s) || (!s.array_mark && s.conv == Conversion::None && s.expr.as<ArrayExpr>());
}

}  // namespace

LiftResult<Expression> Lifter::pop_multi_index(size_t i) {
  size_t n = 0;  // indexes
  while (stack_.size() > floor_ + n + 1 && laid_out_as_index(stack_[stack_.size() - 1 - n])) ++n;
  if (n < 2 || !laid_out_as_array(stack_[stack_.size() - 1 - n])) {
    // Not told apart: the two indexes the layout has most often.
    n = 2;
  }
  if (stack_.size() < floor_ + n + 1) return unexpected(fail("value stack underflow", i));
  std::vector<Expression> indexes;
  indexes.reserve(n);
  for (size_t k = 0; k < n; ++k) indexes.push_back(ZV_TRY(number_operand(ZV_TRY(pop(i)), i)));
  std::reverse(indexes.begin(), indexes.end());
  Slot array = ZV_TRY(pop(i));
  return built(make_multi_index(operand(std::move(array)), std::move(indexes)), i);
}

// ---- Driver -------------------------------------------------------------------

LiftResult<void> Lifter::header(size_t& i, ArrayKind& params) {
  if (code_.empty() || code_[0]->opcode != Opcode::PushArray) return unexpected(fail("no parameter list", 0));
  stack_.push_back(Slot{make_literal(LitNull{}), true});
  i = 1;
  for (; i < code_.size() && code_[i]->opcode != Opcode::EndParams; ++i) {
    ZV_TRY_VOID(tick(i));
    ZV_TRY_VOID(plain_step(i, nullptr));
  }
  if (i >= code_.size()) return unexpected(fail("no end of the parameter list", i));
  std::vector<Expression> list;
  while (!stack_.empty() && !stack_.back().array_mark) {
    list.push_back(std::move(stack_.back().expr));
    stack_.pop_back();
  }
  if (stack_.empty()) return unexpected(fail("parameter list without its start", i));
  stack_.pop_back();
  // Parameters are pushed last first: the list popped is in source order.
  params = ArrayLiteral{std::move(list)};
  ++i;
  if (i >= code_.size() || code_[i]->opcode != Opcode::FunctionStart) {
    return unexpected(fail("no FunctionStart after the parameters", i));
  }
  ++i;
  return {};
}

namespace {

// "f,universe.f" is `function universe.f`; "public.g,public.universe.g" is
// `public function universe.g` (the printer reads the "public " prefix).
std::string display_name(const std::string& name) {
  std::string shown = name;
  if (auto comma = name.find(','); comma != std::string::npos) shown = name.substr(comma + 1);
  if (shown.rfind("public.", 0) == 0) return "public " + shown.substr(7);
  return shown;
}

}  // namespace

LiftResult<bool> Lifter::lambda(size_t i) {
  // The jump lands on this function's next instruction, the lambda's value;
  // a last jump out of the function (to the next function's own pre-jump)
  // passes over no lambda.
  if (module_ == nullptr || i + 1 >= code_.size() || target(i) != i + 1) return false;
  const uint64_t start = code_[i]->address + 1;
  const Function* inner = nullptr;
  for (const Function& f : module_->functions()) {
    if (f.id().address == start && f.id().name && &f != &function_) inner = &f;
  }
  if (inner == nullptr || (i + 1 < code_.size() && code_[i + 1]->address <= start)) return false;
  const std::string& full = *inner->id().name;
  const std::string name = full.rfind("public.", 0) == 0 ? full.substr(7) : full;
  Lifter child(*inner, work_limit_ - std::min(work_limit_, work_), budget_);
  child.depth_ = depth_ + 1;
  child.set_module(module_, inlined_);
  child.set_float_spellings(float_spellings_);
  auto node = child.lift();
  work_ += child.work_done();
  if (!node) return unexpected(node.error());
  if (auto* decl = node->as<FunctionDecl>()) decl->name.reset();
  lambdas_.emplace_back(name, std::move(*node));
  if (inlined_) inlined_->push_back(inner->id().address);
  return true;
}

LiftResult<AstNode> Lifter::lift() {
  const bool entry = !function_.id().name.has_value();
  size_t i = 0;
  ArrayKind params = ArrayLiteral{};
  size_t end = code_.size();
  if (entry) {
    // The entry code ends with the jump over the functions, or, in a file of
    // only top-level code, with one Ret.
    if (end > 0 && code_[end - 1]->opcode == Opcode::Jmp && target(end - 1) == code_.size()) --end;
    else if (end > 0 && code_[end - 1]->opcode == Opcode::Ret && (end < 2 || code_[end - 2]->opcode != Opcode::PushNumber)) --end;
  } else {
    ZV_TRY_VOID(header(i, params));
  }
  // The epilogue every function ends with, unless its last statement was a
  // return: then a jump may land on the final Ret (`return c ? x : 0;`).
  bool ret_targeted = false;
  for (size_t k = 0; k < code_.size() && !ret_targeted; ++k) {
    ret_targeted = takes_jump_target(code_[k]->opcode) && end > 0 && target(k) == end - 1;
  }
  // The compiler adds no epilogue after a body that already ends in Ret: a
  // `PushNumber 0; Ret` there is a `return;` written after an if that
  // returns.
  // (Right before it: unreachable code between, such as a loop's back jump,
  // was emitted last.)
  const bool written_return = !entry && end >= 3 + i && code_[end - 3]->opcode == Opcode::Ret &&
                              code_[end - 3]->address + 1 == code_[end - 2]->address;
  if (!entry && ret_targeted && end >= 2 + i && code_[end - 1]->opcode == Opcode::Ret &&
      code_[end - 2]->opcode == Opcode::Ret) {
    // `if (c) return;` as the last statement leaves no epilogue: its test
    // jumps past the function, onto the Ret that ends the file.
    --end;
  } else if (end >= 2 + i && !ret_targeted && !written_return && code_[end - 1]->opcode == Opcode::Ret &&
      code_[end - 2]->opcode == Opcode::PushNumber && code_[end - 2]->operand && code_[end - 2]->operand->is_number() &&
      std::get<Operand::Number>(code_[end - 2]->operand->value).value == 0) {
    end -= 2;
  }
  std::vector<AstNode> body;
  ZV_TRY_VOID(run(i, end, body, JumpTargets{}));
  rule_for(body);
  if (const AstNode* bad = misplaced_kept_value(body)) {
    size_t at = i;
    for (const auto& [id, k] : kept_at_) {
      if (id == bad->as<Statement>()->meta.node_id) at = k;
    }
    return unexpected(fail("a call, ++/-- or assignment whose value stays on the stack outside an unbraced body", at));
  }
  std::optional<std::string> name;
  if (!entry) name = display_name(*function_.id().name);
  return built(make_function_decl(std::move(params), std::move(body), std::move(name)), i);
}

LiftResult<void> Lifter::run(size_t begin, size_t end, std::vector<AstNode>& out, const JumpTargets& jumps,
                             bool* unbraced, std::optional<Slot>* left) {
  DepthGuard depth(depth_);
  if (depth_ > kNestingLimit) return unexpected(fatal("statements nest deeper than the limit", begin));
  const size_t base = stack_.size();
  FloorGuard guard(floor_, base);
  struct ListGuard {
    Lifter& l;
    std::vector<AstNode>* out;
    size_t base, start;
    ~ListGuard() {
      // An assignment of this list cannot be taken back once it is done.
      if (l.last_assignment_.out == l.current_out_) l.last_assignment_.out = nullptr;
      l.current_out_ = out;
      l.current_base_ = base;
      l.statement_start_ = start;
    }
  } list_guard{*this, current_out_, current_base_, statement_start_};
  current_out_ = &out;
  current_base_ = base;
  last_assignment_.out = nullptr;
  size_t i = begin;
  size_t expr_start = begin;
  retracted_start_ = kNone;
  bool made_statement = false;
  size_t value_head = kNone;
  while (i < end) {
    // A statement starts where the stack is back at its level, or after a
    // statement made above values left on the stack.
    if (stack_.size() == base || made_statement) expr_start = i;
    if (stack_.size() <= base) value_head = kNone;
    else if (stack_.size() == base + 1 && back_target(i) && value_head == kNone) value_head = i;
    statement_start_ = expr_start;
    value_head_ = value_head;
    const size_t statements_before = out.size();
    ZV_TRY_VOID(statement_step(i, end, out, jumps, expr_start));
    made_statement = out.size() > statements_before && retracted_start_ == kNone;
    // A statement taken back as a value: the expression began with it.
    if (retracted_start_ != kNone) {
      expr_start = retracted_start_;
      retracted_start_ = kNone;
    }
    // Values finished by this step: where they end and where they stand
    // among the statements, in case nothing takes them.
    for (size_t k = stack_.size(); k-- > base && stack_[k].made == kNone;) {
      stack_[k].made = i - 1;
      stack_[k].out_pos = out.size();
    }
  }
  if (i != end) return unexpected(fail("construct runs past its end", i));
  if (left != nullptr && stack_.size() == base + 1 && !stack_.back().array_mark) {
    *left = std::move(stack_.back());
    stack_.pop_back();
    return {};
  }
  if (stack_.size() != base) ZV_TRY(settle(stack_.size() - base, out, end > begin ? end - 1 : begin));
  // A body that is one value left on the stack is written without braces
  // (an unbraced call or x++ is not popped).
  if (unbraced != nullptr && out.size() == 1) {
    const auto* s = out[0].as<Statement>();
    const auto* x = s ? std::get_if<ExpressionStatement>(&s->kind) : nullptr;
    if (x && x->kept) *unbraced = true;
  }
  return {};
}

bool Lifter::settleable(size_t n) const {
  const size_t base = current_base_;
  if (floor_ != base || stack_.size() < base + n) return false;
  for (size_t k = base; k < base + n; ++k) {
    const Slot& s = stack_[k];
    // An object conversion or a list start is part of an expression that
    // goes on, never a statement of its own.
    if (s.array_mark || s.conv == Conversion::Object || s.made == kNone) return false;
  }
  return true;
}

LiftResult<size_t> Lifter::settle(size_t n, std::vector<AstNode>& out, size_t i) {
  const size_t base = current_base_;
  if (&out != current_out_ || !settleable(n)) return unexpected(fail("value left unused", i));
  size_t next = 0;
  size_t inserted = 0;
  for (size_t k = base; k < base + n; ++k) {
    Slot& s = stack_[k];
    const size_t made = s.made;
    next = made + 1;
    const size_t at = std::min(s.out_pos + inserted, out.size());
    AstNode node = ZV_TRY(built(make_expression_statement(ZV_TRY(sink(std::move(s), i))), i));
    std::get<ExpressionStatement>(node.as<Statement>()->kind).kept = true;
    kept_at_.emplace_back(node.as<Statement>()->meta.node_id, made);
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), std::move(node));
    ++inserted;
  }
  stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(base), stack_.begin() + static_cast<std::ptrdiff_t>(base + n));
  // The statements before these are done: none is taken back as a value.
  if (last_assignment_.out == &out) last_assignment_.out = nullptr;
  return next;
}
namespace {

// The name a traced construct goes by: its first statement, with an else
// that follows it in the same step.
std::string construct_kind(const std::vector<AstNode>& out, size_t first) {
  const AstNode& node = out[first];
  if (node.as<Switch>()) return "switch";
  if (node.as<ForLoop>()) return "for";
  const ControlFlow* flow = node.as<ControlFlow>();
  if (flow == nullptr) return "statement";
  switch (flow->kind) {
    case ControlFlowType::If: return out.size() > first + 1 ? "if/else" : "if";
    case ControlFlowType::ForEach: return "for each";
    default: return keyword(flow->kind);
  }
}

}  // namespace

LiftResult<void> Lifter::statement_step(size_t& i, size_t end, std::vector<AstNode>& out, const JumpTargets& jumps,
                                        size_t expr_start) {
  if (trace_ == nullptr) return construct_step(i, end, out, jumps, expr_start);
  const size_t at = i, count = out.size();
  const bool after_for = count > 0 && out.back().as<ForLoop>() != nullptr;
  ZV_TRY_VOID(construct_step(i, end, out, jumps, expr_start));
  // A rule that took more than its first instruction made a construct: a
  // new statement, or a for loop in place of the statement before it (its
  // init).
  if (i <= at + 1 || i > code_.size()) return {};
  const bool for_took_init = out.size() == count && count > 0 && !after_for && out.back().as<ForLoop>() != nullptr;
  if (out.size() > count || for_took_init) {
    const size_t first = std::min(at, expr_start);
    const std::string kind = construct_kind(out, for_took_init ? count - 1 : count);
    if (kind != "statement") trace_->push_back(ConstructSpan{code_[first]->address, code_[i - 1]->address, kind});
  }
  return {};
}

LiftResult<void> Lifter::construct_step(size_t& i, size_t end, std::vector<AstNode>& out, const JumpTargets& jumps,
                                        size_t expr_start) {
  ZV_TRY_VOID(tick(i));
  const Instruction& ins = *code_[i];
  switch (ins.opcode) {
    case Opcode::Jmp: {
      const size_t t = target(i);
      if (ZV_TRY(lambda(i))) {
        ++i;
        return {};
      }
      if (stack_.size() != floor_ && &out == current_out_ && settleable(stack_.size() - floor_)) {
        ZV_TRY(settle(stack_.size() - floor_, out, i));
      }
      if (stack_.size() != floor_) return unexpected(fail("jump with values on the stack", i));
      if (t == jumps.break_at && t != kNone) {
        out.push_back(make_break());
        ++i;
        return {};
      }
      if (t == jumps.continue_at && t != kNone) {
        out.push_back(make_continue());
        if (jumps.continue_in_case) {
          out.back().meta.add_comment(
              "varnline: the compiler sends this continue to the start of its own case, not to the loop");
        }
        ++i;
        return {};
      }
      if (t == i + 1) {  // over a lambda's body, owned by the lambda
        ++i;
        return {};
      }
      if (ZV_TRY(rule_switch(*this, i, end, out, jumps))) return {};
      return unexpected(fail("jump that no construct explains", i));
    }
    case Opcode::ShortCircuitAnd:
    case Opcode::ShortCircuitOr:
      if (ZV_TRY(rule_value_chain(*this, i, end))) return {};
      [[fallthrough]];
    case Opcode::Jne:
    case Opcode::Jeq: {
      if (ins.opcode == Opcode::Jne && ZV_TRY(rule_ternary(*this, i, end))) return {};
      const size_t value_head = value_head_;
      const size_t head = back_target(expr_start) ? expr_start : value_head;
      JumpCondition cond = ZV_TRY(rule_jump_condition(*this, i, end, head, jumps.if_false));
      // `while (x = f())`: the loop starts where the assignment did.
      if (retracted_start_ != kNone) expr_start = retracted_start_;
      if (stack_.size() == floor_ + 1 && value_head != kNone && !cond.exits_to_if &&
          ZV_TRY(rule_for_call_init(*this, cond, value_head, i, end, out, jumps)))
        return {};
      if (stack_.size() != floor_ && &out == current_out_ && settleable(stack_.size() - floor_)) {
        // Values left before the condition: the statement starts after them.
        expr_start = std::max(expr_start, ZV_TRY(settle(stack_.size() - floor_, out, i)));
      }
      if (stack_.size() != floor_) return unexpected(fail("condition with values left under it", i));
      // A comment a rule left for this condition goes above its statement.
      std::string note;
      if (auto it = condition_notes_.find(cond.then_start - 1); it != condition_notes_.end()) {
        note = std::move(it->second);
        condition_notes_.erase(it);
      }
      const size_t at = out.size();
      auto noted = [&] {
        if (!note.empty() && at < out.size()) out[at].meta.add_comment(std::move(note));
      };
      if (ZV_TRY(rule_while(*this, cond, expr_start, i, end, out, jumps))) {
        noted();
        return {};
      }
      if (cond.exits_to_if) return unexpected(fail("loop test that leaves its loop", i));
      ZV_TRY_VOID(rule_if_else(*this, std::move(cond), i, end, out, jumps));
      noted();
      return {};
    }
    case Opcode::ShortCircuitEnd: return unexpected(fail("ShortCircuitEnd outside a chain", i));
    case Opcode::With:
      if (ZV_TRY(rule_with(*this, i, out, jumps))) return {};
      return unexpected(fail("with that no construct explains", i));
    case Opcode::ForEach:
      if (ZV_TRY(rule_foreach(*this, i, out, jumps))) return {};
      return unexpected(fail("for-each that no construct explains", i));
    case Opcode::New:
      if (ZV_TRY(rule_new_block(*this, i, out, jumps))) return {};
      break;
    case Opcode::Ret: {
      Slot value = ZV_TRY(pop(i));
      if (stack_.size() > floor_ && &out == current_out_ && settleable(stack_.size() - floor_)) {
        ZV_TRY(settle(stack_.size() - floor_, out, i));
      }
      out.push_back(ZV_TRY(built(make_return(ZV_TRY(sink(std::move(value), i))), i)));
      ++i;
      return {};
    }
    default: break;
  }
  ZV_TRY_VOID(plain_step(i, &out));
  ++i;
  return {};
}

LiftResult<void> Lifter::evaluate(size_t& i, size_t limit, size_t floor, Stop stop) {
  DepthGuard depth(depth_);
  if (depth_ > kNestingLimit) return unexpected(fatal("values nest deeper than the limit", i));
  FloorGuard guard(floor_, floor);
  while (i < limit) {
    ZV_TRY_VOID(tick(i));
    const Opcode op = code_[i]->opcode;
    const bool one = stack_.size() == floor + 1;
    if (one && stop == Stop::AtCopy && (op == Opcode::Copy || op == Opcode::Jmp)) break;
    const bool link = op == Opcode::Jne || op == Opcode::Jeq || op == Opcode::ShortCircuitEnd ||
                      op == Opcode::ShortCircuitAnd || op == Opcode::ShortCircuitOr;
    if (one && stop == Stop::AtLink && link && op != Opcode::Jne) break;
    if (op == Opcode::Jne) {
      if (ZV_TRY(rule_ternary(*this, i, limit))) continue;
      if (one && stop == Stop::AtLink) break;
      return unexpected(fail("condition inside a value", i));
    }
    if (op == Opcode::ShortCircuitAnd || op == Opcode::ShortCircuitOr) {
      if (ZV_TRY(rule_value_chain(*this, i, limit))) continue;
      return unexpected(fail("short circuit inside a value that ends nowhere", i));
    }
    if (op == Opcode::Jmp && ZV_TRY(lambda(i))) {
      ++i;
      continue;
    }
    if (takes_jump_target(op) || op == Opcode::Ret || op == Opcode::WithEnd || op == Opcode::ShortCircuitEnd) {
      return unexpected(fail("control flow inside a value", i));
    }
    ZV_TRY_VOID(plain_step(i, nullptr));
    ++i;
  }
  return {};
}

// ---- Instructions without control flow ----------------------------------------

namespace {

// Operators whose operands the compiler never converts: a conversion there
// was written.
bool keeps_conversions(BinaryOperator op) {
  return op == BinaryOperator::Equal || op == BinaryOperator::NotEqual || op == BinaryOperator::In;
}

const char* object_name(Opcode op) {
  switch (op) {
    case Opcode::This: return "this";
    case Opcode::ThisO: return "thiso";
    case Opcode::Player: return "player";
    case Opcode::PlayerO: return "playero";
    case Opcode::Level: return "level";
    case Opcode::Temp: return "temp";
    case Opcode::Params: return "params";
    case Opcode::Pi: return "pi";
    default: return nullptr;
  }
}

}  // namespace

namespace {

// One of the objects that have an opcode of their own and need no
// conversion to be the object of a member.
bool is_named_object(const Expression& e) {
  const auto* id = e.as<Identifier>();
  return id && (id->name == "this" || id->name == "thiso" || id->name == "player" || id->name == "playero" ||
                id->name == "level" || id->name == "temp");
}

// A value pushed as the object of a member: converted to one, or a named one.
bool is_object(const Slot& slot) { return slot.conv == Conversion::Object || is_named_object(slot.expr); }

}  // namespace

bool laid_out_as_object(const Slot& s) {
  if (s.array_mark) return false;
  if (s.conv == Conversion::Object) return true;
  if (s.conv != Conversion::None) return false;
  return s.expr.as<ArrayAccess>() || s.expr.as<MultiIndex>() || is_named_object(s.expr);
}

bool Lifter::element_callee(size_t i) const {
  // `a[i](x)` is `PushArray; x; ‹a›; ‹i›; ArrayAccess; AccessMember; Call`:
  // an AccessMember with no name, whose element stays the callee. Under the
  // element lies the last argument or the list start, not an object:
  // `obj.(a[i])(x)` has the object, converted or one of the named ones.
  if (i == 0 || code_[i - 1]->opcode != Opcode::ArrayAccess || i + 1 >= code_.size() ||
      code_[i + 1]->opcode != Opcode::Call || stack_.size() < floor_ + 2) {
    return false;
  }
  const Slot& under = stack_[stack_.size() - 2];
  return under.array_mark || !is_object(under);
}

LiftResult<void> Lifter::plain_step(size_t i, std::vector<AstNode>* out) {
  const Instruction& ins = *code_[i];
  const Opcode op = ins.opcode;
  if (auto bop = binary_operator_for(op)) {
    ZV_TRY_VOID(ready(i));
    Slot rhs = take();
    ZV_TRY_VOID(ready(i));
    Slot lhs = take();
    if (*bop == BinaryOperator::Add && rhs.conv == Conversion::Float && i + 1 < code_.size() &&
        code_[i + 1]->opcode == Opcode::AccessMember && laid_out_as_object(lhs)) {
      // `obj.(@x)`: the compiler reads `@` there as a unary plus, an Add
      // with the object as its other operand.
      stack_.push_back(std::move(lhs));
      ZV_TRY_VOID(push(make_unary(operand(std::move(rhs)), UnaryOperator::StringCast), i));
      return {};
    }
    const bool compound = lhs.copy;
    const bool join = *bop == BinaryOperator::Join;
    auto take = [&](Slot&& slot) -> LiftResult<Expression> {
      if (keeps_conversions(*bop)) return sink(std::move(slot), i);
      return join ? string_operand(std::move(slot), i) : number_operand(std::move(slot), i);
    };
    // The left operand of `x op= y` is the copy of the target the compiler
    // converts on its own.
    Expression l = compound ? operand(std::move(lhs)) : ZV_TRY(take(std::move(lhs)));
    Expression r = ZV_TRY(take(std::move(rhs)));
    Slot result{ZV_TRY(built(make_binary(std::move(l), std::move(r), *bop), i))};
    result.compound = compound;
    stack_.push_back(std::move(result));
    return {};
  }
  if (const char* name = object_name(op)) {
    push(make_identifier(name));
    return {};
  }
  switch (op) {
    case Opcode::PushNumber: {
      if (!ins.operand) return unexpected(fail("PushNumber without operand", i));
      if (ins.operand->is_float()) {
        if (float_spellings_ != nullptr) {
          if (auto it = float_spellings_->find(ins.address); it != float_spellings_->end()) {
            Expression literal = make_literal(LitFloat{it->second});
            const std::string plain = it->second.substr(it->second[0] == '-' ? 1 : 0);
            literal.meta.add_comment("varnline: the compiler stored " + it->second + " here as \"" +
                                     std::get<Operand::Float>(ins.operand->value).text + "\" (each negated " + plain +
                                     " adds a '-' to the text all its uses share)");
            push(std::move(literal));
            return {};
          }
        }
        push(make_literal(LitFloat{std::get<Operand::Float>(ins.operand->value).text}));
      } else if (ins.operand->is_number()) {
        push(make_literal(LitNumber{std::get<Operand::Number>(ins.operand->value).value}));
      } else {
        return unexpected(fail("PushNumber with a string operand", i));
      }
      return {};
    }
    case Opcode::PushString:
    case Opcode::PushVariable: {
      if (!ins.operand || !ins.operand->is_string()) return unexpected(fail("name or string operand missing", i));
      const std::string& text = std::get<Operand::String>(ins.operand->value).text;
      push(op == Opcode::PushString ? make_literal(LitString{text}) : make_identifier(text));
      return {};
    }
    case Opcode::PushTrue: push(make_literal(LitBool{true})); return {};
    case Opcode::PushFalse: push(make_literal(LitBool{false})); return {};
    case Opcode::PushNull: push(make_literal(LitNull{})); return {};
    case Opcode::PushArray: stack_.push_back(Slot{make_literal(LitNull{}), true}); return {};
    case Opcode::ConvertToFloat:
    case Opcode::ConvertToString:
    case Opcode::ConvertToObject: {
      if (stack_.size() <= floor_) stack_.push_back(ZV_TRY(pop(i)));  // (x = v) converted: takes the assignment back
      if (stack_.back().array_mark) return unexpected(fail("conversion of a list start", i));
      // A value converted twice: the first conversion was written
      // (`float(x) @ y`, `@@x`, `if (@x)`, `(@x).y`); the compiler's own
      // conversions of a copy go straight to their operator.
      if (stack_.back().conv != Conversion::None && !stack_.back().copy && !stack_.back().compound) {
        Slot& slot = stack_.back();
        slot.expr = ZV_TRY(sink(Slot{std::move(slot.expr), false, false, false, false, slot.conv}, i));
      }
      stack_.back().made = kNone;
      stack_.back().conv = op == Opcode::ConvertToFloat    ? Conversion::Float
                           : op == Opcode::ConvertToString ? Conversion::String
                                                           : Conversion::Object;
      return {};
    }
    case Opcode::IncreaseLoopCounter:
    case Opcode::FunctionStart:
    case Opcode::WithEnd:  // the end of a with body that a rule did not take
      return {};
    case Opcode::LogicalNot:
    case Opcode::UnarySubtract:
    case Opcode::BitwiseInvert: {
      ZV_TRY_VOID(ready(i));
      Slot x = take();
      const UnaryOperator uop = op == Opcode::LogicalNot      ? UnaryOperator::LogicalNot
                                : op == Opcode::UnarySubtract ? UnaryOperator::Negate
                                                              : UnaryOperator::BitwiseNot;
      ZV_TRY_VOID(push(make_unary(ZV_TRY(number_operand(std::move(x), i)), uop), i));
      return {};
    }
    case Opcode::AccessMember: {
      if (element_callee(i)) return {};
      if (stack_.size() > floor_ && stack_.back().conv == Conversion::String && !stack_.back().array_mark &&
          (stack_.back().expr.as<ArrayAccess>() || stack_.back().expr.as<MultiIndex>() ||
           stack_.back().expr.as<ArrayExpr>())) {
        // `@a[i]` and `@{...}`: the compiler follows the cast of an element
        // or an array literal with an AccessMember of its own, which takes
        // the cast value as a member name of whatever lies under it.
        // Written back as the cast, it compiles to the same instructions.
        Slot cast = ZV_TRY(pop(i));
        push(ZV_TRY(sink(std::move(cast), i)));
        return {};
      }
      ZV_TRY_VOID(ready(i));
      Slot member = take();
      ZV_TRY_VOID(ready(i));
      Slot object = take();
      // `this.function_100_1` right after a lambda's body is that lambda.
      if (const auto* self = object.expr.as<Identifier>(); self && self->name == "this") {
        if (const auto* id = member.expr.as<Identifier>()) {
          for (auto it = lambdas_.begin(); it != lambdas_.end(); ++it) {
            if (it->first != id->name) continue;
            ZV_TRY_VOID(push(make_lambda(std::move(it->second)), i));
            lambdas_.erase(it);
            return {};
          }
        }
      }
      // The compiler converts no member name (but for `.(@a.b)`, read at its
      // Add): `obj.(@f())`, `obj.(float(1))` were written so.
      Expression name = ZV_TRY(sink(std::move(member), i));
      ZV_TRY_VOID(push(make_member_access(operand(std::move(object)), std::move(name)), i));
      return {};
    }
    case Opcode::ArrayAccess: {
      ZV_TRY_VOID(ready(i));
      Slot index = take();
      ZV_TRY_VOID(ready(i));
      Slot array = take();
      ZV_TRY_VOID(push(make_array_access(operand(std::move(array)), ZV_TRY(number_operand(std::move(index), i))), i));
      return {};
    }
    case Opcode::AssignMultiDimensionalArrayIndex: push(ZV_TRY(pop_multi_index(i))); return {};
    case Opcode::InRange: {
      ZV_TRY_VOID(ready(i));
      Slot high = take();
      ZV_TRY_VOID(ready(i));
      Slot low = take();
      ZV_TRY_VOID(ready(i));
      Slot x = take();
      Expression range =
          ZV_TRY(built(make_range(ZV_TRY(number_operand(std::move(low), i)), ZV_TRY(number_operand(std::move(high), i))), i));
      ZV_TRY_VOID(push(make_binary(ZV_TRY(sink(std::move(x), i)), std::move(range), BinaryOperator::In), i));
      return {};
    }
    case Opcode::Copy: {
      if (stack_.size() <= floor_ || stack_.back().array_mark) return unexpected(fail("copy of nothing", i));
      // Copies can double a value at each step: they spend the call's budget.
      if (!budget_.spend_copies(stack_.back().expr.size)) {
        return unexpected(fatal("copies of values exceed the limit of " + std::to_string(budget_.copy_limit) +
                                " AST nodes",
                                i));
      }
      Slot copy{stack_.back().expr};
      copy.copy = true;
      stack_.push_back(std::move(copy));
      return {};
    }
    case Opcode::Swap: {
      if (stack_.size() < floor_ + 2) return unexpected(fail("swap of fewer than two values", i));
      std::swap(stack_[stack_.size() - 1], stack_[stack_.size() - 2]);
      return {};
    }
    case Opcode::Pop: return rule_pop(*this, i, out);
    case Opcode::Assign:
    case Opcode::AssignArray:
    case Opcode::AssignMultiDimensionalArray: return rule_assignment(*this, i, out);
    case Opcode::Inc:
    case Opcode::Dec: {
      ZV_TRY_VOID(ready(i));
      Slot x = take();
      ZV_TRY_VOID(push(make_increment(operand(std::move(x)), op == Opcode::Dec, true), i));
      return {};
    }
    case Opcode::Call:
    case Opcode::EndArray:
    case Opcode::Format: {
      std::vector<Expression> items;  // top first
      while (stack_.size() > floor_ && !stack_.back().array_mark) {
        Slot s = std::move(stack_.back());
        stack_.pop_back();
        items.push_back(ZV_TRY(sink(std::move(s), i)));
      }
      if (stack_.size() <= floor_) return unexpected(fail("list without its start", i));
      stack_.pop_back();
      if (op == Opcode::EndArray) {
        // Elements are pushed last first: top first is source order.
        ZV_TRY_VOID(push(make_array(ArrayLiteral{std::move(items)}), i));
        return {};
      }
      if (op == Opcode::Format) {
        ZV_TRY_VOID(push(make_call(make_identifier("format"), std::move(items)), i));
        return {};
      }
      if (items.empty()) return unexpected(fail("call without a callee", i));
      // The callee was pushed last (it is items[0]); the arguments before it,
      // last argument first.
      Expression callee = std::move(items.front());
      items.erase(items.begin());
      ZV_TRY_VOID(push(make_call(std::move(callee), std::move(items)), i));
      return {};
    }
    case Opcode::New: {
      Slot arg = ZV_TRY(pop(i));
      arg.new_argument = true;
      stack_.push_back(std::move(arg));
      return {};
    }
    case Opcode::NewObject: {
      Slot type = ZV_TRY(pop(i));
      Slot arg = ZV_TRY(pop(i));
      Expression argument = arg.new_argument ? ZV_TRY(sink(std::move(arg), i))
                                             : ZV_TRY(built(make_array(ArrayLiteral{}), i));
      if (!arg.new_argument) {
        // `new T()` pushes the name "unknown_object" in place of an argument.
        const auto* id = arg.expr.as<Identifier>();
        if (!id || id->name != "unknown_object") return unexpected(fail("new object without its argument", i));
      }
      ZV_TRY_VOID(push(make_new_object(operand(std::move(type)), std::move(argument)), i));
      return {};
    }
    case Opcode::NewUninitializedArray: {
      Slot size = ZV_TRY(pop(i));
      ZV_TRY_VOID(push(make_new_array(operand(std::move(size))), i));
      return {};
    }
    case Opcode::MultiDimenArray: {
      Slot dimension = ZV_TRY(pop(i));
      Slot array = ZV_TRY(pop(i));
      ZV_TRY_VOID(push(make_array_access(operand(std::move(array)), operand(std::move(dimension))), i));
      return {};
    }
    default: break;
  }
  if (const Builtin* b = builtin_of(op)) return apply_builtin(*this, *b, i, out);
  return unexpected(fail(std::string("no readable form for ") + std::string(opcode_name(op)), i));
}

}  // namespace zorvan::readable
