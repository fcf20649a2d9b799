// The syntax tree the parser builds and the code generator walks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvan::compiler {

struct Expr;
struct Stmt;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;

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

struct FunctionDef;

struct Expr {
  ExprKind kind;
  uint32_t line = 0, column = 0;
  uint8_t op = 0;          // an Opcode value where the kind needs one
  int64_t value = 0;       // Integer
  uint32_t negations = 0;  // Float
  bool parenthesized = false;
  uint32_t height = 1;      // levels of the tree below and including this node
  std::string text;
  std::vector<ExprPtr> inner;
  std::vector<StmtPtr> block;           // NewObject with a block
  bool has_block = false;
  std::shared_ptr<FunctionDef> lambda;  // Lambda
};

enum class StmtKind : uint8_t {
  Empty, Block, Expr, If, While, For, ForEach, Switch, With, Break, Continue, Return, Function,
};

struct SwitchCase {
  std::vector<ExprPtr> labels;  // empty with is_default
  bool is_default = false;
  bool stacked = false;         // written right after another label
  std::vector<StmtPtr> body;
};

struct Stmt {
  StmtKind kind;
  uint32_t line = 0, column = 0;
  ExprPtr expr;               // Expr, If/While/For condition, With object, Return value, Switch subject
  ExprPtr init, post;         // For; ForEach: init = variable, expr = collection
  std::vector<StmtPtr> body;  // Block
  StmtPtr then_stmt, else_stmt;  // If; loops and with use then_stmt as the body
  std::vector<SwitchCase> cases;
  std::shared_ptr<FunctionDef> function;
};

struct FunctionDef {
  std::string name;            // as written in the function table
  std::string lambda_var;      // function_100_1 for lambdas
  std::vector<ExprPtr> params;
  StmtPtr body;                // null for `function f();`
  bool is_lambda = false;
  bool has_call = false;       // any call syntax in the body, nested lambdas included
};

struct Program {
  std::vector<StmtPtr> statements;  // top level, functions among them
};

}  // namespace zorvan::compiler
