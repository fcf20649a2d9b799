// `init; while (c) { ...; post; }` is a for loop when init assigns the
// variable the last statement steps (x++, x += n, x = ...) and the body has
// no continue of its own (a while's continue skips the post step, a for's
// runs it). Both compile to the same instructions.
#include "readable/lifter.h"

namespace zorvan::readable {
namespace {

}  // namespace

const Expression* assigned_variable(const AstNode& node, bool want_step) {
  const auto* s = node.as<Statement>();
  const auto* x = s ? std::get_if<ExpressionStatement>(&s->kind) : nullptr;
  if (!x) return nullptr;
  if (const auto* a = x->value.as<AssignValue>()) {
    if (!want_step && a->op) return nullptr;
    return a->target.get();
  }
  if (const auto* inc = x->value.as<Increment>(); inc && want_step) return inc->target.get();
  return nullptr;
}

namespace {

bool has_continue(const std::vector<AstNode>& list);

bool node_continues(const AstNode& n) {
  if (const auto* s = n.as<Statement>()) return std::holds_alternative<Continue>(s->kind);
  if (const auto* c = n.as<ControlFlow>()) {
    if (c->kind == ControlFlowType::While || c->kind == ControlFlowType::ForEach) return false;
    return has_continue(c->body.statements);
  }
  if (const auto* sw = n.as<Switch>()) {
    for (const SwitchCase& c : sw->cases) {
      if (has_continue(c.body.statements)) return true;
    }
  }
  return false;
}

bool has_continue(const std::vector<AstNode>& list) {
  for (const AstNode& n : list) {
    if (node_continues(n)) return true;
  }
  return false;
}

void nested(AstNode& n) {
  if (auto* c = n.as<ControlFlow>()) rule_for(c->body.statements);
  if (auto* f = n.as<ForLoop>()) rule_for(f->body.statements);
  if (auto* sw = n.as<Switch>()) {
    for (SwitchCase& c : sw->cases) rule_for(c.body.statements);
  }
}

}  // namespace

void rule_for(std::vector<AstNode>& statements) {
  for (AstNode& n : statements) nested(n);
  for (size_t k = 1; k < statements.size(); ++k) {
    auto* loop = statements[k].as<ControlFlow>();
    if (!loop || loop->kind != ControlFlowType::While || !loop->condition) continue;
    // A comment names a quirk of the while's condition that a for loop's
    // condition does not have.
    if (!statements[k].meta.comments().empty()) continue;
    auto& body = loop->body.statements;
    if (body.empty() || has_continue(body)) continue;
    const Expression* init = assigned_variable(statements[k - 1], false);
    const Expression* step = assigned_variable(body.back(), true);
    if (!init || !step || !(*init == *step)) continue;
    Expression init_value = std::move(std::get<ExpressionStatement>(statements[k - 1].as<Statement>()->kind).value);
    Expression post = std::move(std::get<ExpressionStatement>(body.back().as<Statement>()->kind).value);
    body.pop_back();
    auto made = make_for_loop(std::move(init_value), std::move(*loop->condition), std::move(post), std::move(body));
    if (!made) continue;  // cannot happen: the parts already fit
    statements[k - 1] = std::move(*made);
    statements.erase(statements.begin() + static_cast<long>(k));
    --k;
  }
}

}  // namespace zorvan::readable
