/*
 * Compiles a parsed program to GS2 bytecode in one walk over its tree. Statement and expression
 * methods append instructions to one list, where the index of an instruction is its address, and
 * value methods report what they know of the pushed value so that the caller can add a conversion.
 * Jumps refer to labels that get an address when the walk reaches their place; only after the walk
 * are the open ones resolved and the four sections laid out. Context such as the open && / ||
 * chain, the enclosing loops and the enclosing ifs is shared state, which a method that changes it
 * puts back before it returns successfully.
 */
#include "compiler/codegen.h"

#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "compiler/stack_budget.h"
#include "instruction.h"

namespace zorvan::compiler {
namespace {

// What the compiler knows about a pushed value; it decides the conversions.
enum class Ty : uint8_t { Number, Float, String, Other };

// Float counts as a number too, so a value of either kind goes without ConvertToFloat.
bool numeric(Ty t) { return t == Ty::Number || t == Ty::Float; }

// Maps with std::string keys that are looked up with any string_view.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
// The transparent hash and std::equal_to<> are both needed for find() and contains() to take a
// string_view without building a temporary std::string.
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// Stands for no label at all. emit_jump() never looks such a label up, and write() gives the jump
// target 0.
constexpr uint32_t kNoLabel = UINT32_MAX;

// One instruction waiting to be encoded. Its position in code_ is its address, so the operand
// width that write() picks later cannot shift any jump target. Texts and labels are held as
// indices, which stay valid while the tables behind them grow.
struct Ins {
  Opcode op = Opcode::Jmp;
  enum class Arg : uint8_t { None, String, Number, Float, Jump } arg = Arg::None;
  bool known_target = false;  // the target was known when the jump was written
  int32_t number = 0;         // Number; Jump: target when known
  uint32_t index = 0;         // String: string-table index; Jump: label; Float: floats_ index
};

// Where break and continue go.
struct Loop {
  enum class Kind : uint8_t { While, For, ForEach, Switch } kind;
  uint32_t break_label;
  uint32_t continue_label;
};

// Labels &&/|| jump to while an if/while condition is compiled.
struct CondLabels {
  uint32_t false_label;
  uint32_t or_label;
};

// None: no chain is open, so logic() opens one itself. Cond: inside an if or while test, where &&
// becomes a Jne towards a false label. Value: inside a chain that ends as a value, where &&
// becomes ShortCircuitAnd instead.
enum class LogicMode : uint8_t { None, Cond, Value };

struct Logic {
  LogicMode mode = LogicMode::None;
  uint32_t a = kNoLabel;  // Cond: false target; Value: where && jumps
  uint32_t o = kNoLabel;  // Cond and Value: where || jumps
};

// Holds the whole state of one compilation. Nothing resets the tables, so run() is meant for a
// fresh object.
class Generator {
 public:
  Result<std::string, CompileError> run(const Program& program) {
    program_ = &program;
    code_.reserve(program.source_size / 3 + 16);  // about 4 bytes of source per instruction
    // Needed before the first statement, because function() jumps to it. It is bound after the
    // closing Ret, so its address is one past the last instruction.
    file_end_ = new_label();
    // Top-level statements and functions in source order: statements written
    // after a function land after its body, where the entry code never runs.
    for (const auto& s : program.statements) {
      // Function definitions are accepted only at this level; statement() rejects one found deeper
      // in the tree.
      if (s->kind == StmtKind::Function) {
        ZV_TRY_VOID(function(*s->function));
      } else {
        ZV_TRY_VOID(statement(*s, false));
      }
    }
    emit(Opcode::Ret);
    bind(file_end_);
    return write();
  }

 private:
  // ---- instructions, labels, strings ----

  uint32_t here() const { return static_cast<uint32_t>(code_.size()); }
  // -1 marks a label without an address, which is what bound() tests. Labels are plain indices
  // into labels_ and are not reused.
  uint32_t new_label() {
    labels_.push_back(-1);
    return static_cast<uint32_t>(labels_.size() - 1);
  }
  // Binding a label again replaces its address. Jumps without a known target read labels_ in
  // write(), so for them the last binding counts.
  void bind(uint32_t label) { labels_[label] = here(); }
  bool bound(uint32_t label) const { return labels_[label] >= 0; }

  void emit(Opcode op) { code_.push_back(make_ins(op)); }
  static Ins make_ins(Opcode op) {
    Ins i;
    i.op = op;
    return i;
  }
  // Jmp stands in when nothing has been written yet; none of the callers tests for that opcode.
  Opcode last_op() const { return code_.empty() ? Opcode::Jmp : code_.back().op; }

  // Equal texts share one entry, and indices follow the order of first use. That order is visible
  // in the output: it is the order of the string section and decides which functions are listed
  // first.
  uint32_t intern(std::string_view s) {
    if (auto it = string_index_.find(s); it != string_index_.end()) return it->second;
    uint32_t index = static_cast<uint32_t>(strings_.size());
    strings_.emplace_back(s);
    string_index_.emplace(strings_.back(), index);
    return index;
  }
  void emit_string(Opcode op, std::string_view s) {
    Ins i = make_ins(op);
    i.arg = Ins::Arg::String;
    i.index = intern(s);
    code_.push_back(std::move(i));
  }
  // A value outside 32 bits travels as decimal text in a Float operand: 2147483647 stays a Number,
  // while 2147483648 is stored in floats_ as the text "2147483648".
  void emit_number(int64_t v) {
    Ins i = make_ins(Opcode::PushNumber);
    if (v >= INT32_MIN && v <= INT32_MAX) {
      i.arg = Ins::Arg::Number;
      i.number = static_cast<int32_t>(v);
    } else {
      i.arg = Ins::Arg::Float;
      i.index = static_cast<uint32_t>(floats_.size());
      floats_.push_back(std::to_string(v));
    }
    code_.push_back(std::move(i));
  }
  void emit_float(std::string_view text) {
    Ins i = make_ins(Opcode::PushNumber);
    i.arg = Ins::Arg::Float;
    i.index = static_cast<uint32_t>(floats_.size());
    floats_.emplace_back(text);
    code_.push_back(std::move(i));
  }
  // A jump to a label: known targets (behind us) take the smallest carrier,
  // the others are filled in at the end and always take two bytes.
  void emit_jump(Opcode op, uint32_t label, bool late = false) {
    Ins i = make_ins(op);
    i.arg = Ins::Arg::Jump;
    i.index = label;
    // With late set, the jump keeps the two-byte form even if its label is already bound. The jump
    // back to the top of a while does this; the one closing a for does not, so a for loop near the
    // start of the code gets a one-byte operand.
    if (!late && label != kNoLabel && bound(label)) {
      i.known_target = true;
      i.number = static_cast<int32_t>(labels_[label]);
    }
    code_.push_back(std::move(i));
  }

  // The text a literal spelling stands for now: a minus written before a
  // float literal grows the shared text of that spelling for good.
  std::string_view literal_text(std::string_view spelling) const {
    // The result views either the caller's spelling or an entry of grown_, so use it before that
    // entry grows again.
    if (grown_.empty()) return spelling;
    auto it = grown_.find(spelling);
    return it == grown_.end() ? spelling : std::string_view(it->second);
  }
  // Adds one minus per negation to the shared text and returns the outcome. For the spelling 1.5,
  // a first negated use gives "-1.5"; a later plain 1.5 then also reads "-1.5" through
  // literal_text(), and a second negated use gives "--1.5". Zero negations would return an empty
  // text, so value() calls this only for a nonzero count.
  std::string negated_float_text(std::string_view spelling, uint32_t negations) {
    auto it = grown_.find(spelling);
    if (it == grown_.end()) it = grown_.emplace(std::string(spelling), std::string(spelling)).first;
    std::string& text = it->second;
    std::string out;
    for (uint32_t n = 0; n < negations; ++n) {
      text.insert(0, "-");
      out = text;
    }
    return out;
  }

  // Most significant byte first, the order in which the loader's read_u32_be() takes it: 258 is
  // written as the bytes 00 00 01 02.
  static void put_u32(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
  }
  // Writes a carrier opcode that tells the operand's width, then the value in big-endian order.
  // 127 takes one byte, 128 takes two and 32768 takes four; negative values are cut to the same
  // widths in two's complement.
  static void put_number(std::string& out, int32_t v) {
    if (v >= -128 && v <= 127) {
      out.push_back(static_cast<char>(Opcode::ImmByte));
      out.push_back(static_cast<char>(v));
    } else if (v >= -32768 && v <= 32767) {
      out.push_back(static_cast<char>(Opcode::ImmShort));
      out.push_back(static_cast<char>(v >> 8));
      out.push_back(static_cast<char>(v));
    } else {
      out.push_back(static_cast<char>(Opcode::ImmInt));
      put_u32(out, static_cast<uint32_t>(v));
    }
  }

  std::string write() {
    std::string funcs;
    // Functions whose name is also in the string table come first, in
    // string-table order; then the others in the order they were written.
    std::vector<const std::string*> order;
    // The list holds pointers into strings_ and function_order_, which is sound because neither
    // changes while write() runs. The two loops cannot list a name twice: the second takes only
    // names the string table lacks.
    for (const auto& name : strings_) {
      if (function_address_.contains(name)) order.push_back(&name);
    }
    for (const auto& name : function_order_) {
      if (!string_index_.contains(name)) order.push_back(&name);
    }
    // An entry is the address in four bytes, then the name and a zero byte as its end mark.
    for (const std::string* name : order) {
      put_u32(funcs, function_address_.at(*name));
      funcs += *name;
      funcs.push_back('\0');
    }
    std::string strings;
    for (const auto& s : strings_) {
      strings += s;
      strings.push_back('\0');
    }
    std::string code;
    code.reserve(code_.size() * 3);
    for (size_t addr = 0; addr < code_.size(); ++addr) {
      const Ins& i = code_[addr];
      code.push_back(static_cast<char>(i.op));
      switch (i.arg) {
        case Ins::Arg::None:
          break;
        case Ins::Arg::String:
          // The index picks the width: 255 fits in one byte, 256 needs two and 65536 needs four.
          if (i.index < 0x100) {
            code.push_back(static_cast<char>(Opcode::ImmStringByte));
            code.push_back(static_cast<char>(i.index));
          } else if (i.index < 0x10000) {
            code.push_back(static_cast<char>(Opcode::ImmStringShort));
            code.push_back(static_cast<char>(i.index >> 8));
            code.push_back(static_cast<char>(i.index));
          } else {
            code.push_back(static_cast<char>(Opcode::ImmStringInt));
            put_u32(code, i.index);
          }
          break;
        case Ins::Arg::Number:
          put_number(code, i.number);
          break;
        case Ins::Arg::Float:
          code.push_back(static_cast<char>(Opcode::ImmFloat));
          code += floats_[i.index];
          code.push_back('\0');
          break;
        case Ins::Arg::Jump: {
          // Only a target known when the jump was written may use the one-byte form. Address 127
          // still fits; 128 goes on to the two-byte form below.
          if (i.known_target && i.number >= -128 && i.number <= 127) {
            put_number(code, i.number);
            break;
          }
          // The walk is over by now, so each label that gets an address has it. A label that was
          // never bound yields target 0.
          int64_t target = i.known_target ? i.number
                           : (i.index != kNoLabel && labels_[i.index] >= 0) ? labels_[i.index]
                                                                            : 0;
          // Jump operands are 16 bits: bigger targets wrap.
          uint16_t t = static_cast<uint16_t>(target);
          code.push_back(static_cast<char>(Opcode::ImmShort));
          code.push_back(static_cast<char>(t >> 8));
          code.push_back(static_cast<char>(t));
          break;
        }
      }
    }
    std::string out;
    // Each section is framed by its type and its payload length, both as 32-bit big-endian
    // numbers. The types used below match SectionType in bytecode_loader.h: flags, functions,
    // strings, instructions.
    auto section = [&](uint32_t type, const std::string& payload) {
      put_u32(out, type);
      put_u32(out, static_cast<uint32_t>(payload.size()));
      out += payload;
    };
    section(1, std::string(4, '\0'));
    section(2, funcs);
    section(3, strings);
    section(4, code);
    // This byte belongs to no section. The loader stops after the fourth one and leaves it unread.
    out.push_back('\n');
    return out;
  }

  static CompileError error_at(const Expr& e, std::string message) { return {e.line, e.column, std::move(message)}; }
  static CompileError error_at(const Stmt& s, std::string message) { return {s.line, s.column, std::move(message)}; }

  // ---- functions ----

  Result<void, CompileError> function(const FunctionDef& def) {
    uint32_t pre = new_label();
    bool first = !function_address_.contains(std::string_view(def.name));
    emit_jump(Opcode::Jmp, first ? file_end_ : pre, true);
    if (first) {
      // The address is taken after the jump above, so it names the body's PushArray and not the
      // Jmp. Only the first definition of a name enters the tables; the body of a later one is
      // still written.
      function_address_.emplace(std::string(def.name), here());
      function_order_.emplace_back(def.name);
    }
    return function_body(def);
  }

  Result<void, CompileError> function_body(const FunctionDef& def) {
    // Shared by function() and lambda(); both write a Jmp in front of the body and record the
    // address themselves.
    emit(Opcode::PushArray);
    // Parameters are pushed last first: (a, b) gives PushArray, b, a, EndParams. Testing n before
    // lowering it lets the unsigned index count down to 0 without wrapping, and an empty list
    // makes no pass.
    for (size_t n = def.params.size(); n-- > 0;) ZV_TRY_VOID(reference(*def.params[n]));
    emit(Opcode::EndParams);
    emit(Opcode::FunctionStart);
    if (def.has_call) emit(Opcode::IncreaseLoopCounter);
    std::vector<Loop> saved_loops;
    // A body starts with no enclosing loop or if. Without this, a break in a lambda written inside
    // a loop would jump out of the lambda into the loop around it. Both lists are swapped back
    // after the body.
    saved_loops.swap(loops_);
    std::vector<CondLabels> saved_conds;
    saved_conds.swap(conds_);
    size_t start = here();
    if (def.body) {
      ZV_TRY_VOID(statement(*def.body, false));
    }
    loops_.swap(saved_loops);
    conds_.swap(saved_conds);
    // The first test covers a body that wrote nothing. In that case, or when the last instruction
    // is not Ret, the pair that a bare return statement writes is added: push 0, then Ret.
    if (here() == start || last_op() != Opcode::Ret) {
      emit_number(0);
      emit(Opcode::Ret);
    }
    return {};
  }

  // ---- statements ----

  static CompileError too_deep(uint32_t line, uint32_t column) {
    return {line, column, "nesting too deep (more than " + std::to_string(kNestingLimit) + " levels)"};
  }

  // unbraced is true for the direct body of an if, else, loop or with, and matters only to
  // expression statements. A Block passes false to its own statements, so `if (x) f();` leaves out
  // the Pop that `if (x) { f(); }` writes after the call.
  Result<void, CompileError> statement(const Stmt& s, bool unbraced) {
    // Both recursive entry points, this one and value(), check the budget first, so nesting that
    // goes too deep ends as an ordinary compile error with a position.
    if (budget_.exceeded()) return unexpected(too_deep(s.line, s.column));
    switch (s.kind) {
      case StmtKind::Empty:
        return {};
      case StmtKind::Block:
        for (const auto& inner : s.body) ZV_TRY_VOID(statement(*inner, false));
        return {};
      case StmtKind::Expr:
        return expression_statement(*s.expr, unbraced);
      case StmtKind::If:
        return if_statement(s);
      case StmtKind::While:
        return while_statement(s);
      case StmtKind::For:
        return for_statement(s);
      case StmtKind::ForEach:
        return foreach_statement(s);
      case StmtKind::Switch:
        return switch_statement(s);
      case StmtKind::With:
        return with_statement(s);
      case StmtKind::Break:
      case StmtKind::Continue: {
        // loops_ holds switches as well as loops, and the innermost entry gives both targets. It
        // is empty at the start of a function body, so a loop outside the function does not count.
        if (loops_.empty()) {
          return unexpected(error_at(s, std::string(s.kind == StmtKind::Break ? "break" : "continue") +
                                            " outside a loop or switch"));
        }
        if (s.kind == StmtKind::Break) {
          emit_jump(Opcode::Jmp, loops_.back().break_label, true);
        } else {
          const Loop& l = loops_.back();
          emit_jump(Opcode::Jmp, l.continue_label, true);
        }
        return {};
      }
      case StmtKind::Return:
        if (s.expr) {
          ZV_TRY(value(*s.expr));
        } else {
          emit_number(0);
        }
        emit(Opcode::Ret);
        return {};
      case StmtKind::Function:
        return unexpected(error_at(s, "a function cannot be defined here"));
    }
    return {};
  }

  Result<void, CompileError> expression_statement(const Expr& e, bool unbraced) {
    switch (e.kind) {
      case ExprKind::Assign:
        ZV_TRY(assignment(e));
        return {};
      case ExprKind::Call: {
        // The flag says whether the call's result has to be dropped. An ordinary call returns
        // true; builtins such as setarray and sleep return false, and a Pop after those would have
        // no result to remove.
        bool pops = ZV_TRY(call(e));
        if (pops && !unbraced) emit(Opcode::Pop);
        return {};
      }
      case ExprKind::PreInc:
      case ExprKind::PreDec:
      case ExprKind::PostInc:
      case ExprKind::PostDec:
        // A braced increment writes the value, Inc or Dec, and Pop, with no difference between
        // prefix and postfix. An unbraced one takes the path through increment(), which keeps the
        // expression's result, and no further Pop follows.
        if (unbraced) {
          ZV_TRY(value(e));
        } else {
          ZV_TRY(value(*e.inner[0]));
          emit(e.kind == ExprKind::PreInc || e.kind == ExprKind::PostInc ? Opcode::Inc : Opcode::Dec);
          emit(Opcode::Pop);
        }
        return {};
      case ExprKind::NewObject:
        // A new with a block is accepted only here, as a statement; construction() rejects it as a
        // value. Without a block it is compiled like any other expression.
        if (e.block) return new_block(e);
        [[fallthrough]];
      default:
        ZV_TRY(value(e));
        return {};
    }
  }

  // for-init and for-post: calls stay on the stack, increments are popped.
  Result<void, CompileError> for_clause(const Expr& e) {
    if (e.kind == ExprKind::Call) {
      ZV_TRY(call(e));
      return {};
    }
    return expression_statement(e, false);
  }

  // Conditions of if and while: && and || become jumps to the labels of the
  // innermost if, at any depth of the condition.
  Result<void, CompileError> condition(const Expr& cond, uint32_t false_label, uint32_t or_label, bool by_type_only) {
    // The labels are visible only while the test itself is compiled. or_label is bound after a
    // possible ConvertToFloat, directly on the final Jne, so a jump from || skips the conversion;
    // logic() has already converted the operand before such a jump. false_label stays open for the
    // caller to bind.
    Logic saved = logic_;
    logic_ = {LogicMode::Cond, false_label, or_label};
    Ty t = ZV_TRY(value(cond));
    logic_ = saved;
    if (!by_type_only ? needs_condition_float(t) : !numeric(t)) emit(Opcode::ConvertToFloat);
    bind(or_label);
    emit_jump(Opcode::Jne, false_label, true);
    return {};
  }

  // The last instruction written is looked at before the type. After a comparison, LogicalNot,
  // InRange or In no conversion is added, whatever the type says; after anything else only Number
  // and Float go without one.
  bool needs_condition_float(Ty t) const {
    switch (last_op()) {
      case Opcode::Equal: case Opcode::NotEqual: case Opcode::LessThan: case Opcode::GreaterThan:
      case Opcode::LessThanOrEqual: case Opcode::GreaterThanOrEqual: case Opcode::LogicalNot:
      case Opcode::InRange: case Opcode::In:
        return false;
      default:
        return !numeric(t);
    }
  }

  Result<void, CompileError> if_statement(const Stmt& s) {
    uint32_t else_label = new_label();
    uint32_t or_label = new_label();
    ZV_TRY_VOID(condition(*s.expr, else_label, or_label, false));
    // Pushed after the if's own test and kept for both branches, because a while nested in either
    // of them takes its && and || labels from here.
    conds_.push_back({else_label, or_label});
    ZV_TRY_VOID(statement(*s.then_stmt, true));
    // An else that holds only an empty statement counts as none, which saves the Jmp over it.
    bool has_else = s.else_stmt && s.else_stmt->kind != StmtKind::Empty;
    if (has_else) {
      uint32_t end = new_label();
      emit_jump(Opcode::Jmp, end, true);
      bind(else_label);
      ZV_TRY_VOID(statement(*s.else_stmt, s.else_stmt->kind != StmtKind::If));
      bind(end);
    } else {
      bind(else_label);
    }
    conds_.pop_back();
    return {};
  }

  Result<void, CompileError> while_statement(const Stmt& s) {
    uint32_t top = new_label();
    uint32_t end = new_label();
    bind(top);
    // The loop's own test jumps to its end; && and || inside it use the
    // labels of the enclosing if (never filled at function level).
    CondLabels outer = conds_.empty() ? CondLabels{new_label(), new_label()} : conds_.back();
    Logic saved = logic_;
    logic_ = {LogicMode::Cond, outer.false_label, outer.or_label};
    Ty t = ZV_TRY(value(*s.expr));
    logic_ = saved;
    if (needs_condition_float(t)) emit(Opcode::ConvertToFloat);
    bind(outer.or_label);
    emit_jump(Opcode::Jne, end, true);
    // The three loop forms all count a pass here, between the exit test and the body, so the final
    // failing test is not counted.
    emit(Opcode::IncreaseLoopCounter);
    // continue returns to the test at the top. The for and foreach loops need a label of their own
    // for it, since their step must still run.
    loops_.push_back({Loop::Kind::While, end, top});
    ZV_TRY_VOID(statement(*s.then_stmt, true));
    loops_.pop_back();
    emit_jump(Opcode::Jmp, top, true);
    bind(end);
    return {};
  }

  Result<void, CompileError> for_statement(const Stmt& s) {
    if (s.init) ZV_TRY_VOID(for_clause(*s.init));
    // The layout is init, top: test, Jne end, body, cont: step, Jmp top, end. Only init may be
    // absent; the test and the step are dereferenced without a check, so the tree must hold both.
    uint32_t top = new_label();
    uint32_t cont = new_label();
    uint32_t end = new_label();
    bind(top);
    // Unlike an if or while test, this one is compiled with no chain labels set. An && or || in it
    // therefore builds one complete value, closed by ShortCircuitEnd, before the Jne.
    Ty t = ZV_TRY(fresh_value(*s.expr));
    if (!numeric(t)) emit(Opcode::ConvertToFloat);
    emit_jump(Opcode::Jne, end, true);
    emit(Opcode::IncreaseLoopCounter);
    loops_.push_back({Loop::Kind::For, end, cont});
    ZV_TRY_VOID(statement(*s.then_stmt, true));
    loops_.pop_back();
    bind(cont);
    ZV_TRY_VOID(for_clause(*s.post));
    emit_jump(Opcode::Jmp, top);
    bind(end);
    return {};
  }

  Result<void, CompileError> foreach_statement(const Stmt& s) {
    // The variable, the collection and a counter starting at 0 are pushed once, before the loop.
    // Each pass runs ForEach, the body and, at cont, the Inc of the counter. break jumps to end,
    // in front of the closing Pop, so that Pop runs on both ways out.
    ZV_TRY(value(*s.init));
    ZV_TRY(fresh_value(*s.expr));
    emit(Opcode::ConvertToObject);
    emit_number(0);
    uint32_t top = new_label();
    uint32_t cont = new_label();
    uint32_t end = new_label();
    bind(top);
    emit_jump(Opcode::ForEach, end, true);
    emit(Opcode::IncreaseLoopCounter);
    loops_.push_back({Loop::Kind::ForEach, end, cont});
    ZV_TRY_VOID(statement(*s.then_stmt, true));
    loops_.pop_back();
    bind(cont);
    emit(Opcode::Inc);
    emit_jump(Opcode::Jmp, top);
    bind(end);
    emit(Opcode::Pop);
    return {};
  }

  Result<void, CompileError> with_statement(const Stmt& s) {
    ZV_TRY(fresh_value(*s.expr));
    emit(Opcode::ConvertToObject);
    uint32_t end = new_label();
    // end is bound after WithEnd, so the operand of With points past the whole block, not at its
    // WithEnd.
    emit_jump(Opcode::With, end, true);
    ZV_TRY_VOID(statement(*s.then_stmt, true));
    emit(Opcode::WithEnd);
    bind(end);
    return {};
  }

  Result<void, CompileError> switch_statement(const Stmt& s) {
    uint32_t test = new_label();
    uint32_t brk = new_label();
    // The bodies come first and the tests after them, so the code opens with a jump over the
    // bodies. The switch value is therefore computed once, at the tests.
    emit_jump(Opcode::Jmp, test, true);
    std::vector<uint32_t> body_labels(s.cases.size());
    // Stacked labels share the body of the last one.
    for (size_t n = s.cases.size(); n-- > 0;) {
      // Cases are handled from the last to the first, so the label of case n + 1 exists when case
      // n borrows it. For `case 1: case 2: f();`, with the second one stacked, case 2 gets a new
      // label and case 1 takes the same one.
      bool shares = n + 1 < s.cases.size() && s.cases[n + 1]->stacked && s.cases[n]->body.empty();
      body_labels[n] = shares ? body_labels[n + 1] : new_label();
    }
    for (size_t n = 0; n < s.cases.size(); ++n) {
      const SwitchCase& c = *s.cases[n];
      // Cases that share a label have empty bodies up to the last one, so they all begin at the
      // same address and binding once is enough.
      if (!bound(body_labels[n])) bind(body_labels[n]);
      // continue inside a switch goes to the case's own label (a quirk).
      loops_.push_back({Loop::Kind::Switch, brk, body_labels[n]});
      for (const auto& st : c.body) ZV_TRY_VOID(statement(*st, false));
      loops_.pop_back();
    }
    bind(test);
    ZV_TRY(fresh_value(*s.expr));
    // Tests: runs of stacked labels are tested last label first.
    size_t n = 0;
    while (n < s.cases.size()) {
      size_t end = n + 1;
      while (end < s.cases.size() && s.cases[end]->stacked && s.cases[end - 1]->body.empty()) ++end;
      // A run of the labels 1, 2, 3 is tested as 3, 2, 1. Here too the unsigned index is tested
      // before it is lowered, so a run that starts at case 0 ends properly.
      for (size_t k = end; k-- > n;) {
        const SwitchCase& c = *s.cases[k];
        if (c.is_default) {
          emit_jump(Opcode::Jmp, body_labels[k]);
          continue;
        }
        // Equal works on a copy, which keeps the switch value for the next test; the Pop at brk
        // removes it in the end.
        emit(Opcode::Copy);
        ZV_TRY(fresh_value(*c.labels[0]));
        emit(Opcode::Equal);
        // The bodies lie behind the tests, so this label is already bound and the jump may take a
        // one-byte operand.
        emit_jump(Opcode::Jeq, body_labels[k]);
      }
      n = end;
    }
    bind(brk);
    emit(Opcode::Pop);
    return {};
  }

  // new T("name") { ... } as a statement.
  Result<void, CompileError> new_block(const Expr& e) {
    // What New leaves is needed four times, hence the three copies: as the name for NewObject, as
    // the target of Assign, as the object of With and as the argument of the addcontrol call at
    // the end. Removing or adding a use means changing the number of copies.
    if (e.inner.empty()) {
      emit_string(Opcode::PushVariable, "unknown_object");
    } else {
      for (const auto& a : e.inner) ZV_TRY(fresh_value(*a));
    }
    emit(Opcode::New);
    emit(Opcode::Copy);
    emit(Opcode::Copy);
    emit(Opcode::Copy);
    emit_string(Opcode::PushString, literal_text(e.text));
    emit(Opcode::ConvertToString);
    emit(Opcode::NewObject);
    emit(Opcode::Assign);
    emit(Opcode::ConvertToObject);
    uint32_t end = new_label();
    emit_jump(Opcode::With, end, true);
    for (const auto& st : *e.block) ZV_TRY_VOID(statement(*st, false));
    emit(Opcode::WithEnd);
    bind(end);
    // The object is already on the stack when the argument list is opened above it; Swap moves it
    // inside the list, as if it had been pushed after PushArray.
    emit(Opcode::PushArray);
    emit(Opcode::Swap);
    emit_string(Opcode::PushVariable, "addcontrol");
    emit(Opcode::Call);
    emit(Opcode::Pop);
    return {};
  }

  // ---- assignment ----

  // The place an assignment writes: pushed before the value.
  Result<void, CompileError> reference(const Expr& e) {
    switch (e.kind) {
      case ExprKind::DynMember:
        if (e.inner[1]->kind == ExprKind::Index) {
          // obj.(a[i]) = v stores into the element: obj; a; i; v; AssignArray.
          ZV_TRY_VOID(object_base(*e.inner[0]));
          return reference(*e.inner[1]);
        }
        ZV_TRY(value(e));
        return {};
      case ExprKind::Name:
        emit_string(Opcode::PushVariable, e.text);
        return {};
      // The element is not read here: the array and its indices stay on the stack until the opcode
      // from store_op() uses them. `a[1] = v` gives a, ConvertToObject, 1, v, AssignArray.
      case ExprKind::Index: {
        ZV_TRY_VOID(index_base(*e.inner[0]));
        for (size_t n = 1; n < e.inner.size(); ++n) ZV_TRY(float_value(*e.inner[n]));
        return {};
      }
      default:
        ZV_TRY(value(e));
        return {};
    }
  }

  // Must tell the same cases apart as reference(), since the opcode has to match what that pushed.
  // inner holds the array first and then the indices, so more than two entries mean at least two
  // indices.
  Opcode store_op(const Expr& target) {
    if (target.kind == ExprKind::DynMember && target.inner[1]->kind == ExprKind::Index) return store_op(*target.inner[1]);
    if (target.kind == ExprKind::Index) {
      return target.inner.size() > 2 ? Opcode::AssignMultiDimensionalArray : Opcode::AssignArray;
    }
    return Opcode::Assign;
  }

  // a = b, and the compound forms. a = b = c: the inner assignment copies its
  // target's reference so the value stays for the outer one; a pending copy
  // left by a = b += c lands on the next plain assignment (a quirk).
  [[gnu::noinline]] Result<Ty, CompileError> assignment(const Expr& e) {
    const Expr& target = *e.inner[0];
    const Expr& rhs = *e.inner[1];
    Opcode op = static_cast<Opcode>(e.op);
    ZV_TRY_VOID(reference(target));
    if (op == Opcode::Assign) {
      // For `a = b = v` the outer call pushes a and sets the flag; the inner call pushes b, finds
      // the flag, and adds Copy. The result is a, b, Copy, v, Assign, Assign, where the copy of b
      // serves as the value for a.
      if (pending_copy_) {
        emit(Opcode::Copy);
        pending_copy_ = false;
      }
      if (rhs.kind == ExprKind::Assign) pending_copy_ = true;
      Ty t;
      if (rhs.kind == ExprKind::Assign) {
        t = ZV_TRY(assignment(rhs));
      } else {
        t = ZV_TRY(fresh_value(rhs));
      }
      emit(store_op(target));
      // The value of `x = v` is v's: `if (x = 0)` needs no conversion,
      // `if (x = "m")` does.
      return t;
    }
    // The copy is what the operation reads, while the original reference stays below it for the
    // store. `a += b` on plain names gives a, Copy, ConvertToFloat, b, ConvertToFloat, the
    // operator, Assign.
    emit(Opcode::Copy);
    if (op == Opcode::Join) {
      emit(Opcode::ConvertToString);
      ZV_TRY(string_value(rhs));
    } else {
      emit(Opcode::ConvertToFloat);
      ZV_TRY(float_value(rhs));
    }
    emit(op);
    emit(store_op(target));
    return Ty::Other;
  }

  // ---- expressions ----

  Result<Ty, CompileError> float_value(const Expr& e) {
    // Reports Number even for a Float, because callers only need to know that no conversion is
    // left to do.
    Ty t = ZV_TRY(value(e));
    if (!numeric(t)) emit(Opcode::ConvertToFloat);
    return Ty::Number;
  }
  Result<Ty, CompileError> string_value(const Expr& e) {
    Ty t = ZV_TRY(value(e));
    if (t != Ty::String) emit(Opcode::ConvertToString);
    return Ty::String;
  }
  // A value outside any && / || chain of the surrounding expression.
  Result<Ty, CompileError> fresh_value(const Expr& e) {
    // Only Value mode is lifted. In Cond mode the labels stay in force, so the && in `if (f(a &&
    // b))` still jumps to the labels of the if. The old state is put back before the result is
    // returned, on failure as well.
    if (logic_.mode != LogicMode::Value) return value(e);
    Logic saved = logic_;
    logic_ = {};
    auto r = value(e);
    logic_ = saved;
    return r;
  }

  // The object of a member access.
  Result<void, CompileError> object_base(const Expr& e) {
    // A Special is written as its bare opcode and gets no ConvertToObject. Further down an array
    // element is exempt as well; any other kind of value is converted.
    if (e.kind == ExprKind::Special) {
      emit(static_cast<Opcode>(e.op));
      return {};
    }
    ZV_TRY(value(e));
    if (e.kind != ExprKind::Index) emit(Opcode::ConvertToObject);
    return {};
  }

  // The array of an element access.
  Result<void, CompileError> index_base(const Expr& e) {
    ZV_TRY(value(e));
    // Differs from object_base() in that an array literal, too, is used without a conversion.
    if (e.kind != ExprKind::Index && e.kind != ExprKind::ArrayLit && e.kind != ExprKind::Special) {
      emit(Opcode::ConvertToObject);
    }
    return {};
  }

  // Looks at the outermost node only: a Member qualifies whatever its object is, so f().x passes
  // as well as a.b.
  static bool is_name_chain(const Expr& e) {
    if (e.kind == ExprKind::Name) return true;
    if (e.kind == ExprKind::Member) return true;
    return false;
  }

  Result<void, CompileError> member_name(const Expr& m) {
    if (m.kind == ExprKind::Name) {
      emit_string(Opcode::PushVariable, m.text);
    } else if (m.kind == ExprKind::String) {
      emit_string(Opcode::PushString, literal_text(m.text));
    } else if (m.kind == ExprKind::StrCast && is_name_chain(*m.inner[0])) {
      // .(@a.b) is read as a unary plus.
      ZV_TRY(value(*m.inner[0]));
      // The operand is not turned into a string here: obj.(@a) writes a, ConvertToFloat, Add, and
      // the caller follows with AccessMember or, for a call, AccessMember and Call.
      emit(Opcode::ConvertToFloat);
      emit(Opcode::Add);
    } else {
      ZV_TRY(fresh_value(m));
    }
    return {};
  }

  // Leaves are pushed here; every other kind has a function of its own, so
  // that the frames on a deep recursion stay small.
  Result<Ty, CompileError> value(const Expr& e) {
    if (budget_.exceeded()) return unexpected(too_deep(e.line, e.column));
    switch (e.kind) {
      case ExprKind::Integer:
        emit_number(e.value);
        return Ty::Number;
      case ExprKind::Float:
        emit_float(e.negations ? negated_float_text(e.text, e.negations) : literal_text(e.text));
        return Ty::Float;
      case ExprKind::String:
        emit_string(Opcode::PushString, literal_text(e.text));
        return Ty::String;
      case ExprKind::Const: {
        // The constant's own type is withheld. Using a constant that stands for 5 in a sum
        // therefore adds a ConvertToFloat that a literal 5 would not get.
        auto r = value(*e.inner[0]);
        if (!r) return r;
        return Ty::Other;
      }
      case ExprKind::Name:
        emit_string(Opcode::PushVariable, e.text);
        return Ty::Other;
      case ExprKind::Special:
        emit(static_cast<Opcode>(e.op));
        return Ty::Other;
      // The fixed values from here down to pi all report Other, so arithmetic on them adds a
      // conversion: `pi * 2` starts with Pi, ConvertToFloat.
      case ExprKind::True:
        emit(Opcode::PushTrue);
        return Ty::Other;
      case ExprKind::False:
        emit(Opcode::PushFalse);
        return Ty::Other;
      case ExprKind::Null:
        emit(Opcode::PushNull);
        return Ty::Other;
      case ExprKind::Pi:
        emit(Opcode::Pi);
        return Ty::Other;
      case ExprKind::Member:
      case ExprKind::DynMember:
        return member_value(e);
      case ExprKind::Index:
        return index_value(e);
      case ExprKind::Call:
        return call_value(e);
      case ExprKind::Unary:
        return unary(e);
      case ExprKind::Binary:
        return binary(e);
      case ExprKind::And:
      case ExprKind::Or:
        return logic(e);
      case ExprKind::Assign:
        return assignment(e);
      case ExprKind::PreInc:
      case ExprKind::PreDec:
      case ExprKind::PostInc:
      case ExprKind::PostDec:
        return increment(e);
      case ExprKind::Ternary:
        return ternary(e);
      case ExprKind::ArrayLit:
      case ExprKind::NewArray:
      case ExprKind::NewObject:
        return construction(e);
      case ExprKind::Lambda:
        return lambda(e);
      case ExprKind::StrCast:
      case ExprKind::InRange:
      case ExprKind::In:
        return special_operator(e);
    }
    return Ty::Other;
  }

  [[gnu::noinline]] Result<Ty, CompileError> member_value(const Expr& e) {
    ZV_TRY_VOID(object_base(*e.inner[0]));
    if (e.kind == ExprKind::Member) {
      emit_string(Opcode::PushVariable, e.inner[1]->text);
    } else {
      ZV_TRY_VOID(member_name(*e.inner[1]));
    }
    emit(Opcode::AccessMember);
    return Ty::Other;
  }

  [[gnu::noinline]] Result<Ty, CompileError> index_value(const Expr& e) {
    ZV_TRY_VOID(index_base(*e.inner[0]));
    for (size_t n = 1; n < e.inner.size(); ++n) ZV_TRY(float_value(*e.inner[n]));
    // The reading counterpart of store_op(), with the same limit: one index takes ArrayAccess, two
    // or more share a single multi-dimensional access.
    emit(e.inner.size() > 2 ? Opcode::AssignMultiDimensionalArrayIndex : Opcode::ArrayAccess);
    return Ty::Other;
  }

  [[gnu::noinline]] Result<Ty, CompileError> call_value(const Expr& e) {
    ZV_TRY(call(e));
    return call_type_;
  }

  [[gnu::noinline]] Result<Ty, CompileError> unary(const Expr& e) {
    Opcode op = static_cast<Opcode>(e.op);
    const Expr& operand = *e.inner[0];
    bool chain = operand.kind == ExprKind::And || operand.kind == ExprKind::Or;
    // In Value mode this branch is skipped and the chain joins the surrounding one through
    // float_value(). Otherwise `!(a && b)` gives a, ConvertToFloat, ShortCircuitAnd end, b,
    // ConvertToFloat, end: LogicalNot.
    if (op == Opcode::LogicalNot && chain && logic_.mode != LogicMode::Value) {
      // !(a && b): the chain's jumps land on the LogicalNot, with no
      // ShortCircuitEnd of its own.
      Logic saved = logic_;
      uint32_t end = new_label();
      logic_ = {LogicMode::Value, end, end};
      auto r = logic(operand);
      logic_ = saved;
      if (!r) return r;
      bind(end);
    } else if (op == Opcode::BitwiseInvert) {
      Ty t = ZV_TRY(value(operand));
      if (!numeric(t)) emit(Opcode::ConvertToFloat);
      emit(op);
      // Passes on the operand's type, not Number. For a variable that is Other, so a numeric
      // context around ~x adds a second ConvertToFloat.
      return t;
    } else if (op == Opcode::LogicalNot && logic_.mode == LogicMode::Cond) {
      // A jump to the if's false label from within the operand would leave before the LogicalNot
      // is applied, so the operand is compiled without those labels.
      Logic saved = logic_;
      logic_ = {};
      auto r = float_value(operand);
      logic_ = saved;
      if (!r) return r;
    } else {
      ZV_TRY(float_value(operand));
    }
    emit(op);
    return Ty::Number;
  }

  [[gnu::noinline]] Result<Ty, CompileError> increment(const Expr& e) {
    ZV_TRY(value(*e.inner[0]));
    bool inc = e.kind == ExprKind::PreInc || e.kind == ExprKind::PostInc;
    // The postfix form has to yield the old value. Copy and ConvertToFloat save it as a number,
    // Swap brings the variable back on top for Inc or Dec, and Pop drops the variable, which
    // leaves the saved number.
    if (e.kind == ExprKind::PostInc || e.kind == ExprKind::PostDec) {
      emit(Opcode::Copy);
      emit(Opcode::ConvertToFloat);
      emit(Opcode::Swap);
      emit(inc ? Opcode::Inc : Opcode::Dec);
      emit(Opcode::Pop);
    } else {
      emit(inc ? Opcode::Inc : Opcode::Dec);
    }
    return Ty::Other;
  }

  [[gnu::noinline]] Result<Ty, CompileError> construction(const Expr& e) {
    if (e.kind == ExprKind::ArrayLit) {
      emit(Opcode::PushArray);
      // Elements are pushed last first, like call arguments: {1, 2, 3} gives PushArray, 3, 2, 1,
      // EndArray.
      for (size_t n = e.inner.size(); n-- > 0;) ZV_TRY(fresh_value(*e.inner[n]));
      emit(Opcode::EndArray);
      return Ty::Other;
    }
    if (e.kind == ExprKind::NewArray) {
      // The first size creates the array and each further size extends it: 2 and 3 give 2,
      // NewUninitializedArray, 3, MultiDimenArray.
      for (size_t n = 0; n < e.inner.size(); ++n) {
        ZV_TRY(value(*e.inner[n]));
        emit(n == 0 ? Opcode::NewUninitializedArray : Opcode::MultiDimenArray);
      }
      return Ty::Other;
    }
    if (e.block) return unexpected(error_at(e, "a new block cannot be used as a value"));
    if (e.inner.size() == 1) {
      ZV_TRY(fresh_value(*e.inner[0]));
      emit(Opcode::New);
    } else {
      // new T() and new T(a, b) as values: the arguments are dropped.
      intern(literal_text(e.text));
      // The type name was interned just before this, so it gets the lower string index although
      // its push comes after this one.
      emit_string(Opcode::PushVariable, "unknown_object");
    }
    emit_string(Opcode::PushString, literal_text(e.text));
    emit(Opcode::NewObject);
    return Ty::Other;
  }

  [[gnu::noinline]] Result<Ty, CompileError> special_operator(const Expr& e) {
    if (e.kind == ExprKind::StrCast) {
      const Expr& inner = *e.inner[0];
      // The returned type is that of the operand before the conversion. In `@a @ b` the left side
      // therefore still reports Other, and binary() writes a second ConvertToString for it.
      Ty t = ZV_TRY(value(inner));
      emit(Opcode::ConvertToString);
      if (inner.kind == ExprKind::Index || inner.kind == ExprKind::ArrayLit) emit(Opcode::AccessMember);
      return t;
    }
    ZV_TRY(value(*e.inner[0]));
    if (e.kind == ExprKind::InRange) {
      // Only the two bounds are made numbers; the tested value stays as value() pushed it.
      ZV_TRY(float_value(*e.inner[1]));
      ZV_TRY(float_value(*e.inner[2]));
      emit(Opcode::InRange);
    } else {
      ZV_TRY(value(*e.inner[1]));
      emit(Opcode::ConvertToObject);
      emit(Opcode::In);
    }
    return Ty::Number;
  }

  // Operators of one kind written in a row (a + b + c ...) make a tree that
  // leans left; its left edge is walked in a loop, not by recursion.
  [[gnu::noinline]] Result<Ty, CompileError> binary(const Expr& root) {
    // spine runs from the root down to the innermost operator and is then applied from its end,
    // which is source order: a + b + c gives a, b, Add, c, Add, with the conversions in between. t
    // holds the type of the result so far, so only the leftmost operand can still need converting
    // on the left side.
    std::vector<const Expr*> spine;
    const Expr* leftmost = &root;
    while (leftmost->kind == ExprKind::Binary) {
      spine.push_back(leftmost);
      leftmost = leftmost->inner[0].get();
    }
    Ty t = ZV_TRY(value(*leftmost));
    for (size_t i = spine.size(); i-- > 0;) {
      const Expr& e = *spine[i];
      Opcode op = static_cast<Opcode>(e.op);
      const Expr& r = *e.inner[1];
      if (op == Opcode::Join) {
        if (t != Ty::String) emit(Opcode::ConvertToString);
        // A Join node may carry a separator text. It is joined to the left side first, and the
        // right operand is joined to that result.
        if (!e.text.empty()) {
          emit_string(Opcode::PushString, e.text);
          emit(Opcode::Join);
        }
        ZV_TRY(string_value(r));
        emit(Opcode::Join);
        t = Ty::String;
        continue;
      }
      // Equality compares the values as they are; the remaining operators need numbers on both
      // sides. The left side must be converted before the right operand is pushed on top of it.
      if (op == Opcode::Equal || op == Opcode::NotEqual) {
        ZV_TRY(value(r));
      } else {
        if (!numeric(t)) emit(Opcode::ConvertToFloat);
        ZV_TRY(float_value(r));
      }
      emit(op);
      t = Ty::Number;
    }
    return t;
  }

  [[gnu::noinline]] Result<Ty, CompileError> logic(const Expr& e) {
    bool is_and = e.kind == ExprKind::And;
    const Expr& l = *e.inner[0];
    const Expr& r = *e.inner[1];
    // The outermost && or || outside a test opens the chain and calls itself again in Value mode.
    // Both labels lead to the same ShortCircuitEnd, so nested operators add no end of their own.
    if (logic_.mode == LogicMode::None) {
      uint32_t end = new_label();
      logic_ = {LogicMode::Value, end, end};
      auto t = logic(e);
      logic_ = {};
      if (!t) return t;
      bind(end);
      emit(Opcode::ShortCircuitEnd);
      return Ty::Number;
    }
    Logic saved = logic_;
    if (logic_.mode == LogicMode::Cond) {
      // In `(a || b) && c` a true a must still lead on to c. An || in the left operand therefore
      // jumps to left_or, which is bound on the Jne in front of c, and not to the label of the
      // whole condition.
      if (is_and) {
        uint32_t left_or = new_label();
        logic_.o = left_or;
        ZV_TRY(float_value(l));
        logic_ = saved;
        bind(left_or);
        emit_jump(Opcode::Jne, saved.a, true);
        ZV_TRY(float_value(r));
      } else {
        // The mirror case: in `a && b || c` a false a must still give c its chance, so an && in
        // the left operand fails to next, where the right operand begins.
        uint32_t next = new_label();
        logic_.a = next;
        ZV_TRY(float_value(l));
        logic_ = saved;
        emit_jump(Opcode::ShortCircuitOr, saved.o, true);
        bind(next);
        ZV_TRY(float_value(r));
      }
      return Ty::Number;
    }
    // For `a && b || c` as a value, with L as the label left_and, the code is a, ShortCircuitAnd
    // L, b, ShortCircuitOr end, L: c, end: ShortCircuitEnd, plus a ConvertToFloat after each of
    // the three names.
    if (is_and) {
      uint32_t left_or = new_label();
      logic_.o = left_or;
      ZV_TRY(float_value(l));
      logic_ = saved;
      bind(left_or);
      emit_jump(Opcode::ShortCircuitAnd, saved.a, true);
    } else {
      uint32_t left_and = new_label();
      logic_.a = left_and;
      ZV_TRY(float_value(l));
      logic_ = saved;
      emit_jump(Opcode::ShortCircuitOr, saved.o, true);
      bind(left_and);
    }
    // The right operand decides the outcome of the whole operator, so it is compiled with the
    // labels the operator itself was given.
    ZV_TRY(float_value(r));
    return Ty::Number;
  }

  [[gnu::noinline]] Result<Ty, CompileError> ternary(const Expr& e) {
    uint32_t else_label = new_label();
    uint32_t join = new_label();
    Ty ct;
    if (logic_.mode == LogicMode::Cond) {
      ct = ZV_TRY(value(*e.inner[0]));
    } else {
      Logic saved = logic_;
      logic_ = {};
      auto r = value(*e.inner[0]);
      logic_ = saved;
      if (!r) return r;
      ct = *r;
    }
    if (needs_condition_float(ct)) emit(Opcode::ConvertToFloat);
    emit_jump(Opcode::Jne, else_label, true);
    Ty then_type;
    if (logic_.mode == LogicMode::Cond) {
      Logic saved = logic_;
      logic_.a = else_label;
      then_type = ZV_TRY(value(*e.inner[1]));
      logic_ = saved;
    } else {
      then_type = ZV_TRY(fresh_value(*e.inner[1]));
    }
    // Control leaves the first arm here, past the second one, so just one of the two values is on
    // the stack at join.
    emit_jump(Opcode::Jmp, join, true);
    bind(else_label);
    Ty t = ZV_TRY(fresh_value(*e.inner[2]));
    bind(join);
    // Both arms of one kind keep it.
    return t == then_type ? t : Ty::Other;
  }

  [[gnu::noinline]] Result<Ty, CompileError> lambda(const Expr& e) {
    const FunctionDef& def = *e.lambda;
    uint32_t after = new_label();
    // The body is written in the middle of the surrounding code, so that code has to jump over it.
    // The address recorded below is the first instruction after this jump.
    emit_jump(Opcode::Jmp, after, true);
    if (!function_address_.contains(std::string_view(def.name))) {
      function_address_.emplace(std::string(def.name), here());
      function_order_.emplace_back(def.name);
    }
    // The chain labels belong to the expression around the lambda and must not be jumped to from
    // its body. pending_copy_ also gets back the value it had before the body.
    Logic saved_logic = logic_;
    logic_ = {};
    bool saved_copy = pending_copy_;
    ZV_TRY_VOID(function_body(def));
    pending_copy_ = saved_copy;
    logic_ = saved_logic;
    bind(after);
    // As a value, a lambda is the member lambda_var of this, converted to an object; the body is
    // reached through the function table under def.name.
    emit(Opcode::This);
    emit_string(Opcode::PushVariable, def.lambda_var);
    emit(Opcode::AccessMember);
    emit(Opcode::ConvertToObject);
    return Ty::Other;
  }

  // ---- calls ----

  Result<void, CompileError> args_reversed(const Expr& call, size_t first = 1) {
    // inner[0] is the callee, so arguments start at 1. They are pushed last first: f(x, y) gives
    // PushArray, y, x, f, Call.
    for (size_t n = call.inner.size(); n-- > first;) ZV_TRY(fresh_value(*call.inner[n]));
    return {};
  }

  Result<void, CompileError> arity(const Expr& call, size_t lo, size_t hi, std::string_view name) {
    // The callee is always inner[0] of a call, so the subtraction cannot wrap. A range reads
    // "takes 1 to 2 arguments", as for log.
    size_t n = call.inner.size() - 1;
    if (n < lo || n > hi) {
      std::string want = lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi);
      return unexpected(error_at(call, std::string(name) + "() takes " + want + " argument" + (hi == 1 ? "" : "s")));
    }
    return {};
  }

  // Emits a call; returns whether a statement of it is followed by Pop.
  // Sets call_type_ to the type of its result.
  Result<bool, CompileError> call(const Expr& e) {
    // Arguments may contain calls that pass through here too and leave result_type_ at Other. A
    // builtin must therefore set it after its arguments: in int(f(x)) the call of f ends first,
    // then int sets Number, which call_type_ picks up.
    result_type_ = Ty::Other;
    auto pops = call_inner(e);
    call_type_ = result_type_;
    result_type_ = Ty::Other;
    return pops;
  }

  [[gnu::noinline]] Result<bool, CompileError> call_inner(const Expr& e) {
    const Expr& callee = *e.inner[0];
    // A name in parentheses is not looked up as a builtin: (sin)(x) takes the general path at the
    // end and calls whatever the variable sin holds.
    if (callee.kind == ExprKind::Name && !callee.parenthesized) {
      auto b = ZV_TRY(builtin_function(e, callee.text));
      if (b) return *b;
      emit(Opcode::PushArray);
      ZV_TRY_VOID(args_reversed(e));
      emit_string(Opcode::PushVariable, callee.text);
      emit(Opcode::Call);
      return true;
    }
    if (callee.kind == ExprKind::Member) {
      // An empty answer must mean that nothing has been written yet, because the ordinary call
      // below then starts from the beginning.
      auto b = ZV_TRY(builtin_method(e, *callee.inner[0], callee.inner[1]->text));
      if (b) return *b;
      emit(Opcode::PushArray);
      ZV_TRY_VOID(args_reversed(e));
      ZV_TRY_VOID(method_object(*callee.inner[0]));
      emit_string(Opcode::PushVariable, callee.inner[1]->text);
      emit(Opcode::AccessMember);
      emit(Opcode::Call);
      return true;
    }
    if (callee.kind == ExprKind::DynMember) {
      emit(Opcode::PushArray);
      ZV_TRY_VOID(args_reversed(e));
      ZV_TRY_VOID(method_object(*callee.inner[0]));
      ZV_TRY_VOID(member_name(*callee.inner[1]));
      emit(Opcode::AccessMember);
      emit(Opcode::Call);
      return true;
    }
    emit(Opcode::PushArray);
    ZV_TRY_VOID(args_reversed(e));
    ZV_TRY(fresh_value(callee));
    if (callee.kind == ExprKind::Index) emit(Opcode::AccessMember);
    emit(Opcode::Call);
    return true;
  }

  Result<void, CompileError> method_object(const Expr& obj) {
    // Stricter than object_base(): an array element is converted to an object here as well, and
    // the object is compiled outside any surrounding Value chain.
    if (obj.kind == ExprKind::Special) {
      emit(static_cast<Opcode>(obj.op));
      return {};
    }
    ZV_TRY(fresh_value(obj));
    emit(Opcode::ConvertToObject);
    return {};
  }

  using Builtin = std::optional<bool>;

  // No value means the name is not a builtin; otherwise the flag tells a statement whether to add
  // Pop. Unlike builtin_method(), a builtin name with a wrong number of arguments is an error here
  // and not an ordinary call.
  Result<Builtin, CompileError> builtin_function(const Expr& e, std::string_view name) {
    static const std::unordered_map<std::string_view, Opcode> one_arg = {
        {"sin", Opcode::Sin}, {"cos", Opcode::Cos}, {"arctan", Opcode::ArcTan}, {"abs", Opcode::Abs},
        {"exp", Opcode::Exp}, {"vecx", Opcode::VecX}, {"vecy", Opcode::VecY}, {"char", Opcode::Char}};
    static const std::unordered_map<std::string_view, Opcode> two_rev = {
        {"log", Opcode::Log}, {"min", Opcode::Min}, {"max", Opcode::Max}, {"random", Opcode::Random}};
    static const std::unordered_map<std::string_view, Opcode> two_in_order = {
        {"getangle", Opcode::GetAngle}, {"getdir", Opcode::GetDir}, {"pow", Opcode::Power}};
    if (auto it = one_arg.find(name); it != one_arg.end()) {
      ZV_TRY_VOID(arity(e, 1, 1, name));
      ZV_TRY(arg_float(*e.inner[1]));
      emit(it->second);
      return Builtin{true};
    }
    if (auto it = two_rev.find(name); it != two_rev.end()) {
      ZV_TRY_VOID(arity(e, name == "log" ? 1 : 2, 2, name));
      // These take their arguments last first, so min(a, b) pushes b and then a. The table below
      // keeps the written order: pow(2, 3) gives 2, 3, Power.
      for (size_t n = e.inner.size(); n-- > 1;) ZV_TRY(arg_float(*e.inner[n]));
      emit(it->second);
      return Builtin{true};
    }
    if (auto it = two_in_order.find(name); it != two_in_order.end()) {
      ZV_TRY_VOID(arity(e, 2, 2, name));
      ZV_TRY(arg_float(*e.inner[1]));
      ZV_TRY(arg_float(*e.inner[2]));
      emit(it->second);
      // Only pow is known to give a number. getangle and getdir report Other, so arithmetic on
      // their results adds a ConvertToFloat.
      result_type_ = it->second == Opcode::Power ? Ty::Number : Ty::Other;
      return Builtin{true};
    }
    if (name == "arraylen" || name == "sarraylen") {
      ZV_TRY_VOID(arity(e, 1, 1, name));
      ZV_TRY(fresh_value(*e.inner[1]));
      emit(Opcode::ConvertToFloat);
      emit(Opcode::ObjSize);
      return Builtin{true};
    }
    if (name == "setarray") {
      ZV_TRY_VOID(arity(e, 2, 2, name));
      ZV_TRY(fresh_value(*e.inner[1]));
      emit(Opcode::ConvertToObject);
      ZV_TRY(fresh_value(*e.inner[2]));
      emit(Opcode::SetArray);
      return Builtin{false};
    }
    if (name == "sleep") {
      ZV_TRY_VOID(arity(e, 1, 1, name));
      ZV_TRY(arg_float(*e.inner[1]));
      emit(Opcode::Sleep);
      return Builtin{false};
    }
    if (name == "waitfor") {
      ZV_TRY_VOID(arity(e, 3, 3, name));
      ZV_TRY(arg_string(*e.inner[1]));
      ZV_TRY(fresh_value(*e.inner[2]));
      ZV_TRY(fresh_value(*e.inner[3]));
      emit(Opcode::WaitFor);
      return Builtin{true};
    }
    if (name == "format") {
      if (e.inner.size() < 2) return unexpected(error_at(e, "format() needs a format string"));
      emit(Opcode::PushArray);
      ZV_TRY_VOID(args_reversed(e));
      emit(Opcode::Format);
      return Builtin{true};
    }
    if (name == "makevar") {
      ZV_TRY_VOID(arity(e, 1, 1, name));
      ZV_TRY(fresh_value(*e.inner[1]));
      emit(Opcode::ConvertToString);
      emit(Opcode::MakeVar);
      return Builtin{true};
    }
    if (name == "int") {
      ZV_TRY_VOID(arity(e, 1, 1, name));
      ZV_TRY(arg_float(*e.inner[1]));
      emit(Opcode::Int);
      result_type_ = Ty::Number;
      return Builtin{true};
    }
    if (name == "float") {
      ZV_TRY_VOID(arity(e, 1, 1, name));
      ZV_TRY(fresh_value(*e.inner[1]));
      // Written even when the argument is already a number; int() above converts only what is not
      // numeric.
      emit(Opcode::ConvertToFloat);
      result_type_ = Ty::Number;
      return Builtin{true};
    }
    if (name == "_") {
      ZV_TRY_VOID(arity(e, 1, 1, name));
      ZV_TRY(arg_string(*e.inner[1]));
      emit(Opcode::GetTranslation);
      // A translation is a string: `_("a") @ b` joins it unconverted.
      result_type_ = Ty::String;
      return Builtin{true};
    }
    return Builtin{};
  }

  Result<Ty, CompileError> arg_float(const Expr& e) {
    // float_value() with the surrounding Value chain set aside, so an && inside an argument closes
    // within that argument.
    Ty t = ZV_TRY(fresh_value(e));
    if (!numeric(t)) emit(Opcode::ConvertToFloat);
    return Ty::Number;
  }
  Result<Ty, CompileError> arg_string(const Expr& e) {
    Ty t = ZV_TRY(fresh_value(e));
    if (t != Ty::String) emit(Opcode::ConvertToString);
    return Ty::String;
  }

  Result<Builtin, CompileError> builtin_method(const Expr& e, const Expr& obj, std::string_view name) {
    // kind sets the order and the conversion. Str: object as a string, then the arguments as
    // written. Obj: object converted to an object, then the arguments last first. Raw: the object
    // alone, unconverted. Sub: the arguments last first, then the unconverted object. lo and hi
    // bound the argument count.
    struct M { Opcode op; uint8_t lo, hi; enum { Str, Obj, Raw, Sub } kind; bool pops; };
    static const std::unordered_map<std::string_view, M> methods = {
        {"length", {Opcode::ObjLength, 0, 0, M::Str, true}},
        {"trim", {Opcode::ObjTrim, 0, 0, M::Str, true}},
        {"pos", {Opcode::ObjPos, 1, 1, M::Str, true}},
        {"charat", {Opcode::ObjCharAt, 1, 1, M::Str, true}},
        {"starts", {Opcode::ObjStarts, 1, 1, M::Str, true}},
        {"ends", {Opcode::ObjEnds, 1, 1, M::Str, true}},
        {"positions", {Opcode::ObjPositions, 1, 1, M::Str, true}},
        {"substring", {Opcode::ObjSubstring, 1, 2, M::Str, true}},
        {"tokenize", {Opcode::ObjTokenize, 0, 1, M::Str, true}},
        {"size", {Opcode::ObjSize, 0, 0, M::Obj, true}},
        {"type", {Opcode::ObjType, 0, 0, M::Obj, true}},
        {"indices", {Opcode::ObjIndices, 0, 0, M::Raw, true}},
        {"link", {Opcode::ObjLink, 0, 0, M::Raw, true}},
        {"index", {Opcode::ObjIndex, 1, 1, M::Obj, true}},
        {"add", {Opcode::ObjAddString, 1, 1, M::Obj, false}},
        {"delete", {Opcode::ObjDeleteString, 1, 1, M::Obj, false}},
        {"remove", {Opcode::ObjRemoveString, 1, 1, M::Obj, false}},
        {"insert", {Opcode::ObjInsertString, 2, 2, M::Obj, false}},
        {"replace", {Opcode::ObjReplaceString, 2, 2, M::Obj, false}},
        {"clear", {Opcode::ObjClear, 0, 0, M::Obj, false}},
        {"subarray", {Opcode::ObjSubArray, 1, 2, M::Sub, true}},
    };
    auto it = methods.find(name);
    if (it == methods.end()) return Builtin{};
    const M& m = it->second;
    size_t n = e.inner.size() - 1;
    if (n < m.lo || n > m.hi) return Builtin{};  // an ordinary method of that name
    switch (m.kind) {
      case M::Str:
        ZV_TRY(fresh_value(obj));
        emit(Opcode::ConvertToString);
        // tokenize() without an argument gets its delimiters, blank and comma, pushed as if they
        // had been written.
        if (m.op == Opcode::ObjTokenize && n == 0) {
          emit_string(Opcode::PushString, literal_text(" ,"));
        } else if (m.op == Opcode::ObjSubstring) {
          for (size_t k = 1; k <= n; ++k) ZV_TRY(arg_float(*e.inner[k]));
        } else {
          for (size_t k = 1; k <= n; ++k) ZV_TRY(fresh_value(*e.inner[k]));
        }
        break;
      case M::Obj:
        ZV_TRY(fresh_value(obj));
        emit(Opcode::ConvertToObject);
        // Stopping at k >= 1 keeps the unsigned counter from wrapping, and without arguments the
        // loop makes no pass.
        for (size_t k = n; k >= 1; --k) ZV_TRY(fresh_value(*e.inner[k]));
        break;
      case M::Raw:
        ZV_TRY(fresh_value(obj));
        break;
      case M::Sub:
        for (size_t k = n; k >= 1; --k) ZV_TRY(fresh_value(*e.inner[k]));
        ZV_TRY(fresh_value(obj));
        break;
    }
    emit(m.op);
    return Builtin{m.pops};
  }

  const Program* program_ = nullptr;
  std::vector<Ins> code_;
  // The address of each label, or -1 while it has none. Wider than an address, so that -1 cannot
  // collide with one.
  std::vector<int64_t> labels_;
  std::vector<std::string> floats_;  // texts of Float operands
  std::deque<std::string> strings_;  // stable: string_index_ keys are copies
  TextMap<uint32_t> string_index_;
  // Literal spelling to its present text, for spellings that negated_float_text() has touched;
  // string literals are looked up here too.
  TextMap<std::string> grown_;
  TextMap<uint32_t> function_address_;
  std::vector<std::string> function_order_;
  std::vector<Loop> loops_;
  std::vector<CondLabels> conds_;
  Logic logic_;
  uint32_t file_end_ = 0;
  // Set by an assignment whose right side is another assignment, and used up by the next plain
  // one.
  bool pending_copy_ = false;
  StackBudget budget_;
  Ty call_type_ = Ty::Other;
  Ty result_type_ = Ty::Other;  // set by a builtin after its arguments
};

}  // namespace

// Each call gets a generator of its own, so grown literals, labels and tables never carry over
// from one program to the next.
Result<std::string, CompileError> generate(const Program& program) { return Generator().run(program); }

}  // namespace zorvan::compiler
