// The AST of decompiled GS2: plain values that own their children.
//
// Copying any node (copy construction or `clone`) copies its whole subtree,
// and every envelope in the copy gets a fresh node id; moving keeps ids.
// Every node knows its height (1 for a leaf), fixed when it is built; the
// builders that combine nodes refuse to go past kNestingLimit, so every
// recursive walk over a tree (print, copy, compare, destroy) stays shallow.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "../common.h"

namespace zorvan {

// Names a region of a function's structure analysis. Display "RegionId(5)",
// debug "RegionId { index: 5 }".
struct RegionId {
  uint64_t index = 0;
  bool operator==(const RegionId&) const = default;
  std::string to_string() const { return "RegionId(" + std::to_string(index) + ")"; }
  std::string debug_string() const { return "RegionId { index: " + std::to_string(index) + " }"; }
};

// Takes the next id from the process-wide atomic counter.
uint64_t next_node_id();

// The envelope every node is carried in. Copying an envelope draws a fresh id.
//
// Comments and properties are rare (region comments of the structure
// analysis), so they live behind one pointer that stays null until the first
// one is written: an envelope is 16 bytes and moves as two words, which keeps
// every node small and cheap to move.
class NodeMeta {
 public:
  uint64_t node_id = next_node_id();

  NodeMeta() = default;
  NodeMeta(const NodeMeta& other) : node_id(next_node_id()), notes_(other.notes_ ? copy_notes(*other.notes_) : nullptr) {}
  NodeMeta& operator=(const NodeMeta& other) {
    if (this != &other) {
      Notes* copy = other.notes_ ? copy_notes(*other.notes_) : nullptr;
      if (notes_) drop_notes(notes_);
      notes_ = copy;
      node_id = next_node_id();
    }
    return *this;
  }
  NodeMeta(NodeMeta&& other) noexcept : node_id(other.node_id), notes_(std::exchange(other.notes_, nullptr)) {}
  NodeMeta& operator=(NodeMeta&& other) noexcept {
    if (this != &other) {
      if (notes_) drop_notes(notes_);
      node_id = other.node_id;
      notes_ = std::exchange(other.notes_, nullptr);
    }
    return *this;
  }
  // Inline and short: almost no envelope has notes.
  ~NodeMeta() {
    if (notes_) drop_notes(notes_);
  }

  // False when no envelope of the process has comments or properties right
  // now, so walks that only collect them can be skipped. An envelope the
  // caller can reach that has some always makes it true.
  static bool any_notes() noexcept;

  // Empty unless something was written.
  const std::vector<std::string>& comments() const { return notes_ ? notes_->comments : kNoNotes.comments; }
  const std::map<std::string, std::string>& properties() const {
    return notes_ ? notes_->properties : kNoNotes.properties;
  }
  // Writers; the first one allocates the notes.
  void add_comment(std::string line) { notes().comments.push_back(std::move(line)); }
  void set_property(std::string key, std::string value) { notes().properties[std::move(key)] = std::move(value); }

 private:
  struct Notes {
    std::vector<std::string> comments;
    std::map<std::string, std::string> properties;
  };
  static const Notes kNoNotes;
  static Notes* copy_notes(const Notes& notes);
  static void drop_notes(Notes* notes) noexcept;
  Notes& notes();
  Notes* notes_ = nullptr;  // owned
};

// An owning pointer with value semantics: copying it copies the pointee.
// Never null except after being moved from.
template <class T>
class Box {
 public:
  // Implicit on purpose; the value is moved or copied once, into its place.
  Box(T&& value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT
  Box(const T& value) : ptr_(std::make_unique<T>(value)) {}        // NOLINT
  Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
    return *this;
  }
  Box(Box&&) noexcept = default;
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }
  T* get() { return ptr_.get(); }
  const T* get() const { return ptr_.get(); }

 private:
  std::unique_ptr<T> ptr_;
};

// ---- Operators ------------------------------------------------------------

enum class BinaryOperator : uint8_t {
  Add, Subtract, Multiply, Divide, Modulo, BitwiseAnd, BitwiseOr, BitwiseXor,
  LogicalAnd, LogicalOr, Equal, NotEqual, Greater, Less, GreaterOrEqual,
  LessOrEqual, ShiftLeft, ShiftRight, In, Join, Power, Colon,
};
// StringCast (`@x`) is made only by readable mode.
enum class UnaryOperator : uint8_t { LogicalNot, BitwiseNot, Negate, StringCast };

const char* spelling(BinaryOperator op);  // "+", "xor", "@", ":" ...
const char* spelling(UnaryOperator op);   // "!", "~", "-", "@"

// ForEach (condition `v : array`) and NewBlock (condition a NewObject,
// printed `new T(arg) { ... }`) are made only by readable mode.
enum class ControlFlowType : uint8_t { If, ElseIf, Else, With, While, For, DoWhile, ForEach, NewBlock };
const char* keyword(ControlFlowType kind);  // "if", "else if", ..., "do" for DoWhile, "for" for ForEach

// ---- Errors ---------------------------------------------------------------

struct AstNodeError {
  enum class Kind : uint8_t { InvalidOperand, NestingTooDeep };
  Kind kind;
  static AstNodeError invalid_operand() { return {Kind::InvalidOperand}; }
  static AstNodeError nesting_too_deep() { return {Kind::NestingTooDeep}; }
  // "Invalid operand type", "Nesting limit of 2048 levels exceeded".
  std::string to_string() const;
};

template <class T>
using AstResult = Result<T, AstNodeError>;

// ---- Expressions ----------------------------------------------------------

struct Expression;

struct LitString { std::string value; };
struct LitNumber { int32_t value; };
struct LitFloat { std::string text; };  // exactly as written in the bytecode
struct LitBool { bool value; };
struct LitNull {};
// LiteralKind, tag order String, Number, Float, Boolean, Null.
using Literal = std::variant<LitString, LitNumber, LitFloat, LitBool, LitNull>;

// ArrayKind tag order: PhiArray, ArrayLiteral.
struct PhiArray {
  Box<Expression> phi;  // an Expression of kind Phi
  std::vector<Expression> elements;
};
struct ArrayLiteral {
  std::vector<Expression> elements;
};
using ArrayKind = std::variant<PhiArray, ArrayLiteral>;

struct BinaryOperation { Box<Expression> lhs; Box<Expression> rhs; BinaryOperator op; };
struct UnaryOperation { Box<Expression> operand; UnaryOperator op; };
// arguments[0] is the callee, the rest are the arguments in call order.
struct FunctionCall { ArrayKind arguments; };
struct ArrayExpr { ArrayKind array; };
struct NewObject {
  Box<Expression> type_name;
  Box<Expression> argument;
  // Readable mode: the arguments written before `argument` in a block's
  // `new T(a, b) { ... }` (the compiler pushes them all; New takes the last).
  std::vector<Expression> leading = {};
};
struct NewArray { Box<Expression> size; };
struct MemberAccess { std::optional<uint64_t> ssa_version; Box<Expression> object; Box<Expression> member; };
struct Identifier { std::optional<uint64_t> ssa_version; std::string name; };
struct ArrayAccess { std::optional<uint64_t> ssa_version; Box<Expression> array; Box<Expression> index; };
struct Phi { std::vector<RegionId> regions; uint64_t index = 0; };
struct Range { Box<Expression> low; Box<Expression> high; };
// The kinds below are made only by readable mode.
// `cond ? then_value : else_value`.
struct Ternary { Box<Expression> condition; Box<Expression> then_value; Box<Expression> else_value; };
// `x++`, `x--` (postfix: the old value) or `++x`, `--x` (prefix).
struct Increment { Box<Expression> target; bool decrement = false; bool prefix = false; };
// `target = value`, or `target op= value` with `op`, used as a value or as a
// statement (in an ExpressionStatement).
struct AssignValue { Box<Expression> target; Box<Expression> value; std::optional<BinaryOperator> op; };
// `array[i, j]`: the comma index of two-dimensional elements.
// `a[i, j, ...]`: two indexes or more.
struct MultiIndex { Box<Expression> array; std::vector<Expression> indexes; };
// `function(params) { body }`: a function value; `function` is a FunctionDecl
// node without a name.
struct AstNode;
struct Lambda { Box<AstNode> function; };

// ExpressionKind, tag order as declared.
using ExpressionKind = std::variant<Literal, BinaryOperation, UnaryOperation, FunctionCall, ArrayExpr,
                                    NewObject, NewArray, MemberAccess, Identifier, ArrayAccess, Phi, Range,
                                    Ternary, Increment, AssignValue, MultiIndex, Lambda>;

struct Expression {
  NodeMeta meta;
  // In a union so that an expression that was moved from skips destroying
  // its payload: trees are rebuilt by moving, and most expressions that die
  // are empty shells (see the special members below).
  union {
    ExpressionKind kind;
  };
  uint32_t height = 1;  // 1 + the tallest child

 private:
  // False once the payload was moved out by move construction, which leaves
  // nothing behind to free (null boxes, empty strings and vectors).
  bool owns_ = true;
  void destroy_kind() noexcept;

 public:
  // Weight of the subtree (saturating): one per envelope, plus one per 64
  // bytes of a leaf's text. Copy budgets count it.
  uint64_t size = 1;

  Expression() : kind() {}
  Expression(NodeMeta meta_, ExpressionKind&& kind_, uint32_t height_ = 1, uint64_t size_ = 1) noexcept
      : meta(std::move(meta_)), kind(std::move(kind_)), height(height_), size(size_) {}
  // Builds the payload straight in its place.
  template <class K>
  Expression(std::in_place_type_t<K> type, K&& payload, uint32_t height_, uint64_t size_) noexcept
      : kind(type, std::move(payload)), height(height_), size(size_) {}
  Expression(const Expression& other) : meta(other.meta), kind(other.kind), height(other.height), size(other.size) {}
  Expression(Expression&& other) noexcept
      : meta(std::move(other.meta)), kind(std::move(other.kind)), height(other.height), size(other.size) {
    other.owns_ = false;
  }
  // Assignments take the value out first, so `e = std::move(*child_of_e)`
  // is safe.
  Expression& operator=(const Expression& other) {
    if (this != &other) *this = Expression(other);
    return *this;
  }
  Expression& operator=(Expression&& other) noexcept {
    if (this == &other) return *this;
    if (!owns_) {
      // An empty shell: nothing of it can hold `other`.
      ::new (static_cast<void*>(&kind)) ExpressionKind(std::move(other.kind));
      owns_ = true;
      other.owns_ = false;
      meta = std::move(other.meta);
      height = other.height;
      size = other.size;
      return *this;
    }
    Expression taken(std::move(other));
    destroy_kind();
    ::new (static_cast<void*>(&kind)) ExpressionKind(std::move(taken.kind));
    taken.owns_ = false;
    meta = std::move(taken.meta);
    height = taken.height;
    size = taken.size;
    return *this;
  }
  // Inline and short, as most of the nodes that die are shells.
  ~Expression() {
    if (owns_) destroy_kind();
  }

  // Children (Box<Expression>) are carved from per-thread chunks and reused
  // through a short per-thread free list: trees are built and dropped in
  // bursts, where that is much cheaper than the general allocator. A block
  // may be freed on any thread.
  static void* operator new(size_t bytes);
  static void operator delete(void* p, size_t bytes) noexcept;

  template <class K>
  bool is() const { return std::holds_alternative<K>(kind); }
  template <class K>
  K* as() { return std::get_if<K>(&kind); }
  template <class K>
  const K* as() const { return std::get_if<K>(&kind); }
};

// Structural equality used to spot compound assignments: same kind, equal
// payloads recursively; envelopes are ignored. An Identifier compares its
// name and version; MemberAccess and ArrayAccess ignore their own version.
bool operator==(const Expression& a, const Expression& b);
bool operator==(const ArrayKind& a, const ArrayKind& b);

// Leaves never fail.
Expression make_literal(Literal literal);
Expression make_identifier(std::string name, std::optional<uint64_t> ssa_version = std::nullopt);
Expression make_phi(uint64_t index, std::vector<RegionId> regions = {});

// Builders that combine nodes refuse a result taller than kNestingLimit.
AstResult<Expression> make_binary(Expression lhs, Expression rhs, BinaryOperator op);
// Rejects a String literal operand with InvalidOperand (but for StringCast).
AstResult<Expression> make_unary(Expression operand, UnaryOperator op);
// FunctionCall { ArrayLiteral [callee, args...] }.
AstResult<Expression> make_call(Expression callee, std::vector<Expression> args);
AstResult<Expression> make_call_from_array(ArrayKind arguments);
AstResult<Expression> make_array(ArrayKind array);
AstResult<Expression> make_new_object(Expression type_name, Expression argument);
AstResult<Expression> make_new_array(Expression size);
AstResult<Expression> make_member_access(Expression object, Expression member,
                                         std::optional<uint64_t> ssa_version = std::nullopt);
AstResult<Expression> make_array_access(Expression array, Expression index,
                                        std::optional<uint64_t> ssa_version = std::nullopt);
AstResult<Expression> make_range(Expression low, Expression high);
AstResult<Expression> make_ternary(Expression condition, Expression then_value, Expression else_value);
AstResult<Expression> make_increment(Expression target, bool decrement, bool prefix);
AstResult<Expression> make_assign_value(Expression target, Expression value,
                                        std::optional<BinaryOperator> op = std::nullopt);
// `new T(a, ..., argument)`: `leading` are the arguments before the last.
AstResult<Expression> make_new_object_with(Expression type_name, std::vector<Expression> leading, Expression argument);
AstResult<Expression> make_multi_index(Expression array, std::vector<Expression> indexes);
// `function` must be a FunctionDecl node.
AstResult<Expression> make_lambda(AstNode function);

// Height / size of an array kind's contents (0 / 0 when empty).
uint32_t array_height(const ArrayKind& array);
uint64_t array_size(const ArrayKind& array);
// The elements of either array kind.
const std::vector<Expression>& array_elements(const ArrayKind& array);
std::vector<Expression>& array_elements(ArrayKind& array);

// ---- Statements and other nodes -------------------------------------------

struct AstNode;

struct Assignment { Expression lhs; Expression rhs; };
struct Return { Expression value; };
struct Goto { RegionId target; };
// Readable mode only: `break;`, `continue;`, and an expression evaluated for
// its effect (`f(x);`, `x++;`, `a = b = 1;`).
struct Break {};
struct Continue {};
struct ExpressionStatement {
  Expression value;
  // Readable mode: the compiler left this value on the stack (no Pop), as it
  // does for a bare expression statement and for a call that is the unbraced
  // body of a control statement.
  bool kept = false;
};
using StatementKind = std::variant<Assignment, Return, Goto, Break, Continue, ExpressionStatement>;

struct Statement {
  NodeMeta meta;
  StatementKind kind;
};

struct Block {
  NodeMeta meta;
  std::vector<AstNode> statements;
};

struct ControlFlow {
  std::optional<Expression> condition;
  Block body;
  ControlFlowType kind;
  // Readable mode: the body is one statement written without braces (the
  // compiler lays some of those out differently, e.g. a call not popped).
  bool unbraced = false;
};

struct FunctionDecl {
  ArrayKind params;
  Block body;
  std::optional<std::string> name;  // absent: the module's entry code
};

// Readable mode only. One group of labels and the statements after them;
// an absent label is `default`. Labels print in the order given.
struct SwitchCase {
  std::vector<std::optional<Expression>> labels;
  Block body;
};
struct Switch {
  Expression value;
  std::vector<SwitchCase> cases;
};
// Readable mode only: `for (init; condition; post)`, init may be left out.
struct ForLoop {
  std::optional<Expression> init;
  Expression condition;
  Expression post;
  Block body;
  // Readable mode: the body is one statement written without braces.
  bool unbraced = false;
};

// AstNode kind tag order: Statement, FunctionDecl, Expression, Block, ControlFlow, Switch, ForLoop.
using AstNodeKind = std::variant<Statement, FunctionDecl, Expression, Block, ControlFlow, Switch, ForLoop>;

struct AstNode {
  NodeMeta meta;
  // In a union for the same reason as Expression's payload: a node that was
  // moved from leaves nothing to free, and skips destroying its payload.
  union {
    AstNodeKind kind;
  };
  uint32_t height = 1;

 private:
  bool owns_ = true;  // false once the payload was moved out
  void destroy_kind() noexcept;

 public:
  AstNode() : kind() {}
  template <class K>
  AstNode(NodeMeta meta_, K&& payload, uint32_t height_) noexcept
      : meta(std::move(meta_)), kind(std::in_place_type<std::remove_cvref_t<K>>, std::forward<K>(payload)), height(height_) {}
  AstNode(const AstNode& other) : meta(other.meta), kind(other.kind), height(other.height) {}
  AstNode(AstNode&& other) noexcept : meta(std::move(other.meta)), kind(std::move(other.kind)), height(other.height) {
    other.owns_ = false;
  }
  // As for expressions, `n = std::move(*part_of_n)` is safe.
  AstNode& operator=(const AstNode& other) {
    if (this != &other) *this = AstNode(other);
    return *this;
  }
  AstNode& operator=(AstNode&& other) noexcept {
    if (this == &other) return *this;
    if (!owns_) {
      // An empty shell: nothing of it can hold `other`.
      ::new (static_cast<void*>(&kind)) AstNodeKind(std::move(other.kind));
      owns_ = true;
      other.owns_ = false;
      meta = std::move(other.meta);
      height = other.height;
      return *this;
    }
    AstNode taken(std::move(other));
    destroy_kind();
    ::new (static_cast<void*>(&kind)) AstNodeKind(std::move(taken.kind));
    taken.owns_ = false;
    meta = std::move(taken.meta);
    height = taken.height;
    return *this;
  }
  // Inline and short, as most of the nodes that die are shells.
  ~AstNode() {
    if (owns_) destroy_kind();
  }

  template <class K>
  bool is() const { return std::holds_alternative<K>(kind); }
  template <class K>
  K* as() { return std::get_if<K>(&kind); }
  template <class K>
  const K* as() const { return std::get_if<K>(&kind); }
};

AstResult<AstNode> make_assignment(Expression lhs, Expression rhs);
AstResult<AstNode> make_return(Expression value);
AstNode make_goto(RegionId target);
AstNode make_break();
AstNode make_continue();
AstResult<AstNode> make_expression_statement(Expression value);
AstResult<AstNode> make_switch(Expression value, std::vector<SwitchCase> cases);
AstResult<AstNode> make_for_loop(std::optional<Expression> init, Expression condition, Expression post,
                                 std::vector<AstNode> body);
AstNode make_expression_node(Expression expression);
AstResult<AstNode> make_block_node(std::vector<AstNode> statements);
AstResult<AstNode> make_control_flow(ControlFlowType kind, std::optional<Expression> condition,
                                     std::vector<AstNode> body);
AstResult<AstNode> make_function_decl(ArrayKind params, std::vector<AstNode> body,
                                      std::optional<std::string> name);


}  // namespace zorvan
