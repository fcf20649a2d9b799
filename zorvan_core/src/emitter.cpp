// The GS2 printer writes every node straight into one growing buffer, so a
// text is never copied into its parent's: printing is linear in the output
// even for trees at the nesting limit.
//
// Comments ride upward from sub-nodes to the statement that holds them and
// are printed above it. Because the statement's text goes into the buffer
// directly, its comments are collected first by a separate walk (`gather_*`)
// that visits the statement's expressions and stops at nested blocks, which
// print the comments of their own statements. Each node is therefore visited
// once by a gathering walk and once by the printer.
//
// The printer keeps to a byte limit: once the text passes it (checked before
// each node and each indentation), every further call returns at once and
// the text is cut back to what was printed before the stop.
#include "emitter.h"

#include <algorithm>
#include <charconv>

namespace zorvan {

class EmitterImpl {
 public:
  EmitterImpl(EmitterConfig& config, std::string& out, uint64_t limit) : cfg_(config), out_(out), limit_(limit) {}

  // Appends to `into` the comments that printing the node would hand upward.
  static void gather_node(const AstNode& node, std::vector<std::string>& into);
  static void gather_expression(const Expression& e, std::vector<std::string>& into);

  void node(const AstNode& node);
  void expression(const Expression& e);
  // Cuts the text back to an exact prefix within the limit; true when
  // printing stopped early.
  bool finish();

 private:
  static void gather_array(const ArrayKind& array, std::vector<std::string>& into);
  static void append_own(const NodeMeta& meta, std::vector<std::string>& into) {
    into.insert(into.end(), meta.comments().begin(), meta.comments().end());
  }

  void statement(const Statement& s);
  void assignment(const Assignment& a);
  void block(const Block& b);
  void control_flow(const ControlFlow& c);
  void function_decl(const FunctionDecl& f);
  void entry_code(const Block& body);

  void literal(const Literal& l);
  void number(int32_t value);
  void string_literal(const std::string& text);
  void decimal(uint64_t value);
  void joined(const std::vector<Expression>& elements);
  void phi_array(const PhiArray& array);
  void array_text(const ArrayKind& array);
  void phi(const Phi& p);
  template <class Print>
  void operation(Print&& print);
  void binary(const BinaryOperation& b);
  void unary(const UnaryOperation& u);
  void call(const FunctionCall& c);
  void comment_lines(const std::vector<std::string>& comments);
  void blanks(uint64_t count) {
    if (full() || count > limit_ - out_.size()) {
      stop();
      return;
    }
    out_.append(count, ' ');
  }

  // Whether printing has stopped; stops it once the text passes the limit.
  bool full() {
    if (!stopped_ && out_.size() > limit_) stop();
    return stopped_;
  }
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    stopped_at_ = out_.size();
  }

  EmitterConfig& cfg_;
  std::string& out_;
  uint64_t limit_;
  bool stopped_ = false;
  size_t stopped_at_ = 0;  // text size when printing stopped
};

bool EmitterImpl::finish() {
  if (!full()) return false;
  // What was appended while unwinding after the stop is not part of the text.
  out_.resize(std::min<uint64_t>(stopped_at_, limit_));
  return true;
}

// ---- Comment gathering ------------------------------------------------------

void EmitterImpl::gather_array(const ArrayKind& array, std::vector<std::string>& into) {
  for (const Expression& e : array_elements(array)) gather_expression(e, into);
  if (const auto* p = std::get_if<PhiArray>(&array)) gather_expression(*p->phi, into);
}

void EmitterImpl::gather_expression(const Expression& e, std::vector<std::string>& into) {
  if (const auto* call = e.as<FunctionCall>()) {
    // The empty call "fn()" hands up nothing, not even its own lines.
    const auto* list = std::get_if<ArrayLiteral>(&call->arguments);
    if (list && list->elements.empty()) return;
  }
  append_own(e.meta, into);
  auto both = [&into](const Expression& x, const Expression& y) {
    gather_expression(x, into);
    gather_expression(y, into);
  };
  std::visit(Overloaded{
                 [&](const BinaryOperation& b) { both(*b.lhs, *b.rhs); },
                 [&](const UnaryOperation& u) { gather_expression(*u.operand, into); },
                 [&](const FunctionCall& c) { gather_array(c.arguments, into); },
                 [&](const ArrayExpr& a) { gather_array(a.array, into); },
                 [&](const NewObject& n) { both(*n.type_name, *n.argument); },
                 [&](const NewArray& n) { gather_expression(*n.size, into); },
                 [&](const MemberAccess& m) { both(*m.object, *m.member); },
                 [&](const ArrayAccess& a) { both(*a.array, *a.index); },
                 [&](const Range& r) { both(*r.low, *r.high); },
                 [](const Literal&) {},  // leaves
                 [](const Identifier&) {},
                 [](const Phi&) {},
             },
             e.kind);
}

void EmitterImpl::gather_node(const AstNode& node, std::vector<std::string>& into) {
  append_own(node.meta, into);
  if (const auto* s = node.as<Statement>()) {
    append_own(s->meta, into);
    if (const auto* a = std::get_if<Assignment>(&s->kind)) {
      // Compound forms print only part of the right-hand side, but its lines
      // are kept all the same.
      gather_expression(a->lhs, into);
      gather_expression(a->rhs, into);
    } else if (const auto* r = std::get_if<Return>(&s->kind)) {
      gather_expression(r->value, into);
    }
  } else if (const auto* f = node.as<FunctionDecl>()) {
    if (!f->name) return;  // the entry code hands up only its own lines
    gather_array(f->params, into);
    append_own(f->body.meta, into);
  } else if (const auto* e = node.as<Expression>()) {
    gather_expression(*e, into);
  } else if (const auto* b = node.as<Block>()) {
    append_own(b->meta, into);
  } else if (const auto* c = node.as<ControlFlow>()) {
    // In print order: a do-while prints its body before its condition.
    if (c->kind == ControlFlowType::DoWhile) {
      append_own(c->body.meta, into);
      if (c->condition) gather_expression(*c->condition, into);
    } else {
      if (c->condition) gather_expression(*c->condition, into);
      append_own(c->body.meta, into);
    }
  }
}

// ---- Statements and blocks --------------------------------------------------

void EmitterImpl::node(const AstNode& node) {
  if (full()) return;
  std::visit(Overloaded{
                 [this](const Statement& s) { statement(s); },
                 [this](const FunctionDecl& f) { function_decl(f); },
                 [this](const Expression& e) { expression(e); },  // no ";"
                 [this](const Block& b) { block(b); },
                 [this](const ControlFlow& c) { control_flow(c); },
             },
             node.kind);
}

void EmitterImpl::statement(const Statement& s) {
  cfg_.top_level = true;  // left set afterwards
  std::visit(Overloaded{
                 [this](const Assignment& a) { assignment(a); },
                 [this](const Return& r) {
                   out_ += "return ";
                   expression(r.value);
                 },
                 [this](const Goto& g) {
                   out_ += "goto RegionId(";
                   decimal(g.target.index);
                   out_ += ')';
                 },
             },
             s.kind);
  out_ += ';';
}

void EmitterImpl::assignment(const Assignment& a) {
  // x = x + 1 -> x++, x = x - 5 -> x -= 5; anything else stays plain.
  if (const auto* bin = a.rhs.as<BinaryOperation>();
      bin && (bin->op == BinaryOperator::Add || bin->op == BinaryOperator::Subtract)) {
    const auto* lit = bin->rhs->as<Literal>();
    const auto* num = lit ? std::get_if<LitNumber>(lit) : nullptr;
    if (num && *bin->lhs == a.lhs) {
      bool add = bin->op == BinaryOperator::Add;
      expression(a.lhs);
      if (num->value == 1) {
        out_ += add ? "++" : "--";
      } else {
        out_ += add ? " += " : " -= ";
        number(num->value);
      }
      return;
    }
  }
  expression(a.lhs);
  out_ += " = ";
  EmitterConfig saved = cfg_;
  cfg_.top_level = true;
  expression(a.rhs);
  cfg_ = saved;
}

void EmitterImpl::comment_lines(const std::vector<std::string>& comments) {
  for (const std::string& line : comments) {
    if (full()) return;
    blanks(cfg_.indent);
    out_ += "// ";
    out_ += line;
    out_ += '\n';
  }
}

void EmitterImpl::block(const Block& b) {
  EmitterConfig saved = cfg_;
  uint64_t n = cfg_.indent;
  if (cfg_.kandr) {
    out_ += " {\n";
  } else {
    out_ += '\n';
    blanks(n);
    out_ += "{\n";
  }
  cfg_.indent = n + cfg_.indent_step;
  std::vector<std::string> comments;
  for (const AstNode& s : b.statements) {
    if (full()) break;
    comments.clear();
    gather_node(s, comments);
    comment_lines(comments);
    blanks(cfg_.indent);
    node(s);
    out_ += '\n';
  }
  cfg_ = saved;
  blanks(n);
  out_ += '}';
}

void EmitterImpl::control_flow(const ControlFlow& c) {
  if (c.kind == ControlFlowType::DoWhile) {
    out_ += "do ";
    block(c.body);
    out_ += " while (";
    if (c.condition) expression(*c.condition);
    out_ += ");";
    return;
  }
  out_ += keyword(c.kind);
  if (c.condition) {
    out_ += " (";
    expression(*c.condition);
    out_ += ") ";
  }
  block(c.body);
}

void EmitterImpl::function_decl(const FunctionDecl& f) {
  if (!f.name) {
    entry_code(f.body);
    return;
  }
  out_ += "function ";
  out_ += *f.name;
  out_ += '(';
  if (const auto* p = std::get_if<PhiArray>(&f.params)) {
    out_ += "phi_params(";
    phi_array(*p);
    out_ += ')';
  } else {
    joined(std::get<ArrayLiteral>(f.params).elements);
  }
  out_ += ')';
  block(f.body);
}

// The module's top-level code: no header, no braces, no indentation in front
// of the statements.
void EmitterImpl::entry_code(const Block& body) {
  std::vector<std::string> comments;
  for (const AstNode& s : body.statements) {
    if (full()) break;
    comments.clear();
    gather_node(s, comments);
    comment_lines(comments);
    node(s);
    out_ += '\n';
  }
}

// ---- Expressions ------------------------------------------------------------

void EmitterImpl::decimal(uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void EmitterImpl::number(int32_t value) {
  char buf[16];
  if (cfg_.format_hex) {
    // The 32-bit two's-complement pattern: -1 prints as 0xffffffff.
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(value), 16);
    out_ += "0x";
    out_.append(buf, res.ptr);
  } else {
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
  }
}

void EmitterImpl::string_literal(const std::string& text) { append_quoted(out_, text, QuoteStyle::Gs2Source); }

void EmitterImpl::literal(const Literal& l) {
  std::visit(Overloaded{
                 [this](const LitString& x) { string_literal(x.value); },
                 [this](const LitNumber& x) { number(x.value); },
                 [this](const LitFloat& x) { out_ += x.text; },
                 [this](const LitBool& x) { out_ += x.value ? "true" : "false"; },
                 [this](const LitNull&) { out_ += "null"; },
             },
             l);
}

void EmitterImpl::joined(const std::vector<Expression>& elements) {
  bool first = true;
  for (const Expression& e : elements) {
    if (full()) break;
    if (!first) out_ += ", ";
    first = false;
    expression(e);
  }
}

// "{a, b, ...phi<...>}"; with no known elements "{, ...phi<...>}".
void EmitterImpl::phi_array(const PhiArray& array) {
  out_ += '{';
  joined(array.elements);
  out_ += ", ...";
  expression(*array.phi);
  out_ += '}';
}

void EmitterImpl::array_text(const ArrayKind& array) {
  if (const auto* p = std::get_if<PhiArray>(&array)) {
    phi_array(*p);
    return;
  }
  out_ += '{';
  joined(std::get<ArrayLiteral>(array).elements);
  out_ += '}';
}

void EmitterImpl::phi(const Phi& p) {
  out_ += "phi<idx=";
  decimal(p.index);
  out_ += ", regions=(";
  bool first = true;
  for (const RegionId& r : p.regions) {
    if (!first) out_ += ", ";
    first = false;
    out_ += "RegionId(";
    decimal(r.index);
    out_ += ')';
  }
  out_ += ")>";
}

void EmitterImpl::expression(const Expression& e) {
  if (full()) return;
  std::visit(Overloaded{
                 [this](const Literal& l) { literal(l); },
                 [this](const BinaryOperation& b) { binary(b); },
                 [this](const UnaryOperation& u) { unary(u); },
                 [this](const FunctionCall& c) { call(c); },
                 [this](const ArrayExpr& a) { array_text(a.array); },
                 [this](const NewObject& n) {
                   out_ += "new ";
                   expression(*n.type_name);
                   out_ += '(';
                   expression(*n.argument);
                   out_ += ')';
                 },
                 [this](const NewArray& n) {
                   out_ += "new [";
                   expression(*n.size);
                   out_ += ']';
                 },
                 [this](const MemberAccess& m) {
                   expression(*m.object);
                   out_ += '.';
                   expression(*m.member);
                 },
                 [this](const Identifier& id) {
                   out_ += id.name;
                   if (cfg_.show_ssa_versions && id.ssa_version) {
                     out_ += '#';
                     decimal(*id.ssa_version);
                   }
                 },
                 [this](const ArrayAccess& a) {
                   expression(*a.array);
                   out_ += '[';
                   expression(*a.index);
                   out_ += ']';
                 },
                 [this](const Phi& p) { phi(p); },
                 [this](const Range& r) {
                   out_ += '<';
                   expression(*r.low);
                   out_ += ", ";
                   expression(*r.high);
                   out_ += '>';
                 },
             },
             e.kind);
}

// No precedence table: every operation inside an operand is bracketed.
template <class Print>
void EmitterImpl::operation(Print&& print) {
  EmitterConfig saved = cfg_;
  bool wrap = !cfg_.top_level;
  cfg_.top_level = false;
  if (wrap) out_ += '(';
  print();
  if (wrap) out_ += ')';
  cfg_ = saved;
}

void EmitterImpl::binary(const BinaryOperation& b) {
  operation([&] {
    expression(*b.lhs);
    out_ += ' ';
    out_ += spelling(b.op);
    out_ += ' ';
    expression(*b.rhs);
  });
}

void EmitterImpl::unary(const UnaryOperation& u) {
  operation([&] {
    out_ += spelling(u.op);
    expression(*u.operand);
  });
}

void EmitterImpl::call(const FunctionCall& c) {
  if (const auto* p = std::get_if<PhiArray>(&c.arguments)) {
    out_ += "phi_fn_call(";
    phi_array(*p);
    out_ += ')';
    return;
  }
  const auto& elements = std::get<ArrayLiteral>(c.arguments).elements;
  if (elements.empty()) {
    out_ += "fn()";
    return;
  }
  expression(elements[0]);
  out_ += '(';
  for (size_t i = 1; i < elements.size() && !full(); ++i) {
    if (i > 1) out_ += ", ";
    expression(elements[i]);
  }
  out_ += ')';
}

// ---- Entry points -----------------------------------------------------------

EmitResult Emitter::emit(const AstNode& node) {
  EmitResult result;
  EmitterImpl::gather_node(node, result.comments);
  EmitterImpl printer(config_, result.text, max_bytes_);
  printer.node(node);
  result.stopped = printer.finish();
  return result;
}

EmitResult Emitter::emit_expression(const Expression& expression) {
  EmitResult result;
  EmitterImpl::gather_expression(expression, result.comments);
  EmitterImpl printer(config_, result.text, max_bytes_);
  printer.expression(expression);
  result.stopped = printer.finish();
  return result;
}

}  // namespace zorvan
