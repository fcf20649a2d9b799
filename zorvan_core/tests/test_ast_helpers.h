// Small builders that keep AST test fixtures readable. Failures of the
// checked builders abort the test through .value() (which throws).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ast/ast.h"

namespace zorvan::testing_ast {

inline Expression id(std::string name) { return make_identifier(std::move(name)); }
// Identifiers with different versions compare unequal even when their names match.
inline Expression idv(std::string name, uint64_t version) { return make_identifier(std::move(name), version); }
inline Expression num(int32_t value) { return make_literal(LitNumber{value}); }
inline Expression flt(std::string text) { return make_literal(LitFloat{std::move(text)}); }
inline Expression str(std::string text) { return make_literal(LitString{std::move(text)}); }
inline Expression boolean(bool value) { return make_literal(LitBool{value}); }
inline Expression null() { return make_literal(LitNull{}); }

// Takes the operator in the middle so that calls read like the printed text; make_binary expects
// it last.
inline Expression bin(Expression lhs, BinaryOperator op, Expression rhs) {
  return make_binary(std::move(lhs), std::move(rhs), op).value();
}
// make_unary refuses a string literal as operand, so un(op, str("x")) throws here.
inline Expression un(UnaryOperator op, Expression operand) { return make_unary(std::move(operand), op).value(); }
// The version belongs to the access, not to the field, and equality ignores it; use idv for the
// field to give that a version.
inline Expression member(Expression object, Expression field, std::optional<uint64_t> version = std::nullopt) {
  return make_member_access(std::move(object), std::move(field), version).value();
}
inline Expression index(Expression array, Expression at, std::optional<uint64_t> version = std::nullopt) {
  return make_array_access(std::move(array), std::move(at), version).value();
}

// Takes values and moves them in, in argument order. An initializer list would copy each
// expression, and copies get fresh node ids.
template <class... Args>
std::vector<Expression> list(Args... args) {
  std::vector<Expression> out;
  (out.push_back(std::move(args)), ...);
  return out;
}

// The callee becomes element 0 of the call's array, so two arguments give three elements.
inline Expression call(Expression callee, std::vector<Expression> args = {}) {
  return make_call(std::move(callee), std::move(args)).value();
}

inline AstNode assign(Expression lhs, Expression rhs) { return make_assignment(std::move(lhs), std::move(rhs)).value(); }
inline AstNode ret(Expression value) { return make_return(std::move(value)).value(); }

template <class... Nodes>
std::vector<AstNode> stmts(Nodes... nodes) {
  std::vector<AstNode> out;
  (out.push_back(std::move(nodes)), ...);
  return out;
}

// Pass std::nullopt for a header without condition, such as else.
inline AstNode flow(ControlFlowType kind, std::optional<Expression> condition, std::vector<AstNode> body) {
  return make_control_flow(kind, std::move(condition), std::move(body)).value();
}

// Works on its own copy or moved-in value, so a named node passed in stays without the comment.
inline AstNode with_comment(AstNode node, std::string line) {
  node.meta.add_comment(std::move(line));
  return node;
}
inline Expression with_comment(Expression e, std::string line) {
  e.meta.add_comment(std::move(line));
  return e;
}

}  // namespace zorvan::testing_ast
