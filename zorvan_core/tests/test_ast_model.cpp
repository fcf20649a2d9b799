// The node model: spellings, error texts, ids, cloning, equality, heights
// and the nesting limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "emitter.h"
#include "test_ast_helpers.h"

namespace zorvan {
namespace {

using namespace testing_ast;
using BO = BinaryOperator;
using UO = UnaryOperator;
using CF = ControlFlowType;

TEST(AstSpellings, OperatorsAndKeywords) {
  const char* binary[] = {"+",  "-",  "*", "/", "%",  "&",  "|",  "xor", "&&", "||", "==",
                          "!=", ">",  "<", ">=", "<=", "<<", ">>", "in", "@",   "^",  ":"};
  for (int v = 0; v <= static_cast<int>(BO::Colon); ++v) {
    EXPECT_STREQ(spelling(static_cast<BO>(v)), binary[v]) << v;
  }
  EXPECT_STREQ(spelling(UO::LogicalNot), "!");
  EXPECT_STREQ(spelling(UO::BitwiseNot), "~");
  EXPECT_STREQ(spelling(UO::Negate), "-");
  const char* keywords[] = {"if", "else if", "else", "with", "while", "for", "do"};
  for (int v = 0; v <= static_cast<int>(CF::DoWhile); ++v) {
    EXPECT_STREQ(keyword(static_cast<CF>(v)), keywords[v]) << v;
  }
}

TEST(AstErrors, DisplayTexts) {
  EXPECT_EQ(AstNodeError::invalid_operand().to_string(), "Invalid operand type");
  EXPECT_EQ(AstNodeError::nesting_too_deep().to_string(), "Nesting limit of 2048 levels exceeded");
}

TEST(AstIds, FreshPerEnvelopeAndUniqueAcrossThreads) {
  Expression a = id("x");
  Expression b = id("x");
  EXPECT_NE(a.meta.node_id, b.meta.node_id);
  EXPECT_EQ(a, b);

  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  std::vector<std::vector<uint64_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&taken, t] {
      for (int i = 0; i < kPerThread; ++i) taken[t].push_back(next_node_id());
    });
  }
  for (auto& th : threads) th.join();
  std::set<uint64_t> all;
  for (const auto& ids : taken) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

// Expression blocks come from per-thread chunks: a tree may outlive the
// thread that made it and die on another one, and the memory of its chunks
// must stay valid until its last block is freed.
TEST(AstStorage, TreesOutliveTheirThreadAndDieOnAnother) {
  constexpr int kTrees = 300;
  auto make_tree = [](int t) {
    Expression e = id("name_" + std::to_string(t));
    for (int k = 0; k < 40; ++k) e = bin(std::move(e), k % 2 ? BO::Add : BO::Multiply, num(t * 100 + k));
    return e;
  };
  std::vector<Expression> trees;
  std::thread maker([&] {
    for (int t = 0; t < 2 * kTrees; ++t) {
      Expression e = make_tree(t);
      // Every other tree dies at once: its blocks go to the maker's free list
      // and, once that is full, back to their chunks.
      if (t % 2 == 0) trees.push_back(std::move(e));
    }
  });
  maker.join();
  // Memory given back by the ended thread is handed out again (a new
  // thread takes over the allocator arena of the ended one); none of it may
  // be a live block.
  auto scribble = [](char byte) {
    std::thread([byte] {
      std::vector<std::string> filler;
      for (int i = 0; i < 20000; ++i) filler.emplace_back(100, byte);
    }).join();
  };
  scribble(static_cast<char>(0xAA));
  for (int i = 0; i < kTrees; ++i) ASSERT_EQ(trees[i], make_tree(2 * i)) << i;
  std::thread freer([&] {
    for (int i = 0; i < kTrees; i += 2) trees[i] = id("gone");
  });
  freer.join();
  scribble(static_cast<char>(0x55));
  for (int i = 1; i < kTrees; i += 2) ASSERT_EQ(trees[i], make_tree(2 * i)) << i;
  trees.clear();
}

// A node that was moved from is an empty shell that skips destroying its
// payload; assigning into a shell, into a node from one of its own parts,
// and swapping must keep every value and free everything once (the
// sanitizer build checks the freeing).
TEST(AstMoves, ShellsAndSelfAssignment) {
  Expression e = bin(with_comment(id(std::string(40, 'a')), "kept"), BO::Add, str(std::string(50, 's')));
  e.meta.set_property("k", "v");
  Expression taken = std::move(e);
  EXPECT_EQ(taken, bin(id(std::string(40, 'a')), BO::Add, str(std::string(50, 's'))));
  EXPECT_EQ(taken.meta.properties().at("k"), "v");
  EXPECT_TRUE(e.meta.properties().empty());

  // Into the shell, then from a part of itself.
  e = un(UO::Negate, bin(id(std::string(30, 'x')), BO::Multiply, num(3)));
  EXPECT_EQ(e, un(UO::Negate, bin(id(std::string(30, 'x')), BO::Multiply, num(3))));
  e = std::move(*e.as<UnaryOperation>()->operand);
  EXPECT_EQ(e, bin(id(std::string(30, 'x')), BO::Multiply, num(3)));
  e = std::move(*e.as<BinaryOperation>()->lhs);
  EXPECT_EQ(e, id(std::string(30, 'x')));
  e = e;  // NOLINT: self-assignment keeps the value
  EXPECT_EQ(e, id(std::string(30, 'x')));

  std::swap(e, taken);
  EXPECT_EQ(e, bin(id(std::string(40, 'a')), BO::Add, str(std::string(50, 's'))));
  EXPECT_EQ(e.as<BinaryOperation>()->lhs->meta.comments(), std::vector<std::string>{"kept"});
  EXPECT_EQ(taken, id(std::string(30, 'x')));

  // Copying a shell gives an equal shell-shaped value that owns itself.
  Expression moved = std::move(taken);
  Expression from_shell = taken;
  from_shell = moved;
  EXPECT_EQ(from_shell, id(std::string(30, 'x')));

  // Statements: a block replaced by one of its own statements.
  AstNode node = flow(CF::If, id("c"), stmts(assign(id(std::string(20, 'y')), str(std::string(40, 'v'))), ret(num(1))));
  AstNode first = node.as<ControlFlow>()->body.statements[0];
  node = std::move(node.as<ControlFlow>()->body.statements[0]);
  ASSERT_TRUE(node.is<Statement>());
  EXPECT_EQ(node.as<Statement>()->kind.index(), first.as<Statement>()->kind.index());
  EXPECT_EQ(std::get<Assignment>(node.as<Statement>()->kind).rhs, str(std::string(40, 'v')));
  AstNode shell_source = std::move(node);
  node = std::move(shell_source);  // into a shell
  shell_source = node;             // a copy into a shell
  EXPECT_EQ(std::get<Assignment>(shell_source.as<Statement>()->kind).lhs, id(std::string(20, 'y')));
}

// The printer skips its comment walks while no envelope has notes, so the
// count must cover every way notes are made, copied, moved and dropped.
TEST(AstNotes, CountedWhileAlive) {
  ASSERT_FALSE(NodeMeta::any_notes());
  {
    Expression e = with_comment(id("x"), "line");
    EXPECT_TRUE(NodeMeta::any_notes());
    Expression copy = e;
    Expression moved = std::move(e);
    e = id("y");
    e.meta.set_property("k", "v");
    e = copy;  // drops e's own notes, copies copy's
    moved = std::move(e);
    EXPECT_TRUE(NodeMeta::any_notes());
  }
  EXPECT_FALSE(NodeMeta::any_notes());
  {
    AstNode node = flow(CF::If, with_comment(id("c"), "cond"), stmts(ret(num(1))));
    AstNode copy = node;
    node = std::move(copy);
    EXPECT_TRUE(NodeMeta::any_notes());
  }
  EXPECT_FALSE(NodeMeta::any_notes());
}

// Collects every envelope id of an expression tree.
void collect_ids(const Expression& e, std::vector<uint64_t>& out) {
  out.push_back(e.meta.node_id);
  if (const auto* b = e.as<BinaryOperation>()) {
    collect_ids(*b->lhs, out);
    collect_ids(*b->rhs, out);
  } else if (const auto* u = e.as<UnaryOperation>()) {
    collect_ids(*u->operand, out);
  } else if (const auto* c = e.as<FunctionCall>()) {
    for (const auto& arg : array_elements(c->arguments)) collect_ids(arg, out);
  }
}

TEST(AstClone, CopiesEverythingButTheIds) {
  // Three nested children under one root: four envelopes.
  Expression original = bin(with_comment(id("a"), "left"), BO::Add, un(UO::Negate, idv("b", 2)));
  original.meta.set_property("k", "v");

  uint64_t before = next_node_id();
  Expression copy = original;
  uint64_t after = next_node_id();
  EXPECT_EQ(after - before - 1, 4u);

  std::vector<uint64_t> old_ids, new_ids;
  collect_ids(original, old_ids);
  collect_ids(copy, new_ids);
  ASSERT_EQ(new_ids.size(), 4u);
  for (uint64_t fresh : new_ids) {
    EXPECT_GT(fresh, before);
    EXPECT_LT(fresh, after);
    EXPECT_EQ(std::count(old_ids.begin(), old_ids.end(), fresh), 0);
  }
  EXPECT_EQ(copy, original);
  EXPECT_EQ(copy.meta.properties(), original.meta.properties());
  EXPECT_EQ(copy.as<BinaryOperation>()->lhs->meta.comments(), std::vector<std::string>{"left"});
  EXPECT_EQ(copy.height, 3u);
  EXPECT_EQ(copy.size, 4u);
  // The copy owns its notes: writing to one side leaves the other alone.
  copy.as<BinaryOperation>()->lhs->meta.add_comment("copy only");
  original.meta.set_property("k", "changed");
  EXPECT_EQ(original.as<BinaryOperation>()->lhs->meta.comments(), std::vector<std::string>{"left"});
  EXPECT_EQ(copy.meta.properties().at("k"), "v");
  Expression assigned = id("z");
  assigned = original;
  EXPECT_EQ(assigned.meta.properties().at("k"), "changed");
  EXPECT_NE(assigned.meta.node_id, original.meta.node_id);

  // Statements and their bodies get fresh ids too; moving keeps them.
  AstNode node = flow(CF::If, id("c"), stmts(assign(id("x"), num(1))));
  AstNode node_copy = node;
  EXPECT_NE(node_copy.meta.node_id, node.meta.node_id);
  const auto& body = node_copy.as<ControlFlow>()->body;
  EXPECT_NE(body.meta.node_id, node.as<ControlFlow>()->body.meta.node_id);
  EXPECT_NE(body.statements[0].meta.node_id, node.as<ControlFlow>()->body.statements[0].meta.node_id);
  uint64_t kept = node.meta.node_id;
  AstNode moved = std::move(node);
  EXPECT_EQ(moved.meta.node_id, kept);
}

TEST(AstEquality, Rules) {
  struct Case {
    const char* name;
    Expression a;
    Expression b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"same name, no version", id("x"), id("x"), true},
      {"different names", id("x"), id("y"), false},
      {"different versions", idv("x", 1), idv("x", 2), false},
      {"version against none", idv("x", 1), id("x"), false},
      {"member ignores its version", member(id("a"), id("b"), 1), member(id("a"), id("b"), 2), true},
      {"member compares its parts", member(id("a"), idv("b", 1)), member(id("a"), idv("b", 2)), false},
      {"array access ignores its version", index(id("l"), num(0), 5), index(id("l"), num(0)), true},
      {"array access compares its index", index(id("l"), num(0)), index(id("l"), num(1)), false},
      {"comments are ignored", with_comment(id("x"), "note"), id("x"), true},
      {"number and float", num(1), flt("1"), false},
      {"float by text", flt("1.0"), flt("1.00"), false},
      {"float same text", flt("1.50"), flt("1.50"), true},
      {"string and identifier", str("x"), id("x"), false},
      {"strings", str("x"), str("x"), true},
      {"booleans", boolean(true), boolean(false), false},
      {"nulls", null(), null(), true},
      {"operator matters", bin(id("a"), BO::Add, num(1)), bin(id("a"), BO::Subtract, num(1)), false},
      {"operand order matters", bin(id("a"), BO::Add, id("b")), bin(id("b"), BO::Add, id("a")), false},
      {"deep equal", bin(id("a"), BO::Add, un(UO::Negate, call(id("f"), list(num(1))))),
       bin(id("a"), BO::Add, un(UO::Negate, call(id("f"), list(num(1))))), true},
      {"call arguments differ", call(id("f"), list(num(1))), call(id("f"), list(num(1), num(2))), false},
      {"phi index", make_phi(1), make_phi(2), false},
      {"phi regions", make_phi(1, {RegionId{3}}), make_phi(1, {RegionId{4}}), false},
      {"phi array vs literal", make_array(PhiArray{make_phi(0), {}}).value(), make_array(ArrayLiteral{}).value(),
       false},
      {"ranges", make_range(num(1), num(2)).value(), make_range(num(1), num(2)).value(), true},
      {"new object", make_new_object(id("T"), num(1)).value(), make_new_object(id("T"), num(2)).value(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    EXPECT_EQ(c.b == c.a, c.equal) << c.name;
  }
}

TEST(AstBuilders, CallPutsTheCalleeFirst) {
  Expression e = call(id("f"), list(id("a"), num(2)));
  const auto* args = std::get_if<ArrayLiteral>(&e.as<FunctionCall>()->arguments);
  ASSERT_NE(args, nullptr);
  ASSERT_EQ(args->elements.size(), 3u);
  EXPECT_EQ(args->elements[0], id("f"));
  EXPECT_EQ(args->elements[1], id("a"));
  EXPECT_EQ(args->elements[2], num(2));
  EXPECT_TRUE(e.meta.comments().empty());
  EXPECT_TRUE(e.meta.properties().empty());
}

TEST(AstBuilders, UnaryRefusesAStringOperand) {
  auto refused = make_unary(str("text"), UO::LogicalNot);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, AstNodeError::Kind::InvalidOperand);
  EXPECT_TRUE(make_unary(num(1), UO::Negate).has_value());
  EXPECT_TRUE(make_unary(flt("1.5"), UO::Negate).has_value());
  EXPECT_TRUE(make_unary(call(id("s")), UO::LogicalNot).has_value());
}

TEST(AstBuilders, HeightsAndSizes) {
  struct Case {
    const char* name;
    uint32_t height;
    uint64_t expected_height;
  };
  Expression deep = bin(id("a"), BO::Add, bin(id("b"), BO::Add, id("c")));  // height 3, size 5
  EXPECT_EQ(deep.size, 5u);
  Expression phi_args = make_call_from_array(PhiArray{make_phi(0), {}}).value();
  EXPECT_EQ(phi_args.size, 2u);
  // Long texts weigh more, so copy budgets also bound the bytes copied.
  EXPECT_EQ(make_identifier(std::string(640, 'n')).size, 11u);
  EXPECT_EQ(make_literal(LitString{std::string(127, 's')}).size, 2u);
  EXPECT_EQ(bin(id(std::string(64, 'a')), BO::Add, id("b")).size, 4u);
  const std::vector<Case> cases = {
      {"leaf", id("x").height, 1},
      {"binary", deep.height, 3},
      {"unary over binary", un(UO::Negate, deep).height, 4},
      {"call counts its callee", call(deep).height, 4},
      {"call counts arguments", call(id("f"), list(id("a"), deep)).height, 4},
      {"empty array", make_array(ArrayLiteral{}).value().height, 1},
      {"phi array counts its phi", phi_args.height, 2},
      {"goto", make_goto(RegionId{1}).height, 1},
      {"assignment", assign(id("x"), deep).height, 4},
      {"bare expression adds nothing", make_expression_node(deep).height, 3},
      {"empty block", make_block_node({}).value().height, 1},
      {"block over statements", make_block_node(stmts(make_goto(RegionId{}), assign(id("x"), deep))).value().height,
       5},
      {"control flow counts its condition", flow(CF::While, deep, {}).height, 4},
      {"control flow counts its body", flow(CF::Else, std::nullopt, stmts(assign(id("x"), deep))).height, 5},
      {"function counts its params",
       make_function_decl(ArrayLiteral{list(deep)}, {}, "f").value().height, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(c.height, c.expected_height) << c.name;
}

// ---- The nesting limit ------------------------------------------------------

// Each case wraps an expression of height h into a node of height h + 1.
struct Wrapper {
  const char* name;
  std::function<AstResult<Expression>(Expression)> wrap;
};

std::vector<Wrapper> expression_wrappers() {
  return {
      {"binary", [](Expression e) { return make_binary(id("a"), std::move(e), BO::Add); }},
      {"unary", [](Expression e) { return make_unary(std::move(e), UO::Negate); }},
      {"call", [](Expression e) { return make_call(id("f"), list(std::move(e))); }},
      {"array", [](Expression e) { return make_array(ArrayLiteral{list(std::move(e))}); }},
      {"phi array",
       [](Expression e) { return make_array(PhiArray{make_phi(0), list(std::move(e))}); }},
      {"new object", [](Expression e) { return make_new_object(id("T"), std::move(e)); }},
      {"new array", [](Expression e) { return make_new_array(std::move(e)); }},
      {"member", [](Expression e) { return make_member_access(std::move(e), id("m")); }},
      {"array access", [](Expression e) { return make_array_access(id("l"), std::move(e)); }},
      {"range", [](Expression e) { return make_range(std::move(e), num(1)); }},
  };
}

TEST(AstNesting, EveryBuilderStopsAtTheLimit) {
  for (const auto& w : expression_wrappers()) {
    Expression e = num(1);
    for (uint32_t h = 1; h < kNestingLimit; ++h) e = w.wrap(std::move(e)).value();
    ASSERT_EQ(e.height, kNestingLimit) << w.name;
    auto over = w.wrap(std::move(e));
    ASSERT_FALSE(over.has_value()) << w.name;
    EXPECT_EQ(over.error().to_string(), "Nesting limit of 2048 levels exceeded") << w.name;
  }

  Expression tall = num(1);
  for (uint32_t h = 1; h < kNestingLimit; ++h) tall = make_unary(std::move(tall), UO::BitwiseNot).value();
  EXPECT_FALSE(make_assignment(id("x"), tall).has_value());
  EXPECT_FALSE(make_return(tall).has_value());
  EXPECT_FALSE(make_control_flow(CF::If, tall, {}).has_value());
  EXPECT_FALSE(make_function_decl(ArrayLiteral{list(tall)}, {}, "f").has_value());
  AstNode bare = make_expression_node(tall);
  EXPECT_EQ(bare.height, kNestingLimit);
  EXPECT_FALSE(make_block_node(stmts(std::move(bare))).has_value());
}

// A sum nested to the limit: "a + (a + (... + a))".
Expression deep_sum() {
  Expression e = id("a");
  for (uint32_t h = 1; h < kNestingLimit; ++h) e = make_binary(id("a"), std::move(e), BO::Add).value();
  return e;
}

TEST(AstNesting, ExpressionAtTheLimitPrintsClonesComparesAndDies) {
  Expression sum = deep_sum();
  ASSERT_EQ(sum.height, kNestingLimit);
  EXPECT_EQ(sum.size, 2u * kNestingLimit - 1);

  // Every operation but the outermost is bracketed.
  std::string want;
  for (uint32_t h = 1; h < kNestingLimit; ++h) want += h == 1 ? "a + " : "(a + ";
  want += "a";
  want.append(kNestingLimit - 2, ')');

  AstNode statement = make_expression_node(std::move(sum));
  EmitResult printed = Emitter(EmitterConfig{}).emit(statement);
  EXPECT_EQ(printed.text, want);

  AstNode copy = statement;
  EXPECT_EQ(*copy.as<Expression>(), *statement.as<Expression>());
  EXPECT_EQ(copy.height, kNestingLimit);

  // Changing the innermost leaf of the copy makes the trees differ.
  Expression* leaf = copy.as<Expression>();
  while (auto* b = leaf->as<BinaryOperation>()) leaf = b->rhs.get();
  *leaf = id("b");
  EXPECT_FALSE(*copy.as<Expression>() == *statement.as<Expression>());
}

TEST(AstNesting, NestedControlFlowAtTheLimit) {
  // An assignment (height 2) in loops inside loops inside a function: exactly
  // the limit.
  const uint32_t loops = kNestingLimit - 3;
  AstNode inner = assign(id("x"), num(1));
  for (uint32_t i = 0; i < loops; ++i) {
    inner = make_control_flow(CF::While, id("c"), stmts(std::move(inner))).value();
  }
  ASSERT_EQ(inner.height, kNestingLimit - 1);
  auto function = make_function_decl(ArrayLiteral{}, stmts(inner), "deep");
  ASSERT_TRUE(function.has_value());
  EXPECT_EQ(function->height, kNestingLimit);
  EXPECT_FALSE(make_block_node(stmts(*function)).has_value());
  auto one_more = make_control_flow(CF::If, std::nullopt, stmts(std::move(*function)));
  ASSERT_FALSE(one_more.has_value());
  EXPECT_EQ(one_more.error().kind, AstNodeError::Kind::NestingTooDeep);

  AstNode tree = make_function_decl(ArrayLiteral{}, stmts(std::move(inner)), "deep").value();
  EmitterConfig kandr;
  kandr.kandr = true;
  kandr.format_hex = false;
  std::string text = Emitter(kandr).emit(tree).text;
  // Header, one line per loop opening, the assignment, one closing brace
  // per loop and the function's closing brace.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(2 * loops + 2));
  EXPECT_TRUE(text.starts_with("function deep() {\n    while (c)  {\n        while (c)  {\n"));
  std::string innermost = std::string(4 * (loops + 1), ' ') + "x = 1;\n";
  EXPECT_NE(text.find(innermost), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n        }\n    }\n}"));

  AstNode copy = tree;
  EXPECT_EQ(Emitter(kandr).emit(copy).text, text);
}

}  // namespace
}  // namespace zorvan
