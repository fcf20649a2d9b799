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
#include <type_traits>

namespace zorvan {

namespace {

// Position of K among the alternatives of the variant V: the hot walks
// switch on a node's kind index, which compiles to a jump to inlined code
// where std::visit calls through a table of functions.
template <class K, class V>
struct KindIndex;
template <class K, class... Ts>
struct KindIndex<K, std::variant<Ts...>> {
  static constexpr size_t value = [] {
    constexpr bool match[] = {std::is_same_v<K, Ts>...};
    for (size_t i = 0; i < sizeof...(Ts); ++i) {
      if (match[i]) return i;
    }
    return sizeof...(Ts);
  }();
  static_assert(value < sizeof...(Ts));
};
template <class K>
constexpr size_t kExpr = KindIndex<K, ExpressionKind>::value;

// The payload of an expression known to be of kind K.
template <class K>
const K& payload(const Expression& e) {
  return *std::get_if<K>(&e.kind);
}

}  // namespace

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
    const std::vector<std::string>& comments = meta.comments();
    if (!comments.empty()) into.insert(into.end(), comments.begin(), comments.end());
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
  // Readable mode.
  void readable_expression(const Expression& e, int min_precedence);
  void readable_binary(const BinaryOperation& b);
  void readable_member(const MemberAccess& m);
  void switch_node(const Switch& s);
  void for_loop(const ForLoop& f);
  // One statement on its own line, one level in, without braces.
  void unbraced_body(const Block& body);
  void open_brace();
  void close_brace(uint64_t indent);
  void statements(const std::vector<AstNode>& list);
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
  const size_t kind = e.kind.index();
  if (kind == kExpr<FunctionCall>) {
    // The empty call "fn()" hands up nothing, not even its own lines.
    const auto* list = std::get_if<ArrayLiteral>(&payload<FunctionCall>(e).arguments);
    if (list && list->elements.empty()) return;
  }
  append_own(e.meta, into);
  switch (kind) {
    case kExpr<BinaryOperation>: {
      const auto& b = payload<BinaryOperation>(e);
      gather_expression(*b.lhs, into);
      gather_expression(*b.rhs, into);
      return;
    }
    case kExpr<UnaryOperation>: gather_expression(*payload<UnaryOperation>(e).operand, into); return;
    case kExpr<FunctionCall>: gather_array(payload<FunctionCall>(e).arguments, into); return;
    case kExpr<ArrayExpr>: gather_array(payload<ArrayExpr>(e).array, into); return;
    case kExpr<NewObject>: {
      const auto& n = payload<NewObject>(e);
      gather_expression(*n.type_name, into);
      for (const Expression& a : n.leading) gather_expression(a, into);
      gather_expression(*n.argument, into);
      return;
    }
    case kExpr<NewArray>: gather_expression(*payload<NewArray>(e).size, into); return;
    case kExpr<MemberAccess>: {
      const auto& m = payload<MemberAccess>(e);
      gather_expression(*m.object, into);
      gather_expression(*m.member, into);
      return;
    }
    case kExpr<ArrayAccess>: {
      const auto& a = payload<ArrayAccess>(e);
      gather_expression(*a.array, into);
      gather_expression(*a.index, into);
      return;
    }
    case kExpr<Range>: {
      const auto& r = payload<Range>(e);
      gather_expression(*r.low, into);
      gather_expression(*r.high, into);
      return;
    }
    case kExpr<Ternary>: {
      const auto& t = payload<Ternary>(e);
      gather_expression(*t.condition, into);
      gather_expression(*t.then_value, into);
      gather_expression(*t.else_value, into);
      return;
    }
    case kExpr<Increment>: gather_expression(*payload<Increment>(e).target, into); return;
    case kExpr<AssignValue>: {
      const auto& a = payload<AssignValue>(e);
      gather_expression(*a.target, into);
      gather_expression(*a.value, into);
      return;
    }
    case kExpr<MultiIndex>: {
      const auto& m = payload<MultiIndex>(e);
      gather_expression(*m.array, into);
      for (const Expression& index : m.indexes) gather_expression(index, into);
      return;
    }
    // Leaves; a function value's body prints its own comments.
    case kExpr<Lambda>:
    case kExpr<Literal>:
    case kExpr<Identifier>:
    case kExpr<Phi>:
    default: return;
  }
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
    } else if (const auto* x = std::get_if<ExpressionStatement>(&s->kind)) {
      gather_expression(x->value, into);
    }
  } else if (const auto* f = node.as<FunctionDecl>()) {
    if (!f->name) return;  // the entry code hands up only its own lines
    gather_array(f->params, into);
    append_own(f->body.meta, into);
  } else if (const auto* e = node.as<Expression>()) {
    gather_expression(*e, into);
  } else if (const auto* b = node.as<Block>()) {
    append_own(b->meta, into);
  } else if (const auto* sw = node.as<Switch>()) {
    gather_expression(sw->value, into);
  } else if (const auto* f = node.as<ForLoop>()) {
    if (f->init) gather_expression(*f->init, into);
    gather_expression(f->condition, into);
    gather_expression(f->post, into);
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
                 [this](const Switch& sw) { switch_node(sw); },
                 [this](const ForLoop& f) { for_loop(f); },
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
                 [this](const Break&) { out_ += "break"; },
                 [this](const Continue&) { out_ += "continue"; },
                 [this](const ExpressionStatement& x) { expression(x.value); },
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
  statements(b.statements);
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
  if (c.kind == ControlFlowType::NewBlock && c.condition) {
    expression(*c.condition);
    block(c.body);
    return;
  }
  out_ += keyword(c.kind);
  if (c.condition) {
    out_ += " (";
    expression(*c.condition);
    out_ += cfg_.readable ? ")" : ") ";
  }
  if (c.unbraced && c.body.statements.size() == 1) {
    unbraced_body(c.body);
    return;
  }
  block(c.body);
}

void EmitterImpl::unbraced_body(const Block& body) {
  EmitterConfig saved = cfg_;
  out_ += '\n';
  cfg_.indent += cfg_.indent_step;
  statements(body.statements);
  cfg_ = saved;
  out_.pop_back();  // statements() ends the line; the caller does too
}

void EmitterImpl::open_brace() {
  if (cfg_.kandr) {
    out_ += " {\n";
  } else {
    out_ += '\n';
    blanks(cfg_.indent);
    out_ += "{\n";
  }
}

void EmitterImpl::close_brace(uint64_t indent) {
  blanks(indent);
  out_ += '}';
}

// The statements of a list, one a line at the current indentation.
void EmitterImpl::statements(const std::vector<AstNode>& list) {
  std::vector<std::string> comments;
  for (const AstNode& s : list) {
    if (full()) break;
    if (NodeMeta::any_notes()) {
      comments.clear();
      gather_node(s, comments);
      comment_lines(comments);
    }
    blanks(cfg_.indent);
    node(s);
    out_ += '\n';
  }
}

void EmitterImpl::switch_node(const Switch& sw) {
  EmitterConfig saved = cfg_;
  const uint64_t n = cfg_.indent;
  out_ += "switch (";
  expression(sw.value);
  out_ += ')';
  open_brace();
  for (const SwitchCase& c : sw.cases) {
    if (full()) break;
    for (const auto& label : c.labels) {
      cfg_.indent = n + cfg_.indent_step;
      blanks(cfg_.indent);
      if (label) {
        out_ += "case ";
        expression(*label);
        out_ += ":\n";
      } else {
        out_ += "default:\n";
      }
    }
    cfg_.indent = n + 2 * cfg_.indent_step;
    statements(c.body.statements);
  }
  cfg_ = saved;
  close_brace(n);
}

void EmitterImpl::for_loop(const ForLoop& f) {
  out_ += "for (";
  if (f.init) expression(*f.init);
  out_ += "; ";
  expression(f.condition);
  out_ += "; ";
  expression(f.post);
  out_ += ')';
  if (f.unbraced && f.body.statements.size() == 1) {
    unbraced_body(f.body);
    return;
  }
  if (!cfg_.readable) out_ += ' ';
  block(f.body);
}

void EmitterImpl::function_decl(const FunctionDecl& f) {
  if (!f.name) {
    entry_code(f.body);
    return;
  }
  if (cfg_.readable && f.name->rfind("public ", 0) == 0) {
    out_ += "public function ";
    out_ += std::string_view(*f.name).substr(7);
  } else {
    out_ += "function ";
    out_ += *f.name;
  }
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
    if (NodeMeta::any_notes()) {
      comments.clear();
      gather_node(s, comments);
      comment_lines(comments);
    }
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

namespace {

// Length of the well-formed UTF-8 sequence at bytes[k] (a byte from 0x80),
// or 0.
size_t utf8_sequence(const std::string& bytes, size_t k) {
  const auto at = [&](size_t n) { return static_cast<unsigned char>(bytes[n]); };
  const unsigned char lead = at(k);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (k + length > bytes.size() || at(k + 1) < low || at(k + 1) > high) return 0;
  for (size_t n = 2; n < length; ++n) {
    if (at(k + n) < 0x80 || at(k + n) > 0xBF) return 0;
  }
  return length;
}

// A string as the source held it. The loader reads each byte of the string
// table as one ISO-8859-1 character; the compiler copied the source's bytes
// there unchanged, so UTF-8 text written in the source is given back as
// those bytes. A byte that starts no UTF-8 sequence stays the character it
// was read as, which keeps the text UTF-8.
std::string source_text(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t k = 0; k < text.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    if ((c == 0xC2 || c == 0xC3) && k + 1 < text.size()) {
      bytes.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[k + 1]) & 0x3F)));
      ++k;
    } else {
      bytes.push_back(static_cast<char>(c));
    }
  }
  if (bytes.size() == text.size()) return text;  // no byte from 0x80
  std::string out;
  out.reserve(text.size());
  for (size_t k = 0; k < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[k]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++k;
    } else if (const size_t n = utf8_sequence(bytes, k)) {
      out.append(bytes, k, n);
      k += n;
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      ++k;
    }
  }
  return out;
}

}  // namespace

void EmitterImpl::string_literal(const std::string& text) {
  if (cfg_.readable) {
    // Plain ASCII, the usual case, is its own source text.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
      append_quoted(out_, text, QuoteStyle::Gs2SourceText);
    } else {
      append_quoted(out_, source_text(text), QuoteStyle::Gs2SourceText);
    }
    return;
  }
  append_quoted(out_, text, QuoteStyle::Gs2Source);
}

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
  if (cfg_.readable) {
    readable_expression(e, 0);
    return;
  }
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
                 // Readable-mode kinds reach here only with readable off.
                 [this](const auto&) { out_ += "/* readable-mode node */"; },
             },
             e.kind);
}

// ---- Readable expressions ---------------------------------------------------
//
// GS2's precedence, lowest first (the compiler's grammar, not C's):
// assignment < ?: < || < && < & | xor << >> < @ < < <= < > >= < == != in
// < + - (unary minus too) < * / % ^ < ! ~ ++ -- < member, index, call, leaves.

namespace {

enum Precedence : int {
  kColon = 0, kAssign = 1, kTernary = 2, kOr = 3, kAnd = 4, kBits = 5, kJoin = 6, kLess = 7, kGreater = 8,
  kEquality = 9, kAdditive = 10, kMultiplicative = 11, kUnary = 12, kPrimary = 13,
};

int precedence(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::LogicalOr: return kOr;
    case BinaryOperator::LogicalAnd: return kAnd;
    case BinaryOperator::BitwiseAnd:
    case BinaryOperator::BitwiseOr:
    case BinaryOperator::BitwiseXor:
    case BinaryOperator::ShiftLeft:
    case BinaryOperator::ShiftRight: return kBits;
    case BinaryOperator::Join: return kJoin;
    case BinaryOperator::Less:
    case BinaryOperator::LessOrEqual: return kLess;
    case BinaryOperator::Greater:
    case BinaryOperator::GreaterOrEqual: return kGreater;
    case BinaryOperator::Equal:
    case BinaryOperator::NotEqual:
    case BinaryOperator::In: return kEquality;
    case BinaryOperator::Add:
    case BinaryOperator::Subtract: return kAdditive;
    case BinaryOperator::Multiply:
    case BinaryOperator::Divide:
    case BinaryOperator::Modulo:
    case BinaryOperator::Power: return kMultiplicative;
    case BinaryOperator::Colon: return kColon;
  }
  return kPrimary;
}

int precedence(const Expression& e) {
  switch (e.kind.index()) {
    case kExpr<BinaryOperation>: return precedence(payload<BinaryOperation>(e).op);
    case kExpr<UnaryOperation>: {
      // `@x` takes everything up to the next `@`: `@a + 1` is `@(a + 1)`, so
      // as an operand of anything tighter it needs brackets.
      const UnaryOperator op = payload<UnaryOperation>(e).op;
      if (op == UnaryOperator::StringCast) return kJoin;
      return op == UnaryOperator::Negate ? kAdditive : kUnary;
    }
    case kExpr<Ternary>: return kTernary;
    case kExpr<AssignValue>: return kAssign;
    case kExpr<Increment>: return kUnary;
    case kExpr<Literal>: {
      // A negative number reads as a unary minus.
      const Literal& l = payload<Literal>(e);
      if (const auto* n = std::get_if<LitNumber>(&l); n && n->value < 0) return kAdditive;
      if (const auto* f = std::get_if<LitFloat>(&l); f && !f->text.empty() && f->text[0] == '-') return kAdditive;
      return kPrimary;
    }
    default: return kPrimary;
  }
}

}  // namespace

void EmitterImpl::readable_expression(const Expression& e, int min_precedence) {
  if (full()) return;
  const bool wrap = precedence(e) < min_precedence;
  if (wrap) out_ += '(';
  switch (e.kind.index()) {
    case kExpr<BinaryOperation>: readable_binary(payload<BinaryOperation>(e)); break;
    case kExpr<UnaryOperation>: {
      const auto& u = payload<UnaryOperation>(e);
      out_ += spelling(u.op);
      if (u.op == UnaryOperator::StringCast) {
        readable_expression(*u.operand, kPrimary);
        break;
      }
      // `- -x` and `!!x` keep their operators apart.
      readable_expression(*u.operand, u.op == UnaryOperator::Negate ? kMultiplicative : kUnary + 1);
      break;
    }
    case kExpr<Ternary>: {
      const auto& t = payload<Ternary>(e);
      readable_expression(*t.condition, kOr);
      out_ += " ? ";
      readable_expression(*t.then_value, kOr);
      out_ += " : ";
      readable_expression(*t.else_value, kOr);
      break;
    }
    case kExpr<Increment>: {
      const auto& i = payload<Increment>(e);
      const char* op = i.decrement ? "--" : "++";
      if (i.prefix) out_ += op;
      readable_expression(*i.target, kPrimary);
      if (!i.prefix) out_ += op;
      break;
    }
    case kExpr<AssignValue>: {
      const auto& a = payload<AssignValue>(e);
      readable_expression(*a.target, kPrimary);
      out_ += ' ';
      if (a.op) out_ += spelling(*a.op);
      out_ += "= ";
      readable_expression(*a.value, kAssign);
      break;
    }
    case kExpr<MultiIndex>: {
      const auto& m = payload<MultiIndex>(e);
      readable_expression(*m.array, m.array->is<ArrayExpr>() ? kPrimary + 1 : kPrimary);
      out_ += '[';
      for (size_t k = 0; k < m.indexes.size() && !full(); ++k) {
        if (k > 0) out_ += ", ";
        readable_expression(m.indexes[k], 0);
      }
      out_ += ']';
      break;
    }
    case kExpr<MemberAccess>: readable_member(payload<MemberAccess>(e)); break;
    case kExpr<ArrayAccess>: {
      const auto& a = payload<ArrayAccess>(e);
      // GS2 indexes an array literal only in brackets: `({7, 8, 9})[1]`.
      readable_expression(*a.array, a.array->is<ArrayExpr>() ? kPrimary + 1 : kPrimary);
      out_ += '[';
      readable_expression(*a.index, 0);
      out_ += ']';
      break;
    }
    case kExpr<FunctionCall>: {
      const auto& c = payload<FunctionCall>(e);
      const auto* list = std::get_if<ArrayLiteral>(&c.arguments);
      if (!list || list->elements.empty()) {
        call(c);
        break;
      }
      readable_expression(list->elements[0], kPrimary);
      out_ += '(';
      for (size_t i = 1; i < list->elements.size() && !full(); ++i) {
        if (i > 1) out_ += ", ";
        readable_expression(list->elements[i], kAssign);
      }
      out_ += ')';
      break;
    }
    case kExpr<NewObject>: {
      const auto& n = payload<NewObject>(e);
      out_ += "new ";
      if (const auto* l = n.type_name->as<Literal>(); l && std::holds_alternative<LitString>(*l)) {
        out_ += std::get<LitString>(*l).value;
      } else {
        readable_expression(*n.type_name, kPrimary);
      }
      out_ += '(';
      // `new T()` has no argument: an empty list stands for it.
      for (const Expression& a : n.leading) {
        readable_expression(a, kAssign);
        out_ += ", ";
      }
      const auto* none = n.argument->as<ArrayExpr>();
      const auto* list = none ? std::get_if<ArrayLiteral>(&none->array) : nullptr;
      if (!list || !list->elements.empty()) readable_expression(*n.argument, kAssign);
      out_ += ')';
      break;
    }
    case kExpr<NewArray>:
      out_ += "new[";
      readable_expression(*payload<NewArray>(e).size, 0);
      out_ += ']';
      break;
    case kExpr<ArrayExpr>: {
      const auto& a = payload<ArrayExpr>(e);
      if (const auto* list = std::get_if<ArrayLiteral>(&a.array)) {
        out_ += '{';
        for (size_t i = 0; i < list->elements.size() && !full(); ++i) {
          if (i > 0) out_ += ", ";
          readable_expression(list->elements[i], kAssign);
        }
        out_ += '}';
      } else {
        array_text(a.array);
      }
      break;
    }
    case kExpr<Range>: {
      const auto& r = payload<Range>(e);
      out_ += '<';
      readable_expression(*r.low, kAssign);
      out_ += ", ";
      readable_expression(*r.high, kAssign);
      out_ += '>';
      break;
    }
    case kExpr<Literal>: literal(payload<Literal>(e)); break;
    case kExpr<Identifier>: out_ += payload<Identifier>(e).name; break;
    case kExpr<Phi>: phi(payload<Phi>(e)); break;
    case kExpr<Lambda>: {
      const auto* f = payload<Lambda>(e).function->as<FunctionDecl>();
      out_ += "function(";
      if (const auto* params = f ? std::get_if<ArrayLiteral>(&f->params) : nullptr) {
        for (size_t k = 0; k < params->elements.size(); ++k) {
          if (k > 0) out_ += ", ";
          readable_expression(params->elements[k], kAssign);
        }
      }
      out_ += ')';
      if (f) block(f->body);
      break;
    }
    default: break;
  }
  if (wrap) out_ += ')';
}

void EmitterImpl::readable_binary(const BinaryOperation& b) {
  const int p = precedence(b.op);
  if (b.op == BinaryOperator::Colon) {
    readable_expression(*b.lhs, kAssign);
    out_ += " : ";
    readable_expression(*b.rhs, kAssign);
    return;
  }
  // Left-associative: an operand at the same level needs brackets on the
  // right only. Around `@` an arithmetic or comparison operand is bracketed
  // although GS2 binds it tighter: `"hp: " @ (hp + 1)` reads as meant.
  const int bracket_above = b.op == BinaryOperator::Join ? kPrimary : 0;
  auto side = [&](const Expression& operand, int min) {
    const int q = precedence(operand);
    readable_expression(operand, q > p && q < bracket_above && q != kUnary ? kPrimary : min);
  };
  side(*b.lhs, p);
  out_ += ' ';
  out_ += spelling(b.op);
  out_ += ' ';
  side(*b.rhs, p + 1);
}

// `obj.name` for a plain name, `obj.("text")` and `obj.(expr)` otherwise.
void EmitterImpl::readable_member(const MemberAccess& m) {
  readable_expression(*m.object, kPrimary);
  out_ += '.';
  if (const auto* id = m.member->as<Identifier>()) {
    out_ += id->name;
    return;
  }
  out_ += '(';
  readable_expression(*m.member, 0);
  out_ += ')';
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
  if (NodeMeta::any_notes()) EmitterImpl::gather_node(node, result.comments);
  EmitterImpl printer(config_, result.text, max_bytes_);
  printer.node(node);
  result.stopped = printer.finish();
  return result;
}

EmitResult Emitter::emit_expression(const Expression& expression) {
  EmitResult result;
  if (NodeMeta::any_notes()) EmitterImpl::gather_expression(expression, result.comments);
  EmitterImpl printer(config_, result.text, max_bytes_);
  printer.expression(expression);
  result.stopped = printer.finish();
  return result;
}

}  // namespace zorvan
