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
  for (const BasicBlock& block : function.blocks()) {
    code_.insert(code_.end(), block.instructions.begin(), block.instructions.end());
  }
  std::sort(code_.begin(), code_.end(), [](const Instruction& a, const Instruction& b) { return a.address < b.address; });
  back_targets_.assign(code_.size() + 1, false);
  for (size_t i = 0; i < code_.size(); ++i) {
    if (!takes_jump_target(code_[i].opcode)) continue;
    const size_t t = target(i);
    if (t != kNone && t <= i) back_targets_[t] = true;
  }
}

size_t Lifter::target(size_t i) const {
  const auto& operand = code_[i].operand;
  if (!operand) return kNone;
  auto number = operand->get_number_value();
  if (!number || *number < 0) return kNone;
  const auto address = static_cast<uint64_t>(*number);
  auto it = std::lower_bound(code_.begin(), code_.end(), address,
                             [](const Instruction& ins, uint64_t a) { return ins.address < a; });
  if (it == code_.end()) return code_.size();
  if (it->address != address) return kNone;
  return static_cast<size_t>(it - code_.begin());
}

bool Lifter::jumps_to_zero(size_t i) const {
  const auto& operand = code_[i].operand;
  return operand && operand->is_number() && std::get<Operand::Number>(operand->value).value == 0 &&
         target(i) == kNone;
}

LiftError Lifter::fail(std::string reason, size_t i) const {
  uint64_t address = i < code_.size() ? code_[i].address : (code_.empty() ? 0 : code_.back().address + 1);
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

LiftResult<Slot> Lifter::pop(size_t i) {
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
      return Slot{std::move(std::get<ExpressionStatement>(statement->kind).value)};
    }
    return unexpected(fail("value stack underflow", i));
  }
  Slot s = std::move(stack_.back());
  stack_.pop_back();
  if (s.array_mark) return unexpected(fail("list start used as a value", i));
  return s;
}

LiftResult<Expression> Lifter::sink(Slot slot, size_t i) {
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

namespace {

bool is_string_literal(const Expression& e) {
  const auto* literal = e.as<Literal>();
  return literal && std::holds_alternative<LitString>(*literal);
}

// A string literal converted to a string: `@` does not convert one, so the
// conversion was written (`@"Row_" @ i`).
bool cast_literal(const Slot& s) { return s.conv == Conversion::String && is_string_literal(s.expr); }

}  // namespace

LiftResult<Expression> Lifter::tested(Slot slot, size_t i) const {
  if (slot.conv != Conversion::String) return std::move(slot.expr);
  return built(make_unary(std::move(slot.expr), UnaryOperator::StringCast), i);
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
  for (size_t k = 0; k < n; ++k) indexes.push_back(operand(ZV_TRY(pop(i))));
  std::reverse(indexes.begin(), indexes.end());
  Slot array = ZV_TRY(pop(i));
  return built(make_multi_index(operand(std::move(array)), std::move(indexes)), i);
}

// ---- Driver -------------------------------------------------------------------

LiftResult<void> Lifter::header(size_t& i, ArrayKind& params) {
  if (code_.empty() || code_[0].opcode != Opcode::PushArray) return unexpected(fail("no parameter list", 0));
  stack_.push_back(Slot{make_literal(LitNull{}), true});
  i = 1;
  for (; i < code_.size() && code_[i].opcode != Opcode::EndParams; ++i) {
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
  if (i >= code_.size() || code_[i].opcode != Opcode::FunctionStart) {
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
  if (module_ == nullptr || target(i) != i + 1) return false;
  const uint64_t start = code_[i].address + 1;
  const Function* inner = nullptr;
  for (const Function& f : module_->functions()) {
    if (f.id().address == start && f.id().name && &f != &function_) inner = &f;
  }
  if (inner == nullptr || (i + 1 < code_.size() && code_[i + 1].address <= start)) return false;
  const std::string& full = *inner->id().name;
  const std::string name = full.rfind("public.", 0) == 0 ? full.substr(7) : full;
  Lifter child(*inner, work_limit_ - std::min(work_limit_, work_), budget_);
  child.depth_ = depth_ + 1;
  child.set_module(module_, inlined_);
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
    if (end > 0 && code_[end - 1].opcode == Opcode::Jmp && target(end - 1) == code_.size()) --end;
    else if (end > 0 && code_[end - 1].opcode == Opcode::Ret && (end < 2 || code_[end - 2].opcode != Opcode::PushNumber)) --end;
  } else {
    ZV_TRY_VOID(header(i, params));
  }
  // The epilogue every function ends with, unless its last statement was a
  // return: then a jump may land on the final Ret (`return c ? x : 0;`).
  bool ret_targeted = false;
  for (size_t k = 0; k < code_.size() && !ret_targeted; ++k) {
    ret_targeted = takes_jump_target(code_[k].opcode) && end > 0 && target(k) == end - 1;
  }
  if (!entry && ret_targeted && end >= 2 + i && code_[end - 1].opcode == Opcode::Ret &&
      code_[end - 2].opcode == Opcode::Ret) {
    // `if (c) return;` as the last statement leaves no epilogue: its test
    // jumps past the function, onto the Ret that ends the file.
    --end;
  } else if (end >= 2 + i && !ret_targeted && code_[end - 1].opcode == Opcode::Ret &&
      code_[end - 2].opcode == Opcode::PushNumber && code_[end - 2].operand && code_[end - 2].operand->is_number() &&
      std::get<Operand::Number>(code_[end - 2].operand->value).value == 0) {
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
                             bool* unbraced) {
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
  while (i < end) {
    // A statement starts where the stack is back at its level, or after a
    // statement made above values left on the stack.
    if (stack_.size() == base || made_statement) expr_start = i;
    statement_start_ = expr_start;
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

LiftResult<void> Lifter::statement_step(size_t& i, size_t end, std::vector<AstNode>& out, const JumpTargets& jumps,
                                        size_t expr_start) {
  ZV_TRY_VOID(tick(i));
  const Instruction& ins = code_[i];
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
      JumpCondition cond = ZV_TRY(rule_jump_condition(*this, i, end));
      // `while (x = f())`: the loop starts where the assignment did.
      if (retracted_start_ != kNone) expr_start = retracted_start_;
      if (stack_.size() != floor_ && &out == current_out_ && settleable(stack_.size() - floor_)) {
        // Values left before the condition: the statement starts after them.
        expr_start = std::max(expr_start, ZV_TRY(settle(stack_.size() - floor_, out, i)));
      }
      if (stack_.size() != floor_) return unexpected(fail("condition with values left under it", i));
      if (ZV_TRY(rule_while(*this, cond, expr_start, i, end, out))) return {};
      return rule_if_else(*this, std::move(cond), i, end, out, jumps);
    }
    case Opcode::ShortCircuitEnd: return unexpected(fail("ShortCircuitEnd outside a chain", i));
    case Opcode::With:
      if (ZV_TRY(rule_with(*this, i, out, jumps))) return {};
      return unexpected(fail("with that no construct explains", i));
    case Opcode::ForEach:
      if (ZV_TRY(rule_foreach(*this, i, out))) return {};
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
    const Opcode op = code_[i].opcode;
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

bool laid_out_as_object(const Slot& s) {
  if (s.array_mark) return false;
  if (s.conv == Conversion::Object) return true;
  if (s.conv != Conversion::None) return false;
  if (s.expr.as<ArrayAccess>() || s.expr.as<MultiIndex>()) return true;
  const auto* id = s.expr.as<Identifier>();
  return id && (id->name == "this" || id->name == "thiso" || id->name == "player" || id->name == "playero" ||
                id->name == "level" || id->name == "temp");
}

LiftResult<void> Lifter::plain_step(size_t i, std::vector<AstNode>* out) {
  const Instruction& ins = code_[i];
  const Opcode op = ins.opcode;
  if (auto bop = binary_operator_for(op)) {
    Slot rhs = ZV_TRY(pop(i));
    Slot lhs = ZV_TRY(pop(i));
    if (*bop == BinaryOperator::Add && rhs.conv == Conversion::Float && i + 1 < code_.size() &&
        code_[i + 1].opcode == Opcode::AccessMember && laid_out_as_object(lhs)) {
      // `obj.(@x)`: the compiler reads `@` there as a unary plus, an Add
      // with the object as its other operand.
      stack_.push_back(std::move(lhs));
      push(ZV_TRY(built(make_unary(operand(std::move(rhs)), UnaryOperator::StringCast), i)));
      return {};
    }
    const bool compound = lhs.copy;
    // `@` converts to strings: a Float conversion on its operand was written.
    const bool join = *bop == BinaryOperator::Join;
    // A string literal is not converted by `@` either: a conversion there
    // was written (`@"Row_" @ i`).
    const bool keep_l = !compound && (keeps_conversions(*bop) || (join && (lhs.conv == Conversion::Float ||
                                                                           cast_literal(lhs))));
    const bool keep_r = keeps_conversions(*bop) || (join && (rhs.conv == Conversion::Float || cast_literal(rhs)));
    Expression l = keep_l ? ZV_TRY(sink(std::move(lhs), i)) : operand(std::move(lhs));
    Expression r = keep_r ? ZV_TRY(sink(std::move(rhs), i)) : operand(std::move(rhs));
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
      if (stack_.back().conv != Conversion::None) {
        // Two conversions in a row: an operator converts its operand once,
        // right before it takes it, so the first one was written
        // (`if (@x)`, `@x @ "s"`).
        Slot& top = stack_.back();
        top.expr = ZV_TRY(sink(Slot{std::move(top.expr), false, false, false, false, top.conv}, i));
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
      Slot x = ZV_TRY(pop(i));
      const UnaryOperator uop = op == Opcode::LogicalNot      ? UnaryOperator::LogicalNot
                                : op == Opcode::UnarySubtract ? UnaryOperator::Negate
                                                              : UnaryOperator::BitwiseNot;
      push(ZV_TRY(built(make_unary(operand(std::move(x)), uop), i)));
      return {};
    }
    case Opcode::AccessMember: {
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
      Slot member = ZV_TRY(pop(i));
      Slot object = ZV_TRY(pop(i));
      // `this.function_100_1` right after a lambda's body is that lambda.
      if (const auto* self = object.expr.as<Identifier>(); self && self->name == "this") {
        if (const auto* id = member.expr.as<Identifier>()) {
          for (auto it = lambdas_.begin(); it != lambdas_.end(); ++it) {
            if (it->first != id->name) continue;
            push(ZV_TRY(built(make_lambda(std::move(it->second)), i)));
            lambdas_.erase(it);
            return {};
          }
        }
      }
      // `obj.(@f())`: a member converted to a string was cast in the source.
      Expression name = member.conv == Conversion::String ? ZV_TRY(sink(std::move(member), i)) : operand(std::move(member));
      push(ZV_TRY(built(make_member_access(operand(std::move(object)), std::move(name)), i)));
      return {};
    }
    case Opcode::ArrayAccess: {
      Slot index = ZV_TRY(pop(i));
      Slot array = ZV_TRY(pop(i));
      push(ZV_TRY(built(make_array_access(operand(std::move(array)), operand(std::move(index))), i)));
      return {};
    }
    case Opcode::AssignMultiDimensionalArrayIndex: push(ZV_TRY(pop_multi_index(i))); return {};
    case Opcode::InRange: {
      Slot high = ZV_TRY(pop(i));
      Slot low = ZV_TRY(pop(i));
      Slot x = ZV_TRY(pop(i));
      Expression range = ZV_TRY(built(make_range(ZV_TRY(sink(std::move(low), i)), ZV_TRY(sink(std::move(high), i))), i));
      push(ZV_TRY(built(make_binary(ZV_TRY(sink(std::move(x), i)), std::move(range), BinaryOperator::In), i)));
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
      Slot x = ZV_TRY(pop(i));
      push(ZV_TRY(built(make_increment(operand(std::move(x)), op == Opcode::Dec, true), i)));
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
        push(ZV_TRY(built(make_array(ArrayLiteral{std::move(items)}), i)));
        return {};
      }
      if (op == Opcode::Format) {
        push(ZV_TRY(built(make_call(make_identifier("format"), std::move(items)), i)));
        return {};
      }
      if (items.empty()) return unexpected(fail("call without a callee", i));
      // The callee was pushed last (it is items[0]); the arguments before it,
      // last argument first.
      Expression callee = std::move(items.front());
      items.erase(items.begin());
      push(ZV_TRY(built(make_call(std::move(callee), std::move(items)), i)));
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
      push(ZV_TRY(built(make_new_object(operand(std::move(type)), std::move(argument)), i)));
      return {};
    }
    case Opcode::NewUninitializedArray: {
      Slot size = ZV_TRY(pop(i));
      push(ZV_TRY(built(make_new_array(operand(std::move(size))), i)));
      return {};
    }
    case Opcode::MultiDimenArray: {
      Slot dimension = ZV_TRY(pop(i));
      Slot array = ZV_TRY(pop(i));
      push(ZV_TRY(built(make_array_access(operand(std::move(array)), operand(std::move(dimension))), i)));
      return {};
    }
    default: break;
  }
  if (const Builtin* b = builtin_of(op)) return apply_builtin(*this, *b, i, out);
  return unexpected(fail(std::string("no readable form for ") + std::string(opcode_name(op)), i));
}

}  // namespace zorvan::readable
