// `init; while (c) { ...; post; }` is a for loop when init assigns the
// variable the last statement steps (x++, x += n, x = ...) and the body has
// no continue of its own (a while's continue skips the post step, a for's
// runs it). Both compile to the same instructions.
// A call the compiler left on the stack (not popped) just before the loop or
// at the end of its body is its init or post: `for (f(); c; g())`. A body
// that is one value left on the stack is printed without braces.
#include "readable/lifter.h"

namespace zorvan::readable {

const Expression* assigned_variable(const AstNode& node, bool want_step) {
  const auto* s = node.as<Statement>();
  const auto* x = s ? std::get_if<ExpressionStatement>(&s->kind) : nullptr;
  // A value left on the stack (an unbraced x++) is not a popped step.
  if (!x || x->kept) return nullptr;
  if (const auto* a = x->value.as<AssignValue>()) {
    if (!want_step && a->op) return nullptr;
    return a->target.get();
  }
  if (const auto* inc = x->value.as<Increment>(); inc && want_step) return inc->target.get();
  return nullptr;
}

bool kept_value(const AstNode& node) {
  const auto* s = node.as<Statement>();
  const auto* x = s ? std::get_if<ExpressionStatement>(&s->kind) : nullptr;
  return x && x->kept;
}

bool kept_call(const AstNode& node) {
  return kept_value(node) && std::get<ExpressionStatement>(node.as<Statement>()->kind).value.as<FunctionCall>();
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
  for (size_t k = 0; k < statements.size(); ++k) {
    auto* loop = statements[k].as<ControlFlow>();
    if (!loop || loop->kind != ControlFlowType::While || !loop->condition) continue;
    // A comment names a quirk of the while's condition that a for loop's
    // condition does not have.
    if (!statements[k].meta.comments().empty()) continue;
    auto& body = loop->body.statements;
    if (body.empty() || has_continue(body)) continue;
    AstNode* before = k > 0 ? &statements[k - 1] : nullptr;
    // A call the compiler left on the stack before the loop or at the end of
    // its body can only be the for's init or post: in any other place it
    // would have been popped.
    const bool call_init = before && kept_call(*before);
    const bool call_post = kept_call(body.back());
    bool take_init = false;
    // `while (c) f();` is kept as written (`for (; c; f()) {}` compiles the same).
    if (call_post && !call_init && loop->unbraced && body.size() == 1) continue;
    if (call_post) {
      take_init = before && (call_init || assigned_variable(*before, false));
    } else if (call_init) {
      if (!assigned_variable(body.back(), true)) continue;
      take_init = true;
    } else {
      const Expression* init = before ? assigned_variable(*before, false) : nullptr;
      const Expression* step = assigned_variable(body.back(), true);
      if (!init || !step || !(*init == *step)) continue;
      take_init = true;
    }
    std::optional<Expression> init_value;
    if (take_init) init_value = std::move(std::get<ExpressionStatement>(before->as<Statement>()->kind).value);
    Expression post = std::move(std::get<ExpressionStatement>(body.back().as<Statement>()->kind).value);
    body.pop_back();
    // A call left on the stack is the loop's unbraced body: braced, it
    // would be popped.
    const bool unbraced = body.size() == 1 && kept_value(body[0]);
    auto made = make_for_loop(std::move(init_value), std::move(*loop->condition), std::move(post), std::move(body));
    if (!made) continue;  // cannot happen: the parts already fit
    made->as<ForLoop>()->unbraced = unbraced;
    if (take_init) {
      statements[k - 1] = std::move(*made);
      statements.erase(statements.begin() + static_cast<long>(k));
      --k;
    } else {
      statements[k] = std::move(*made);
    }
  }
}

}  // namespace zorvan::readable
