// The syntax tree the parser builds and the code generator walks.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

namespace zorvan::compiler {

// Every node, and every string and list inside one, lives in the program's
// arena and is released with it in one go: nodes are never destroyed one by
// one (so even a deep tree costs nothing to drop).
struct NoDelete {
  void operator()(const void*) const noexcept {}
};
template <class T>
using NodePtr = std::unique_ptr<T, NoDelete>;

struct Expr;
struct Stmt;
struct FunctionDef;
struct SwitchCase;
using ExprPtr = NodePtr<Expr>;
using StmtPtr = NodePtr<Stmt>;
using Text = std::pmr::string;
template <class T>
using List = std::pmr::vector<T>;

enum class ExprKind : uint8_t {
  Integer,     // value (already negated when a minus was folded into it)
  Float,       // text = spelling, negations = minus signs folded in front
  String,      // text
  Name,        // text: a variable
  Const,       // a const/enum name: inner[0] is the literal it stands for
  Special,     // special_op: this, thiso, player, playero, level, temp
  True, False, Null, Pi,
  Member,      // inner[0].text
  DynMember,   // inner[0] . ( inner[1] )
  Index,       // inner[0] [ inner[1..] ]
  Call,        // callee inner[0], args inner[1..]
  Unary,       // op (LogicalNot, UnarySubtract, BitwiseInvert) inner[0]
  Binary,      // op inner[0] inner[1]
  And, Or,     // inner[0] inner[1]
  Assign,      // inner[0] = inner[1]; op = Assign or the compound's opcode
  PreInc, PreDec, PostInc, PostDec,
  Ternary,     // inner[0] ? inner[1] : inner[2]
  ArrayLit,    // inner
  NewArray,    // dims inner
  NewObject,   // text = type, inner = arguments; block when written with { }
  Lambda,      // lambda_id, function
  StrCast,     // @inner[0]
  InRange,     // inner[0] in <inner[1], inner[2]>
  In,          // inner[0] in inner[1]
};

struct Expr {
  explicit Expr(std::pmr::memory_resource* arena) : text(arena), inner(arena) {}
  ExprKind kind;
  uint32_t line = 0, column = 0;
  uint8_t op = 0;          // an Opcode value where the kind needs one
  int64_t value = 0;       // Integer
  uint32_t negations = 0;  // Float
  bool parenthesized = false;
  uint32_t height = 1;      // levels of the tree below and including this node
  Text text;
  List<ExprPtr> inner;
  NodePtr<List<StmtPtr>> block;         // NewObject written with a { } block
  NodePtr<FunctionDef> lambda;          // Lambda
};

enum class StmtKind : uint8_t {
  Empty, Block, Expr, If, While, For, ForEach, Switch, With, Break, Continue, Return, Function,
};

struct SwitchCase {
  explicit SwitchCase(std::pmr::memory_resource* arena) : labels(arena), body(arena) {}
  List<ExprPtr> labels;  // empty with is_default
  bool is_default = false;
  bool stacked = false;         // written right after another label
  List<StmtPtr> body;
};

struct Stmt {
  explicit Stmt(std::pmr::memory_resource* arena) : body(arena), cases(arena) {}
  StmtKind kind;
  uint32_t line = 0, column = 0;
  ExprPtr expr;               // Expr, If/While/For condition, With object, Return value, Switch subject
  ExprPtr init, post;         // For; ForEach: init = variable, expr = collection
  List<StmtPtr> body;  // Block
  StmtPtr then_stmt, else_stmt;  // If; loops and with use then_stmt as the body
  List<NodePtr<SwitchCase>> cases;
  NodePtr<FunctionDef> function;
};

struct FunctionDef {
  explicit FunctionDef(std::pmr::memory_resource* arena) : name(arena), lambda_var(arena), params(arena) {}
  Text name;                   // as written in the function table
  Text lambda_var;             // function_100_1 for lambdas
  List<ExprPtr> params;
  StmtPtr body;                // null for `function f();`
  bool is_lambda = false;
  bool has_call = false;       // any call syntax in the body, nested lambdas included
};

struct Program {
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena =
      std::make_unique<std::pmr::monotonic_buffer_resource>();
  std::vector<StmtPtr> statements;  // top level, functions among them
  size_t source_size = 0;           // bytes of source text, to size buffers

  template <class T>
  NodePtr<T> make() {
    return NodePtr<T>(new (arena->allocate(sizeof(T), alignof(T))) T(arena.get()));
  }
};

}  // namespace zorvan::compiler
