/*
 * Builds a syntax tree from GS2 tokens by recursive descent. Source is tokenized first, then a
 * Parser used for a single run reads the tokens in order and gives up its Program. Statements call
 * into bodies and expressions, and an expression descends through assignment, ternary, binary,
 * unary, primary and postfix parsing. Const and enum definitions leave no statement behind: their
 * values go into a table and are substituted when a later name is read, so a definition has to
 * precede its uses. Errors travel back through Result and the first one ends the parse. Nesting is
 * bounded by a depth counter during recursion and by tree height for chains built in loops.
 */
#include "compiler/parser.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "compiler/lexer.h"
#include "compiler/stack_budget.h"
#include "instruction.h"

namespace zorvan::compiler {
namespace {

// Binding strength of the binary operators, weakest first; parse_binary compares these numbers, so
// their order is the grammar. It differs from C: kLess, kGreater and kEqual are separate levels,
// so a < b > c groups as a < (b > c), and a < b == c as a < (b == c).
enum Level : int { kOr = 1, kAnd, kBit, kJoin, kLess, kGreater, kEqual, kAdd, kMul };

// What binary_op reports for an operator token: how tightly it binds, which node to build and the
// opcode stored in that node.
struct BinaryOp {
  Level level;
  ExprKind kind;
  Opcode op;
};

// Words that may not follow a dot.
const std::unordered_set<std::string_view> kNotMemberNames = {
    "if", "else", "elseif", "for", "while", "switch", "case", "default", "break", "continue", "return",
    "function", "public", "new", "with", "const", "enum", "in", "SPC", "NL", "TAB", "int", "float"};

// Words that cannot start an expression.
const std::unordered_set<std::string_view> kStatementWords = {
    "if", "else", "elseif", "for", "while", "switch", "case", "default", "break", "continue", "return",
    "public", "with", "const", "enum", "do", "goto"};

// Holds a reference into its own token list, so a copied or moved Parser would still read the
// tokens of the first one. Methods return on the first error and leave the position where it was;
// nothing resumes after an error.
class Parser {
 public:
  // toks_ binds to list_.tokens, which works because list_ is declared before toks_ and is
  // therefore already filled.
  explicit Parser(TokenList tokens) : list_(std::move(tokens)), toks_(list_.tokens) {}

  // Parses until the End token. A statement either consumes at least one token or fails, so the
  // loop makes progress. Call it once: the program is moved out at the end.
  Result<Program, CompileError> run() {
    while (!at_end()) {
      // A null result is a const or enum definition, which has done its work in consts_ and adds
      // nothing to the program.
      auto s = ZV_TRY(parse_statement(true));
      if (s) {
        ZV_TRY_VOID(check_height(*s));
        program_.statements.push_back(std::move(s));
      }
    }
    // The explicit move is needed because program_ is a member, which a return statement would not
    // move by itself.
    return std::move(program_);
  }

  // Operator chains (a + b + c ..., a.b.c ..., x ? y : z ? ...) grow the tree
  // without deepening the parser's recursion, so every statement's tree is
  // measured once more, without recursion, against the nesting limit.
  static Result<void, CompileError> check_height(const Stmt& root) {
    // One pending node: exactly one of stmt and expr is set, and depth is its distance from the
    // root, which counts as 1.
    struct Item {
      const Stmt* stmt;
      const Expr* expr;
      uint32_t depth;
    };
    // An explicit stack replaces recursion, since a recursive walk would itself need the depth
    // being limited.
    std::vector<Item> todo{{&root, nullptr, 1}};
    auto too_deep = [](uint32_t line, uint32_t column) {
      return unexpected(CompileError{line, column, "nesting too deep (more than " + std::to_string(kNestingLimit) + " levels)"});
    };
    while (!todo.empty()) {
      Item it = todo.back();
      todo.pop_back();
      uint32_t d = it.depth + 1;
      if (it.expr) {
        const Expr& e = *it.expr;
        // The error carries the position of the node that is too deep, not that of the statement's
        // start.
        if (it.depth > kNestingLimit) return too_deep(e.line, e.column);
        for (const auto& c : e.inner) todo.push_back({nullptr, c.get(), d});
        // Blocks of new expressions and lambda bodies are attached without add(), so Expr::height
        // does not include them. This walk is where their contents are counted together with the
        // tree around them.
        if (e.block) {
          for (const auto& c : *e.block) todo.push_back({c.get(), nullptr, d});
        }
        if (e.lambda) {
          for (const auto& p : e.lambda->params) todo.push_back({nullptr, p.get(), d});
          if (e.lambda->body) todo.push_back({e.lambda->body.get(), nullptr, d});
        }
        continue;
      }
      const Stmt& s = *it.stmt;
      if (it.depth > kNestingLimit) return too_deep(s.line, s.column);
      for (const Expr* c : {s.expr.get(), s.init.get(), s.post.get()}) {
        if (c) todo.push_back({nullptr, c, d});
      }
      for (const Stmt* c : {s.then_stmt.get(), s.else_stmt.get()}) {
        if (c) todo.push_back({c, nullptr, d});
      }
      for (const auto& c : s.body) todo.push_back({c.get(), nullptr, d});
      for (const auto& sc : s.cases) {
        for (const auto& l : sc->labels) todo.push_back({nullptr, l.get(), d});
        for (const auto& b : sc->body) todo.push_back({b.get(), nullptr, d});
      }
      if (s.function && s.function->body) todo.push_back({s.function->body.get(), nullptr, d});
    }
    return {};
  }

 private:
  using E = Result<ExprPtr, CompileError>;
  using S = Result<StmtPtr, CompileError>;

  // Reading past the end yields the last token, which is End, so lookahead such as peek(1) needs
  // no bounds check. This relies on the list never being empty.
  const Token& peek(size_t ahead = 0) const {
    size_t i = pos_ + ahead;
    return i < toks_.size() ? toks_[i] : toks_.back();
  }
  bool at_end() const { return peek().kind == TokenKind::End; }
  // Stays on the last token once it is reached, so pos_ remains a valid index. The returned
  // reference stays usable after further calls because the token list is not changed during
  // parsing.
  const Token& next() {
    const Token& t = toks_[pos_];
    if (pos_ + 1 < toks_.size()) ++pos_;
    return t;
  }
  // Matches punctuation only; keywords are Name tokens and are tested with is_name.
  bool accept(std::string_view p) {
    if (peek().is(p)) {
      next();
      return true;
    }
    return false;
  }
  static CompileError error_at(const Token& t, std::string message) { return {t.line, t.column, std::move(message)}; }
  static std::string describe(const Token& t) {
    switch (t.kind) {
      case TokenKind::End: return "the end of the file";
      case TokenKind::String: return "a string";
      case TokenKind::Integer:
      case TokenKind::Float: return "'" + std::string(t.text) + "'";
      default: return "'" + std::string(t.text) + "'";
    }
  }
  // On a mismatch nothing is consumed, and the error points at the token that was found instead.
  Result<void, CompileError> expect(std::string_view p) {
    if (accept(p)) return {};
    return unexpected(error_at(peek(), "expected '" + std::string(p) + "' but found " + describe(peek())));
  }
  Result<std::string, CompileError> expect_name() {
    if (peek().kind != TokenKind::Name) {
      return unexpected(error_at(peek(), "expected a name but found " + describe(peek())));
    }
    return std::string(next().text);
  }

  // Nesting guard: every recursive construct passes through one.
  struct Depth {
    // Raises depth_ for the life of a scope, so the count is also restored when ZV_TRY leaves the
    // method early.
    Parser& p;
    explicit Depth(Parser& parser) : p(parser) { ++p.depth_; }
    ~Depth() { --p.depth_; }
  };
  // To be called right after creating a Depth, which has already counted the new level. The
  // counter measures guards, not brackets: one pair of parentheses passes the guards of both
  // parse_assignment and parse_unary and so costs two. The stack budget can trigger the same error
  // before the counter does.
  Result<void, CompileError> enter(const Token& at) {
    if (depth_ > kNestingLimit || budget_.exceeded()) {
      return unexpected(error_at(at, "nesting too deep (more than " + std::to_string(kNestingLimit) + " levels)"));
    }
    return {};
  }

  ExprPtr make(ExprKind kind, const Token& at) {
    auto e = program_.make<Expr>();
    e->kind = kind;
    e->line = at.line;
    e->column = at.column;
    return e;
  }
  // Takes the position from an existing node. Operators built around a left operand use this, so a
  // + b is located at a and not at the plus sign.
  ExprPtr make(ExprKind kind, const Expr& at) {
    auto e = program_.make<Expr>();
    e->kind = kind;
    e->line = at.line;
    e->column = at.column;
    return e;
  }
  // Adds a child and keeps the parent's height.
  static void add(Expr& parent, ExprPtr child) {
    // The child must be complete when it is added: its height is read once, before the move, and
    // later growth would not reach the parent.
    parent.height = std::max(parent.height, child->height + 1);
    parent.inner.push_back(std::move(child));
  }
  // For trees that grow inside a loop, where the guard of each round is released again and depth_
  // stays flat. In a + b + c + ... each operator puts one more level on top, which only height
  // shows.
  Result<void, CompileError> check_loop_height(const Expr& e) {
    if (e.height > kNestingLimit) {
      return unexpected(CompileError{e.line, e.column, "nesting too deep (more than " + std::to_string(kNestingLimit) + " levels)"});
    }
    return {};
  }

  StmtPtr make_stmt(StmtKind kind, const Token& at) {
    auto s = program_.make<Stmt>();
    s->kind = kind;
    s->line = at.line;
    s->column = at.column;
    return s;
  }

  // ---- statements ----

  S parse_statement(bool top_level) {
    // Parses one statement, choosing by its first token. The result is null for const and enum, so
    // callers test it before storing it. top_level is true only when called from run, and
    // parse_function refuses a definition without it.
    Depth guard(*this);
    const Token& t = peek();
    ZV_TRY_VOID(enter(t));
    if (t.is("{")) {
      next();
      auto s = make_stmt(StmtKind::Block, t);
      while (!peek().is("}")) {
        // Checked before parsing further so that the message points at the opening brace rather
        // than at the end of the file.
        if (at_end()) return unexpected(error_at(t, "unclosed '{'"));
        auto inner = ZV_TRY(parse_statement(false));
        if (inner) s->body.push_back(std::move(inner));
      }
      next();
      return s;
    }
    if (t.is(";")) {
      next();
      return make_stmt(StmtKind::Empty, t);
    }
    if (t.kind == TokenKind::Name) {
      std::string_view w = t.text;
      if (w == "if") return parse_if();
      if (w == "while") return parse_while();
      if (w == "for") return parse_for();
      if (w == "switch") return parse_switch();
      if (w == "with") return parse_with();
      if (w == "break" || w == "continue") {
        next();
        auto s = make_stmt(w == "break" ? StmtKind::Break : StmtKind::Continue, t);
        ZV_TRY_VOID(expect(";"));
        return s;
      }
      if (w == "return") {
        next();
        auto s = make_stmt(StmtKind::Return, t);
        if (!peek().is(";")) s->expr = ZV_TRY(parse_expression());
        ZV_TRY_VOID(expect(";"));
        return s;
      }
      // Needs the name behind the word: "function" followed by "(" is a lambda and falls through
      // to the expression case below.
      if (w == "function" && peek(1).kind == TokenKind::Name) return parse_function(top_level, false);
      if (w == "public" && peek(1).is_name("function")) {
        // Skips "public" so that parse_function starts at "function" in both cases.
        next();
        return parse_function(top_level, true);
      }
      if (w == "const") {
        ZV_TRY_VOID(parse_const());
        return StmtPtr{};
      }
      if (w == "enum") {
        ZV_TRY_VOID(parse_enum());
        return StmtPtr{};
      }
      if (w == "else" || w == "elseif") return unexpected(error_at(t, "'" + std::string(w) + "' without an if"));
      if (w == "case" || w == "default") return unexpected(error_at(t, "'" + std::string(w) + "' outside a switch"));
      if (w == "do") return unexpected(error_at(t, "do-while loops are not supported"));
      // `var` declares nothing in GS2; as a plain name (a parameter, an
      // argument) it is an ordinary variable.
      if (w == "var" && peek(1).kind == TokenKind::Name) {
        return unexpected(error_at(t, "'var' declarations are not supported"));
      }
      if (w == "goto") return unexpected(error_at(t, "goto is not supported"));
    }
    auto s = make_stmt(StmtKind::Expr, t);
    s->expr = ZV_TRY(parse_expression());
    // An object with a block ends at its closing brace and needs no semicolon. This holds only
    // when it is the whole statement: in a = new T() { ... }; the outer node is an assignment and
    // the semicolon is still required.
    if (s->expr->kind == ExprKind::NewObject && s->expr->block) return s;
    ZV_TRY_VOID(expect(";"));
    return s;
  }

  // Parses the single statement or block that belongs to if, a loop, with or a function. The
  // result is never null on success.
  S parse_body() {
    if (peek().kind == TokenKind::End) return unexpected(error_at(peek(), "expected a statement but found the end of the file"));
    auto s = ZV_TRY(parse_statement(false));
    // A const or enum used as a body yields null, and an empty statement takes its place so that
    // the owner still has a body.
    if (!s) s = make_stmt(StmtKind::Empty, peek());
    if (s->kind == StmtKind::Function) return unexpected(error_at(peek(), "a function cannot be defined here"));
    return s;
  }

  Result<ExprPtr, CompileError> parse_condition() {
    ZV_TRY_VOID(expect("("));
    auto e = ZV_TRY(parse_expression());
    ZV_TRY_VOID(expect(")"));
    return e;
  }

  // Entered at either "if" or "elseif", and the first next() consumes whichever it is. An else
  // belongs to the nearest open if, because the inner call sees it first.
  S parse_if() {
    const Token& t = next();
    auto s = make_stmt(StmtKind::If, t);
    s->expr = ZV_TRY(parse_condition());
    s->then_stmt = ZV_TRY(parse_body());
    if (peek().is_name("else")) {
      next();
      s->else_stmt = ZV_TRY(parse_body());
    } else if (peek().is_name("elseif")) {
      // This branch calls parse_if directly and so bypasses the guard in parse_statement. Each
      // elseif nests inside the else of the previous one, so it needs a guard of its own.
      Depth guard(*this);
      ZV_TRY_VOID(enter(peek()));
      s->else_stmt = ZV_TRY(parse_if());
    }
    return s;
  }

  S parse_while() {
    const Token& t = next();
    auto s = make_stmt(StmtKind::While, t);
    s->expr = ZV_TRY(parse_condition());
    s->then_stmt = ZV_TRY(parse_body());
    return s;
  }

  // Handles both loop forms, which can only be told apart after the first expression: a ":" there
  // means for-each, otherwise a ";" must follow. The first part of a counting loop may be empty,
  // but its condition and step may not.
  S parse_for() {
    const Token& t = next();
    ZV_TRY_VOID(expect("("));
    ExprPtr init;
    if (!peek().is(";")) {
      init = ZV_TRY(parse_expression());
      if (accept(":")) {
        auto s = make_stmt(StmtKind::ForEach, t);
        // In a for-each, init holds the expression before the colon and expr the one after it.
        s->init = std::move(init);
        s->expr = ZV_TRY(parse_expression());
        ZV_TRY_VOID(expect(")"));
        s->then_stmt = ZV_TRY(parse_body());
        return s;
      }
    }
    auto s = make_stmt(StmtKind::For, t);
    s->init = std::move(init);
    ZV_TRY_VOID(expect(";"));
    if (peek().is(";")) return unexpected(error_at(peek(), "a for loop needs a condition"));
    s->expr = ZV_TRY(parse_expression());
    ZV_TRY_VOID(expect(";"));
    if (peek().is(")")) return unexpected(error_at(peek(), "a for loop needs a step expression"));
    s->post = ZV_TRY(parse_expression());
    ZV_TRY_VOID(expect(")"));
    s->then_stmt = ZV_TRY(parse_body());
    return s;
  }

  S parse_with() {
    const Token& t = next();
    auto s = make_stmt(StmtKind::With, t);
    s->expr = ZV_TRY(parse_condition());
    s->then_stmt = ZV_TRY(parse_body());
    return s;
  }

  // Collects the cases in source order, one SwitchCase for each label. Statements go to the latest
  // case.
  S parse_switch() {
    const Token& t = next();
    auto s = make_stmt(StmtKind::Switch, t);
    s->expr = ZV_TRY(parse_condition());
    ZV_TRY_VOID(expect("{"));
    bool previous_was_label = false;
    while (!accept("}")) {
      const Token& c = peek();
      if (c.is_name("case") || c.is_name("default")) {
        next();
        auto sc = program_.make<SwitchCase>();
        if (c.is_name("default")) {
          sc->is_default = true;
        } else {
          sc->labels.push_back(ZV_TRY(parse_expression()));
        }
        ZV_TRY_VOID(expect(":"));
        // Marks a label that directly follows another. For "case 1: case 2: f();" two entries
        // result: the first has an empty body, and the second has stacked set and holds the call.
        sc->stacked = previous_was_label;
        s->cases.push_back(std::move(sc));
        previous_was_label = true;
        continue;
      }
      // Tested after the labels and before the empty check, so a switch cut off by the end of the
      // file is reported at its own start.
      if (at_end()) return unexpected(error_at(t, "unclosed switch"));
      if (s->cases.empty()) return unexpected(error_at(c, "expected 'case' or 'default' but found " + describe(c)));
      auto body = ZV_TRY(parse_statement(false));
      previous_was_label = false;
      if (body) s->cases.back()->body.push_back(std::move(body));
    }
    if (s->cases.empty()) return unexpected(error_at(t, "a switch needs at least one case"));
    return s;
  }

  // Starts at the word "function". The body may be any single statement, not just a block; a ";"
  // in its place gives a definition with a null body.
  S parse_function(bool top_level, bool is_public) {
    const Token& t = next();  // function
    if (!top_level) return unexpected(error_at(t, "a function cannot be defined inside another"));
    auto def = program_.make<FunctionDef>();
    std::string first = ZV_TRY(expect_name());
    if (accept(".")) {
      std::string member = ZV_TRY(expect_name());
      if (first == "universe") {
        // A universe function carries two names in one comma-separated string: "function
        // universe.foo" becomes "foo,universe.foo", and with public it becomes
        // "public.foo,public.universe.foo". Any other prefix is kept as it is, as in "public.a.b".
        def->name = is_public ? "public." + member + ",public.universe." + member : member + ",universe." + member;
      } else {
        def->name = (is_public ? "public." : "") + first + "." + member;
      }
    } else {
      def->name = (is_public ? "public." : "") + first;
    }
    ZV_TRY_VOID(parse_params(*def));
    if (accept(";")) {
      def->body = nullptr;
    } else {
      // Resetting is enough here, with no saved value, because named functions do not nest.
      // note_call raises the counter while the body is parsed. parse_lambda, which can nest, has
      // to save it.
      calls_in_function_ = 0;
      def->body = ZV_TRY(parse_body());
      def->has_call = calls_in_function_ > 0;
    }
    auto s = make_stmt(StmtKind::Function, t);
    s->function = std::move(def);
    return s;
  }

  // Reads the list including both parentheses. Names are taken straight from the tokens, so a
  // parameter that shares its name with a const stays a parameter. A comma must be followed by
  // another name.
  Result<void, CompileError> parse_params(FunctionDef& def) {
    ZV_TRY_VOID(expect("("));
    if (accept(")")) return {};
    for (;;) {
      const Token& t = peek();
      std::string name = ZV_TRY(expect_name());
      ExprPtr p;
      // "temp.x" is built as the same Member node that an expression would give: the special temp
      // object and the name x. A lone "temp" without a dot is an ordinary parameter name.
      if (name == "temp" && accept(".")) {
        auto m = make(ExprKind::Member, t);
        auto base = make(ExprKind::Special, t);
        base->op = static_cast<uint8_t>(Opcode::Temp);
        add(*m, std::move(base));
        auto n = make(ExprKind::Name, t);
        n->text = ZV_TRY(expect_name());
        add(*m, std::move(n));
        p = std::move(m);
      } else {
        p = make(ExprKind::Name, t);
        p->text = std::move(name);
      }
      def.params.push_back(std::move(p));
      if (accept(")")) return {};
      ZV_TRY_VOID(expect(","));
    }
  }

  // const NAME = literal;
  Result<void, CompileError> parse_const() {
    // Several definitions may follow one const, separated by commas. Each is stored as soon as it
    // is read, so a later one can already use an earlier one.
    next();
    for (;;) {
      std::string name = ZV_TRY(expect_name());
      ZV_TRY_VOID(expect("="));
      const Token& at = peek();
      auto value = ZV_TRY(parse_expression());
      // A const defined by another const arrives wrapped in a Const node. Taking out the literal
      // keeps consts_ free of wrappers, so parse_name can copy an entry without following a chain.
      if (value->kind == ExprKind::Const) value = std::move(value->inner[0]);
      // Signed numbers pass because negate folds the minus into the literal. For a const A,
      // however, -A is a Unary node and is refused.
      switch (value->kind) {
        case ExprKind::Integer: case ExprKind::Float: case ExprKind::String: case ExprKind::True:
        case ExprKind::False: case ExprKind::Null: case ExprKind::Pi:
          break;
        default:
          return unexpected(error_at(at, "a const must be a literal"));
      }
      // A repeated name replaces the earlier value for the uses that follow; those already parsed
      // keep their copy. The table has no scopes, so a const defined inside a block stays visible
      // after it.
      consts_[name] = std::move(value);
      if (accept(";")) return {};
      ZV_TRY_VOID(expect(","));
    }
  }

  // enum Name { A, B = 5, C };
  Result<void, CompileError> parse_enum() {
    // Enum members become integer entries in the same table as consts. With an enum name the key
    // is "Name::A", without one just "A", and parse_name compares a key with the text of a single
    // name token.
    next();
    std::string prefix;
    if (peek().kind == TokenKind::Name) prefix = std::string(next().text) + "::";
    ZV_TRY_VOID(expect("{"));
    int64_t value = 0;
    while (!accept("}")) {
      const Token& at = peek();
      std::string name = ZV_TRY(expect_name());
      if (accept("=")) {
        bool negative = accept("-");
        if (peek().kind != TokenKind::Integer) return unexpected(error_at(peek(), "an enum value must be an integer"));
        value = negative ? -next().value : next().value;
      }
      auto e = make(ExprKind::Integer, at);
      // Stores the current value and prepares the next one: { A, B = 5, C } gives A = 0, B = 5 and
      // C = 6.
      e->value = value++;
      consts_[prefix.empty() ? name : prefix + name] = std::move(e);
      // Without a comma the list has to end here. After a comma the loop condition may still find
      // the brace, so a trailing comma is allowed.
      if (!accept(",")) {
        ZV_TRY_VOID(expect("}"));
        break;
      }
    }
    // The semicolon after the closing brace is optional.
    accept(";");
    return {};
  }

  // ---- expressions ----

  E parse_expression() { return parse_assignment(); }

  // Decides what may stand left of an assignment or take ++ and --. Const and special nodes such
  // as this or player are not included. A call qualifies only if its callee is the plain name
  // makevar.
  static bool assignable(const Expr& e) {
    switch (e.kind) {
      case ExprKind::Name: case ExprKind::Member: case ExprKind::DynMember: case ExprKind::Index:
        return true;
      case ExprKind::Call:
        return e.inner[0]->kind == ExprKind::Name && e.inner[0]->text == "makevar";
      default:
        return false;
    }
  }

  // Parses a full expression. An assignment is right associative through its recursion: a = b = c
  // becomes a = (b = c).
  E parse_assignment() {
    Depth guard(*this);
    const Token& start = peek();
    ZV_TRY_VOID(enter(start));
    auto lhs = ZV_TRY(parse_ternary());
    const Token& t = peek();
    // A quick filter: the assignment operators handled below all end in "=". Other tokens are left
    // for the caller.
    if (t.kind != TokenKind::Punct || t.text.back() != '=') return lhs;
    Opcode op;
    if (t.is("=") || t.is(":=")) op = Opcode::Assign;
    else if (t.is("+=")) op = Opcode::Add;
    else if (t.is("-=")) op = Opcode::Subtract;
    else if (t.is("*=")) op = Opcode::Multiply;
    else if (t.is("/=")) op = Opcode::Divide;
    else if (t.is("%=")) op = Opcode::Modulo;
    else if (t.is("@=")) op = Opcode::Join;
    else if (t.is("<<=")) op = Opcode::ShiftLeft;
    else if (t.is(">>=")) op = Opcode::ShiftRight;
    else if (t.is("^=") || t.is("|=") || t.is("&=")) {
      return unexpected(error_at(t, "the operator '" + std::string(t.text) + "' is not supported"));
    } else {
      return lhs;
    }
    if (!assignable(*lhs)) return unexpected(error_at(t, "cannot assign to this expression"));
    next();
    auto e = make(ExprKind::Assign, *lhs);
    // The node kind is Assign for compound forms too, and op tells them apart: Assign for a = b,
    // but Add for a += b.
    e->op = static_cast<uint8_t>(op);
    add(*e, std::move(lhs));
    add(*e, ZV_TRY(parse_assignment()));
    return e;
  }

  // Chains are built in a loop and group to the left: a ? b : c ? d : e becomes (a ? b : c) ? d :
  // e. The middle part may hold an assignment or another ternary, while the last part takes
  // neither without parentheses.
  E parse_ternary() {
    auto cond = ZV_TRY(parse_binary(kOr));
    while (peek().is("?")) {
      Depth guard(*this);
      ZV_TRY_VOID(enter(peek()));
      next();
      auto then_e = ZV_TRY(parse_assignment());
      ZV_TRY_VOID(expect(":"));
      auto else_e = ZV_TRY(parse_binary(kOr));
      auto e = make(ExprKind::Ternary, *cond);
      add(*e, std::move(cond));
      add(*e, std::move(then_e));
      add(*e, std::move(else_e));
      ZV_TRY_VOID(check_loop_height(*e));
      cond = std::move(e);
    }
    return cond;
  }

  // Fills out and returns true if the token is a binary operator; otherwise out stays untouched
  // and must not be read. The bit operators and shifts share one level, so 1 | 2 & 2 groups as (1
  // | 2) & 2, which is 2 and not 3 as in C. Likewise ^ is a power at the level of *, so 2 * 3 ^ 2
  // groups as (2 * 3) ^ 2.
  bool binary_op(const Token& t, BinaryOp& out) const {
    auto set = [&](Level l, ExprKind k, Opcode op) {
      out = {l, k, op};
      return true;
    };
    if (t.kind == TokenKind::Name) {
      if (t.is_name("xor")) return set(kBit, ExprKind::Binary, Opcode::BitwiseXor);
      if (t.is_name("SPC") || t.is_name("TAB") || t.is_name("NL")) return set(kJoin, ExprKind::Binary, Opcode::Join);
      if (t.is_name("in")) return set(kEqual, ExprKind::In, Opcode::In);
      return false;
    }
    if (t.kind != TokenKind::Punct) return false;
    std::string_view p = t.text;
    if (p == "||") return set(kOr, ExprKind::Or, Opcode::ShortCircuitOr);
    if (p == "&&") return set(kAnd, ExprKind::And, Opcode::ShortCircuitAnd);
    if (p == "&") return set(kBit, ExprKind::Binary, Opcode::BitwiseAnd);
    if (p == "|") return set(kBit, ExprKind::Binary, Opcode::BitwiseOr);
    if (p == "<<") return set(kBit, ExprKind::Binary, Opcode::ShiftLeft);
    if (p == ">>") return set(kBit, ExprKind::Binary, Opcode::ShiftRight);
    if (p == "@") return set(kJoin, ExprKind::Binary, Opcode::Join);
    if (p == "<") return set(kLess, ExprKind::Binary, Opcode::LessThan);
    if (p == "<=" || p == "=<") return set(kLess, ExprKind::Binary, Opcode::LessThanOrEqual);
    if (p == ">") return set(kGreater, ExprKind::Binary, Opcode::GreaterThan);
    if (p == ">=" || p == "=>") return set(kGreater, ExprKind::Binary, Opcode::GreaterThanOrEqual);
    if (p == "==") return set(kEqual, ExprKind::Binary, Opcode::Equal);
    if (p == "!=" || p == "<>") return set(kEqual, ExprKind::Binary, Opcode::NotEqual);
    if (p == "+") return set(kAdd, ExprKind::Binary, Opcode::Add);
    if (p == "-") return set(kAdd, ExprKind::Binary, Opcode::Subtract);
    if (p == "*") return set(kMul, ExprKind::Binary, Opcode::Multiply);
    if (p == "/") return set(kMul, ExprKind::Binary, Opcode::Divide);
    if (p == "%") return set(kMul, ExprKind::Binary, Opcode::Modulo);
    if (p == "^") return set(kMul, ExprKind::Binary, Opcode::Power);
    return false;
  }

  // Precedence climbing: reads an operand, then absorbs operators as long as they bind at least as
  // tightly as min_level. A weaker one is left for the caller that asked with a lower level.
  E parse_binary(int min_level) {
    ExprPtr lhs;
    // A leading minus takes a whole product, so -a * b is -(a * b) while -a + b is (-a) + b. To
    // the right of a plus or a stronger operator min_level is above kAdd, and parse_unary handles
    // the minus instead, so x + -a * b contains (-a) * b.
    if (min_level <= kAdd && peek().is("-")) {
      const Token& t = next();
      Depth guard(*this);
      ZV_TRY_VOID(enter(t));
      lhs = negate(ZV_TRY(parse_binary(kMul)), t);
    } else {
      lhs = ZV_TRY(parse_unary());
    }
    for (;;) {
      BinaryOp op;
      // The level is read only after binary_op has succeeded, since op is uninitialized until
      // then.
      if (!binary_op(peek(), op) || op.level < min_level) return lhs;
      const Token& t = next();
      Depth guard(*this);
      ZV_TRY_VOID(enter(t));
      auto e = make(op.kind, *lhs);
      e->op = static_cast<uint8_t>(op.op);
      // The three words share the Join opcode with "@" and differ only in the separator kept in
      // text.
      if (t.is_name("SPC")) e->text = " ";
      if (t.is_name("TAB")) e->text = "\t";
      if (t.is_name("NL")) e->text = "\n";
      add(*e, std::move(lhs));
      // After "in", a "<" or "|" opens a range: x in <1, 5> gives an InRange node with the
      // children x, 1 and 5. The closing sign has to match the opening one.
      if (op.kind == ExprKind::In && (peek().is("<") || peek().is("|"))) {
        std::string close = peek().is("<") ? ">" : "|";
        next();
        e->kind = ExprKind::InRange;
        e->op = static_cast<uint8_t>(Opcode::InRange);
        // Parsing the bounds at kAdd keeps the closing ">" or "|" from being read as a comparison
        // or a bitwise or. Either operator needs parentheses inside a bound.
        add(*e, ZV_TRY(parse_binary(kAdd)));
        ZV_TRY_VOID(expect(","));
        add(*e, ZV_TRY(parse_binary(kAdd)));
        ZV_TRY_VOID(expect(close));
      } else {
        // Asking for one level more on the right makes equal operators group to the left: 10 - 4 -
        // 3 is (10 - 4) - 3, which is 3.
        add(*e, ZV_TRY(parse_binary(op.level + 1)));
      }
      ZV_TRY_VOID(check_loop_height(*e));
      lhs = std::move(e);
    }
  }

  // A minus directly before a literal is folded into it.
  ExprPtr negate(ExprPtr e, const Token& at) {
    // Parentheses leave no node of their own, so -(5) is folded just like -5.
    if (e->kind == ExprKind::Integer) {
      e->value = -e->value;
      return e;
    }
    // A float is kept as its source spelling, so the signs are counted instead of being applied to
    // a number.
    if (e->kind == ExprKind::Float) {
      ++e->negations;
      return e;
    }
    auto n = make(ExprKind::Unary, at);
    n->op = static_cast<uint8_t>(Opcode::UnarySubtract);
    add(*n, std::move(e));
    return n;
  }

  // Prefix operators apply before the binary ones, so !a == b is (!a) == b. The exception is the
  // "@" cast below, which takes a longer operand.
  E parse_unary() {
    Depth guard(*this);
    const Token& t = peek();
    ZV_TRY_VOID(enter(t));
    if (t.kind == TokenKind::Punct) {
      if (t.is("!") || t.is("~")) {
        next();
        auto e = make(ExprKind::Unary, t);
        e->op = static_cast<uint8_t>(t.is("!") ? Opcode::LogicalNot : Opcode::BitwiseInvert);
        add(*e, ZV_TRY(parse_unary()));
        return e;
      }
      if (t.is("-")) {
        next();
        // Reached when parse_binary did not take the minus itself, for instance in !-a.
        return negate(ZV_TRY(parse_unary()), t);
      }
      if (t.is("++") || t.is("--")) {
        next();
        auto e = make(t.is("++") ? ExprKind::PreInc : ExprKind::PreDec, t);
        auto target = ZV_TRY(parse_unary());
        if (!assignable(*target)) return unexpected(error_at(t, "'" + std::string(t.text) + "' needs a variable"));
        add(*e, std::move(target));
        return e;
      }
      if (t.text == "@") {
        next();
        auto e = make(ExprKind::StrCast, t);
        // The cast covers operators stronger than a join: @a + b is @(a + b), while @a @ b joins
        // the cast of a with b.
        add(*e, ZV_TRY(parse_binary(kLess)));
        return e;
      }
    }
    auto e = ZV_TRY(parse_primary());
    return parse_postfix(std::move(e));
  }

  // Reads a comma-separated list up to close, with the opening sign already consumed. Items are
  // appended to the existing children, so the arguments of a call start at inner[1], behind the
  // callee. An empty list is accepted; a caller that needs an item has to check first.
  Result<void, CompileError> parse_args(Expr& parent, std::string_view close, bool trailing_comma = false) {
    if (accept(close)) return {};
    for (;;) {
      add(parent, ZV_TRY(parse_expression()));
      if (accept(close)) return {};
      ZV_TRY_VOID(expect(","));
      if (trailing_comma && accept(close)) return {};
    }
  }

  // Wraps e in one node for each suffix, so a.b[1](c) ends up as a call around an index around a
  // member. Returns when the next token is no suffix.
  E parse_postfix(ExprPtr e) {
    // `new T(x) { ... }` ends its statement: a `(` or `.` after the block
    // starts the next one.
    if (e->kind == ExprKind::NewObject && e->block) return e;
    for (;;) {
      ZV_TRY_VOID(check_loop_height(*e));
      const Token& t = peek();
      if (t.is(".")) {
        next();
        const Token& m = peek();
        if (m.kind == TokenKind::Name) {
          // Words outside this set, such as this or true, are plain names after a dot. The name
          // also bypasses the const table, so a.X stays a member even if X is a const.
          if (kNotMemberNames.contains(m.text)) {
            return unexpected(error_at(m, "'" + std::string(m.text) + "' cannot be used as a member name"));
          }
          next();
          auto n = make(ExprKind::Member, *e);
          add(*n, std::move(e));
          auto name = make(ExprKind::Name, m);
          name->text = m.text;
          add(*n, std::move(name));
          e = std::move(n);
        } else if (m.kind == TokenKind::String) {
          next();
          auto n = make(ExprKind::DynMember, *e);
          add(*n, std::move(e));
          auto s = make(ExprKind::String, m);
          s->text = m.text;
          add(*n, std::move(s));
          e = std::move(n);
        } else if (m.is("(")) {
          next();
          Depth guard(*this);
          ZV_TRY_VOID(enter(m));
          auto inner = ZV_TRY(parse_expression());
          ZV_TRY_VOID(expect(")"));
          // Refuses a.(b.c) but accepts a.(@b.c), where the cast is the outer node, and a.(f().c),
          // whose member sits directly on a call.
          if (inner->kind == ExprKind::Member && inner->inner[0]->kind != ExprKind::Call) {
            return unexpected(error_at(m, "a member chain in .( ) needs a leading '@'"));
          }
          auto n = make(ExprKind::DynMember, *e);
          add(*n, std::move(e));
          add(*n, std::move(inner));
          e = std::move(n);
        } else {
          return unexpected(error_at(m, "expected a member name after '.' but found " + describe(m)));
        }
      } else if (t.is("[")) {
        next();
        Depth guard(*this);
        ZV_TRY_VOID(enter(t));
        // {1, 2}[0] is refused and ({1, 2})[0] is accepted; the flag is set by parse_primary.
        if (e->kind == ExprKind::ArrayLit && !e->parenthesized) {
          return unexpected(error_at(t, "an array literal must be parenthesized to be indexed"));
        }
        auto n = make(ExprKind::Index, *e);
        add(*n, std::move(e));
        // Needed because parse_args would take an immediate "]" as an empty list. Several indices,
        // as in a[1, 2], share one Index node.
        if (peek().is("]")) return unexpected(error_at(peek(), "expected an index"));
        ZV_TRY_VOID(parse_args(*n, "]"));
        e = std::move(n);
      } else if (t.is("(")) {
        next();
        Depth guard(*this);
        ZV_TRY_VOID(enter(t));
        auto n = make(ExprKind::Call, *e);
        add(*n, std::move(e));
        ZV_TRY_VOID(parse_args(*n, ")"));
        note_call(*n);
        e = std::move(n);
      } else if (t.is("++") || t.is("--")) {
        // No error here: the token stays unread and the caller decides whether it fits.
        if (!assignable(*e)) return e;
        next();
        auto n = make(t.text == "++" ? ExprKind::PostInc : ExprKind::PostDec, *e);
        add(*n, std::move(e));
        e = std::move(n);
      } else {
        return e;
      }
    }
  }

  // Counts calls for FunctionDef::has_call. The arguments have already been parsed, so calls
  // inside them are counted even when the outer one is a cast such as int(f()).
  void note_call(const Expr& call) {
    const Expr& callee = *call.inner[0];
    if (callee.kind == ExprKind::Name) {
      std::string_view n = callee.text;
      if (n == "int" || n == "float" || n == "_") return;  // casts are not calls
    }
    ++calls_in_function_;
  }

  // Parses an operand without prefix or suffix.
  E parse_primary() {
    const Token& t = peek();
    switch (t.kind) {
      case TokenKind::Integer: {
        next();
        auto e = make(ExprKind::Integer, t);
        e->value = t.value;
        return e;
      }
      case TokenKind::Float: {
        next();
        auto e = make(ExprKind::Float, t);
        e->text = t.text;
        return e;
      }
      case TokenKind::String: {
        next();
        auto e = make(ExprKind::String, t);
        e->text = t.text;
        return e;
      }
      case TokenKind::Name:
        return parse_name();
      case TokenKind::End:
        return unexpected(error_at(t, "expected an expression but found the end of the file"));
      case TokenKind::Punct:
        break;
    }
    if (t.is("(")) {
      next();
      auto e = ZV_TRY(parse_expression());
      ZV_TRY_VOID(expect(")"));
      // The inner node itself is returned with a flag, so checks on its kind see through
      // parentheses: (a) = 1 is still an assignment to a name.
      e->parenthesized = true;
      return e;
    }
    if (t.is("{")) {
      next();
      auto e = make(ExprKind::ArrayLit, t);
      ZV_TRY_VOID(parse_args(*e, "}", true));
      return e;
    }
    return unexpected(error_at(t, "expected an expression but found " + describe(t)));
  }

  // Resolves a word in a fixed order: built-in words, then consts, then plain names. A const that
  // shares its name with a built-in word is therefore never substituted.
  E parse_name() {
    const Token& t = next();
    std::string_view w = t.text;
    // Words with a meaning of their own as an operand; 0xff: not allowed here.
    enum : uint8_t { kNew = 1, kFunction, kTrue, kFalse, kNull, kPi, kSpecial, kBad = 0xff };
    struct Word {
      uint8_t what;
      Opcode op;
    };
    // Built once, on the first call. Only kSpecial entries have their opcode read; Jmp merely
    // fills the field in the others.
    static const std::unordered_map<std::string_view, Word> words = [] {
      std::unordered_map<std::string_view, Word> m = {
          {"this", {kSpecial, Opcode::This}},   {"thiso", {kSpecial, Opcode::ThisO}},
          {"player", {kSpecial, Opcode::Player}}, {"playero", {kSpecial, Opcode::PlayerO}},
          {"level", {kSpecial, Opcode::Level}}, {"temp", {kSpecial, Opcode::Temp}},
          {"true", {kTrue, Opcode::Jmp}},       {"false", {kFalse, Opcode::Jmp}},
          {"null", {kNull, Opcode::Jmp}},       {"pi", {kPi, Opcode::Jmp}},
          {"new", {kNew, Opcode::Jmp}},         {"function", {kFunction, Opcode::Jmp}},
          {"in", {kBad, Opcode::Jmp}},          {"SPC", {kBad, Opcode::Jmp}},
          {"TAB", {kBad, Opcode::Jmp}},         {"NL", {kBad, Opcode::Jmp}},
          {"xor", {kBad, Opcode::Jmp}}};
      for (std::string_view k : kStatementWords) m.emplace(k, Word{kBad, Opcode::Jmp});
      return m;
    }();
    if (auto it = words.find(w); it != words.end()) {
      switch (it->second.what) {
        case kSpecial: {
          auto e = make(ExprKind::Special, t);
          e->op = static_cast<uint8_t>(it->second.op);
          return e;
        }
        case kTrue: return make(ExprKind::True, t);
        case kFalse: return make(ExprKind::False, t);
        case kNull: return make(ExprKind::Null, t);
        case kPi: return make(ExprKind::Pi, t);
        case kNew: return parse_new(t);
        case kFunction: return parse_lambda(t);
        default: return unexpected(error_at(t, "unexpected '" + std::string(w) + "'"));
      }
    }
    // The test for an empty table saves building a string for each name when no consts exist.
    if (auto it = consts_.empty() ? consts_.end() : consts_.find(std::string(w)); it != consts_.end()) {
      auto e = make(ExprKind::Const, t);
      // Each use gets a new literal node with the position of the use, while the table keeps its
      // own for the next one. The Const wrapper around it lets parse_const recognise the
      // substitution.
      auto copy = program_.make<Expr>();
      copy->kind = it->second->kind;
      copy->line = t.line;
      copy->column = t.column;
      copy->value = it->second->value;
      copy->negations = it->second->negations;
      copy->text = it->second->text;
      add(*e, std::move(copy));
      return e;
    }
    auto e = make(ExprKind::Name, t);
    e->text = w;
    return e;
  }

  // Called with "new" already consumed; t is that token and gives the node its position.
  E parse_new(const Token& t) {
    if (peek().is("[")) {
      auto e = make(ExprKind::NewArray, t);
      // Each bracket pair adds one dimension as a child, so new [3][4] has two.
      while (accept("[")) {
        const Token& n = peek();
        if (n.kind != TokenKind::Integer) return unexpected(error_at(n, "an array size must be an integer literal"));
        add(*e, ZV_TRY(parse_expression()));
        ZV_TRY_VOID(expect("]"));
      }
      return e;
    }
    auto e = make(ExprKind::NewObject, t);
    e->text = ZV_TRY(expect_name());
    ZV_TRY_VOID(expect("("));
    ZV_TRY_VOID(parse_args(*e, ")"));
    if (peek().is("{")) {
      const Token& b = next();
      // Created even for empty braces, because parse_statement and parse_postfix use its presence
      // to tell that the expression ended with a block.
      e->block = program_.make<List<StmtPtr>>();
      while (!accept("}")) {
        if (at_end()) return unexpected(error_at(b, "unclosed '{'"));
        auto s = ZV_TRY(parse_statement(false));
        if (s) e->block->push_back(std::move(s));
      }
    }
    return e;
  }

  // Parses a function used as a value, with "function" already consumed. The definition gets a
  // generated name.
  E parse_lambda(const Token& t) {
    auto def = program_.make<FunctionDef>();
    def->is_lambda = true;
    ZV_TRY_VOID(parse_params(*def));
    // The counter belongs to the enclosing function, so it is put aside while the lambda's own
    // calls are counted.
    uint32_t outer_calls = calls_in_function_;
    calls_in_function_ = 0;
    def->body = ZV_TRY(parse_body());
    def->has_call = calls_in_function_ > 0;
    // Calls inside the lambda count for the enclosing function as well: with 1 call before it and
    // 2 inside, the counter continues at 3.
    calls_in_function_ += outer_calls;
    // Numbered after the body is parsed, so an inner lambda gets the lower number: inside the
    // first lambda of a program it becomes function_100_1 and the outer one function_101_1.
    def->lambda_var = "function_" + std::to_string(next_lambda_++) + "_1";
    def->name = "public." + def->lambda_var;
    auto e = make(ExprKind::Lambda, t);
    e->lambda = std::move(def);
    return e;
  }

  // Owns the tokens; must stay declared before toks_, which refers to it.
  TokenList list_;
  const std::vector<Token>& toks_;
  size_t pos_ = 0;
  uint32_t depth_ = 0;
  StackBudget budget_;
  Program program_;
  // Const and enum values by name. Entries are bare literals, never Const nodes.
  std::unordered_map<std::string, ExprPtr> consts_;
  // Calls seen so far in the function being parsed; parse_function resets it and parse_lambda
  // saves and restores it.
  uint32_t calls_in_function_ = 0;
  uint32_t next_lambda_ = 100;
};

}  // namespace

// Entry point: returns the tree or the first error from either the lexer or the parser. The Parser
// is a temporary, which is fine because run moves the program out of it.
Result<Program, CompileError> parse_program(std::string_view source) {
  auto tokens = ZV_TRY(tokenize(source));
  auto program = ZV_TRY(Parser(std::move(tokens)).run());
  program.source_size = source.size();
  return program;
}

}  // namespace zorvan::compiler
