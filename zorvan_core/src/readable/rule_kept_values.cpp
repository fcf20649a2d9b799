// Values the compiler leaves on the stack at statement level, lifted as
// statements that keep their value (Lifter::settle):
//   this.value;                     ‹this.value›                 (a bare expression, anywhere)
//   if (c) f();                     c; Jne E; PushArray; PushVariable "f"; Call; E:
//   for (f(); c; g()) body          PushArray; ...; Call; T: c; Jne E; body; PushArray; ...; Call; Jmp T; E:
// A call, ++/-- or assignment is popped (or leaves nothing) in any other
// place, so kept there no GS2 source gives the instructions.
#include "readable/lifter.h"

namespace zorvan::readable {
namespace {

bool needs_unbraced(const AstNode& node) {
  if (!kept_value(node)) return false;
  const Expression& e = std::get<ExpressionStatement>(node.as<Statement>()->kind).value;
  return e.as<FunctionCall>() || e.as<Increment>() || e.as<AssignValue>();
}

const AstNode* misplaced_in(const std::vector<AstNode>& list, bool sole_unbraced);

const AstNode* misplaced_in_node(const AstNode& n) {
  if (const auto* c = n.as<ControlFlow>()) return misplaced_in(c->body.statements, c->unbraced);
  if (const auto* f = n.as<ForLoop>()) return misplaced_in(f->body.statements, f->unbraced);
  if (const auto* sw = n.as<Switch>()) {
    for (const SwitchCase& c : sw->cases) {
      if (const AstNode* bad = misplaced_in(c.body.statements, false)) return bad;
    }
  }
  return nullptr;
}

const AstNode* misplaced_in(const std::vector<AstNode>& list, bool sole_unbraced) {
  for (const AstNode& n : list) {
    if (needs_unbraced(n) && !(sole_unbraced && list.size() == 1)) return &n;
    if (const AstNode* bad = misplaced_in_node(n)) return bad;
  }
  return nullptr;
}

}  // namespace

const AstNode* misplaced_kept_value(const std::vector<AstNode>& statements) {
  return misplaced_in(statements, false);
}

}  // namespace zorvan::readable
