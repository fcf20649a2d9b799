// Texts the GS2 printer produces for expressions, statements, blocks,
// control flow and functions, in both brace layouts and number formats, and
// where it puts the comments carried by nodes.
#include <gtest/gtest.h>

#include <climits>

#include "emitter.h"
#include "test_ast_helpers.h"

namespace zorvan {
namespace {

using namespace testing_ast;
using BO = BinaryOperator;
using UO = UnaryOperator;
using CF = ControlFlowType;

// Gives each test a fresh config that starts at column 0 and indents by 4, so expected texts can
// be written without a leading margin. The three flags are positional booleans: config(false,
// true) means decimal numbers with K&R braces, and config(true) means hex numbers with braces on
// their own line. Swapped arguments still compile and check another layout.
EmitterConfig config(bool hex = false, bool kandr = false, bool ssa = false) {
  EmitterConfig c;
  c.indent = 0;
  c.indent_step = 4;
  c.format_hex = hex;
  c.kandr = kandr;
  // With this on, the outermost operation prints bare, as "a + b"; with it off, the same tree
  // prints as "(a + b)".
  c.top_level = true;
  c.show_ssa_versions = ssa;
  return c;
}

// Both overloads build a new Emitter for the call, so no walk state passes from one check to the
// next. They keep just the text and drop the gathered comments and the stopped flag, so tests
// about those call Emitter directly.
std::string text_of(const Expression& e, EmitterConfig c = config()) { return Emitter(c).emit_expression(e).text; }
std::string text_of(const AstNode& n, EmitterConfig c = config()) { return Emitter(c).emit(n).text; }

// Takes the elements first because they print before the phi: element a with index 12 and region 1
// gives "{a, ...phi<idx=12, regions=(RegionId(1))>}".
Expression phi_array_expr(std::vector<Expression> elements, uint64_t index, std::vector<RegionId> regions) {
  return make_array(PhiArray{make_phi(index, std::move(regions)), std::move(elements)}).value();
}

// One tree with its text in both number formats. Rows without an integer literal repeat the same
// string, which pins that the hex switch leaves them alone.
struct ExprCase {
  const char* name;
  Expression expr;
  std::string decimal;
  std::string hex;
};

// Hex shows an integer as its 32-bit two's complement pattern, so the literal -1 becomes
// 0xffffffff and INT32_MIN becomes 0x80000000. Negating the literal 2 differs: the sign comes from
// the operator, giving -0x2. Floats keep their source text, and phi indexes and region ids stay
// decimal in both formats.
TEST(EmitterExpressions, EveryKindInDecimalAndHex) {
  // The call rows pin how brackets depend on position. A call hands its own top-level state to its
  // arguments: alone it prints "foo(a + b)", but as an operand it prints "x + foo((a + b))". The
  // first element of a call's array is the callee, so an empty array has none and prints "fn()",
  // while a phi array is wrapped whole in "phi_fn_call({...})".
  const std::vector<ExprCase> cases = {
      {"string", str("abc"), "\"abc\"", "\"abc\""},
      {"number", num(255), "255", "0xff"},
      {"zero", num(0), "0", "0x0"},
      {"one", num(1), "1", "0x1"},
      {"minus one", num(-1), "-1", "0xffffffff"},
      {"int min", num(INT32_MIN), "-2147483648", "0x80000000"},
      {"int max", num(INT32_MAX), "2147483647", "0x7fffffff"},
      {"float keeps its text", flt("255.50"), "255.50", "255.50"},
      {"true", boolean(true), "true", "true"},
      {"false", boolean(false), "false", "false"},
      {"null", null(), "null", "null"},
      {"binary at top level", bin(id("a"), BO::Add, num(10)), "a + 10", "a + 0xa"},
      {"nested binaries", bin(id("a"), BO::Add, bin(id("b"), BO::Subtract, bin(id("c"), BO::Multiply, id("d")))),
       "a + (b - (c * d))", "a + (b - (c * d))"},
      {"xor is a word", bin(id("a"), BO::BitwiseXor, id("b")), "a xor b", "a xor b"},
      {"unary at top level", un(UO::LogicalNot, id("b")), "!b", "!b"},
      {"unary inside an operand", bin(id("a"), BO::LogicalAnd, un(UO::LogicalNot, id("b"))), "a && (!b)",
       "a && (!b)"},
      {"negate a number", un(UO::Negate, num(2)), "-2", "-0x2"},
      {"call", call(id("foo"), list(id("a"), num(2))), "foo(a, 2)", "foo(a, 0x2)"},
      {"call with callee only", call(id("foo")), "foo()", "foo()"},
      {"empty call", make_call_from_array(ArrayLiteral{}).value(), "fn()", "fn()"},
      {"call inherits top level", call(id("foo"), list(bin(id("a"), BO::Add, id("b")))), "foo(a + b)",
       "foo(a + b)"},
      {"call inside a sum", bin(id("x"), BO::Add, call(id("foo"), list(bin(id("a"), BO::Add, id("b"))))),
       "x + foo((a + b))", "x + foo((a + b))"},
      {"method call", call(member(id("this"), id("go")), list(str("x"))), "this.go(\"x\")", "this.go(\"x\")"},
      {"call with phi arguments",
       make_call_from_array(PhiArray{make_phi(1, {RegionId{2}}), list(id("foo"), id("a"))}).value(),
       "phi_fn_call({foo, a, ...phi<idx=1, regions=(RegionId(2))>})",
       "phi_fn_call({foo, a, ...phi<idx=1, regions=(RegionId(2))>})"},
      {"array literal", make_array(ArrayLiteral{list(num(1), num(16))}).value(), "{1, 16}", "{0x1, 0x10}"},
      {"empty array literal", make_array(ArrayLiteral{}).value(), "{}", "{}"},
      {"phi array", phi_array_expr(list(id("a")), 12, {RegionId{1}, RegionId{30}}),
       "{a, ...phi<idx=12, regions=(RegionId(1), RegionId(30))>}",
       "{a, ...phi<idx=12, regions=(RegionId(1), RegionId(30))>}"},
      {"phi array without elements", phi_array_expr({}, 0, {}), "{, ...phi<idx=0, regions=()>}",
       "{, ...phi<idx=0, regions=()>}"},
      {"new object", make_new_object(id("TStaticVar"), str("v")).value(), "new TStaticVar(\"v\")",
       "new TStaticVar(\"v\")"},
      {"new array", make_new_array(num(3)).value(), "new [3]", "new [0x3]"},
      {"member access", member(id("player"), id("x"), 4), "player.x", "player.x"},
      {"array access", index(id("list"), bin(id("i"), BO::Add, num(1)), 2), "list[i + 1]", "list[i + 0x1]"},
      {"phi", make_phi(17, {RegionId{255}}), "phi<idx=17, regions=(RegionId(255))>",
       "phi<idx=17, regions=(RegionId(255))>"},
      {"range", make_range(num(1), id("n")).value(), "<1, n>", "<0x1, n>"},
      {"in a range", bin(id("x"), BO::In, make_range(num(0), num(9)).value()), "x in <0, 9>", "x in <0x0, 0x9>"},
      {"versioned identifier hides its version", idv("tmp", 255), "tmp", "tmp"},
  };
  // Each row is printed in both formats from the same tree; the row's name is added to the failure
  // message, since the line number is the same for all rows.
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(c.expr, config(false)), c.decimal) << c.name;
    EXPECT_EQ(text_of(c.expr, config(true)), c.hex) << c.name;
  }
}

TEST(EmitterExpressions, OperandOutsideStatementIsBracketed) {
  EmitterConfig inner = config();
  // Puts the printer in the state it has inside an operand, without building an enclosing
  // operation.
  inner.top_level = false;
  EXPECT_EQ(text_of(bin(id("a"), BO::Add, id("b")), inner), "(a + b)");
  EXPECT_EQ(text_of(un(UO::BitwiseNot, id("a")), inner), "(~a)");
  // A call needs no outer brackets, because its argument list already closes it off.
  EXPECT_EQ(text_of(call(id("f"), list(id("a"))), inner), "f(a)");
}

TEST(EmitterExpressions, SsaVersionsOnlyWhenAsked) {
  // The last argument of member, 7, is the version of the access itself. It appears in neither
  // expected text, while the versions 3, 2 and 255 of the identifiers do when asked for.
  Expression e = bin(idv("x", 3), BO::Join, member(idv("obj", 2), idv("f", 255), 7));
  EXPECT_EQ(text_of(e, config(true, false, false)), "x @ obj.f");
  // Versions print in decimal whatever the number format.
  EXPECT_EQ(text_of(e, config(true, false, true)), "x#3 @ obj#2.f#255");
  // An identifier made without a version gets no "#" suffix, even with versions switched on.
  EXPECT_EQ(text_of(id("plain"), config(false, false, true)), "plain");
}

// Tab, newline and carriage return have short escapes; the other control bytes, 0x7f and the bytes
// of non-ASCII characters become \x with two lower-case hex digits. A two-byte character therefore
// gives two escapes, not one code point. The single quote is escaped too, although literals are
// written in double quotes.
TEST(EmitterExpressions, StringEscapingWorksByteByByte) {
  // The row with a zero byte passes its length, 3, to std::string; built from the bare literal it
  // would end at the first byte and be empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text ~!", "\"plain text ~!\""},
      {"\xc3\xa9", "\"\\xc3\\xa9\""},           // e with acute accent, two UTF-8 bytes
      {"\xe2\x82\xac", "\"\\xe2\\x82\\xac\""},  // euro sign, three bytes
      {"'", "\"\\'\""},
      {"\"", "\"\\\"\""},
      {"\\", "\"\\\\\""},
      {"a\tb\nc\rd", "\"a\\tb\\nc\\rd\""},
      {std::string("\x00\x01\x1f", 3), "\"\\x00\\x01\\x1f\""},
      {"\x7f", "\"\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"", "\"\""},
  };
  // The escaped form serves as the failure label, because the raw string may hold bytes that do
  // not display.
  for (const auto& [raw, printed] : cases) EXPECT_EQ(text_of(str(raw)), printed) << printed;
}

TEST(EmitterExpressions, PrintsTheSameTextTwice) {
  // The emitter restores its walk state, so one emitter serves many calls.
  Emitter emitter(config());
  // The expression and the block alternate on purpose: the block raises the indentation and the
  // nested operand turns the top-level state off, so each print would show state left behind by
  // the one before.
  Expression e = bin(id("a"), BO::Add, bin(id("b"), BO::Multiply, id("c")));
  AstNode block = make_block_node(stmts(assign(id("x"), num(1)))).value();
  EXPECT_EQ(emitter.emit_expression(e).text, "a + (b * c)");
  EXPECT_EQ(emitter.emit(block).text, "\n{\n    x = 1;\n}");
  // If the top-level state were not restored, this would read "(a + (b * c))"; if the indentation
  // leaked, the second block's lines would start further right.
  EXPECT_EQ(emitter.emit_expression(e).text, "a + (b * c)");
  EXPECT_EQ(emitter.emit(block).text, "\n{\n    x = 1;\n}");
}

// Same shape as ExprCase, but for statements, whose text also includes the closing semicolon where
// there is one.
struct StmtCase {
  const char* name;
  AstNode node;
  std::string decimal;
  std::string hex;
};

// An assignment is shortened when its right side is a sum or difference whose left operand equals
// the target and whose right operand is an integer literal. A literal of exactly 1 gives ++ or --,
// other values give += or -=. So x = x - 5 prints "x -= 5;", and x = x + -1 prints "x += -1;", not
// "x--;".
TEST(EmitterStatements, TextsAndCompoundAssignments) {
  // "Equals the target" follows expression equality. The version of a member access is ignored, so
  // a.b with versions 1 and 2 still becomes "a.b++;". Identifier versions count, so x version 1
  // set from x version 2 plus 1 stays "x = x + 1;" although both names print alike. With the
  // number first, or with a sum nested on the left, the long form also stays.
  const std::vector<StmtCase> cases = {
      {"precedence by brackets", assign(id("y"), bin(id("a"), BO::Add, bin(id("b"), BO::Multiply, id("c")))),
       "y = a + (b * c);", "y = a + (b * c);"},
      {"call on the right", assign(id("z"), call(id("foo"), list(bin(id("a"), BO::Add, id("b"))))),
       "z = foo(a + b);", "z = foo(a + b);"},
      {"negation inside", assign(id("z"), bin(id("a"), BO::LogicalAnd, un(UO::LogicalNot, id("b")))),
       "z = a && (!b);", "z = a && (!b);"},
      {"binary on the left stays bare", assign(bin(id("a"), BO::Add, id("b")), num(1)), "a + b = 1;",
       "a + b = 0x1;"},
      {"return", ret(bin(id("a"), BO::Modulo, num(2))), "return a % 2;", "return a % 0x2;"},
      {"goto", make_goto(RegionId{255}), "goto RegionId(255);", "goto RegionId(255);"},
      {"bare expression has no semicolon", make_expression_node(call(id("echo"), list(str("hi")))),
       "echo(\"hi\")", "echo(\"hi\")"},
      {"x + 1", assign(id("x"), bin(id("x"), BO::Add, num(1))), "x++;", "x++;"},
      {"x - 1", assign(id("x"), bin(id("x"), BO::Subtract, num(1))), "x--;", "x--;"},
      {"x - 5", assign(id("x"), bin(id("x"), BO::Subtract, num(5))), "x -= 5;", "x -= 0x5;"},
      {"x + 20", assign(id("x"), bin(id("x"), BO::Add, num(20))), "x += 20;", "x += 0x14;"},
      {"x + -1", assign(id("x"), bin(id("x"), BO::Add, num(-1))), "x += -1;", "x += 0xffffffff;"},
      {"x - 0", assign(id("x"), bin(id("x"), BO::Subtract, num(0))), "x -= 0;", "x -= 0x0;"},
      {"member", assign(member(id("a"), id("b"), 1), bin(member(id("a"), id("b"), 2), BO::Add, num(1))), "a.b++;",
       "a.b++;"},
      {"array element", assign(index(id("l"), id("i")), bin(index(id("l"), id("i")), BO::Subtract, num(3))),
       "l[i] -= 3;", "l[i] -= 0x3;"},
      {"float stays plain", assign(id("x"), bin(id("x"), BO::Add, flt("1.5"))), "x = x + 1.5;", "x = x + 1.5;"},
      {"other variable stays plain", assign(id("x"), bin(id("y"), BO::Add, num(1))), "x = y + 1;",
       "x = y + 0x1;"},
      {"variable step stays plain", assign(id("x"), bin(id("x"), BO::Add, id("y"))), "x = x + y;",
       "x = x + y;"},
      {"string step stays plain", assign(id("x"), bin(id("x"), BO::Add, str("1"))), "x = x + \"1\";",
       "x = x + \"1\";"},
      {"other operator stays plain", assign(id("x"), bin(id("x"), BO::Multiply, num(2))), "x = x * 2;",
       "x = x * 0x2;"},
      {"number first stays plain", assign(id("x"), bin(num(1), BO::Add, id("x"))), "x = 1 + x;", "x = 0x1 + x;"},
      {"different versions stay plain", assign(idv("x", 1), bin(idv("x", 2), BO::Add, num(1))), "x = x + 1;",
       "x = x + 0x1;"},
      {"same versions compound", assign(idv("x", 4), bin(idv("x", 4), BO::Add, num(2))), "x += 2;", "x += 0x2;"},
      {"nested sum stays plain", assign(id("x"), bin(bin(id("x"), BO::Add, num(1)), BO::Add, num(1))),
       "x = (x + 1) + 1;", "x = (x + 0x1) + 0x1;"},
  };
  // Hex reaches the step of a compound assignment as well: adding 20 prints "x += 0x14;". The ++
  // and -- forms show no number and are the same in both formats.
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(c.node, config(false)), c.decimal) << c.name;
    EXPECT_EQ(text_of(c.node, config(true)), c.hex) << c.name;
  }
}

// One tree with its text in both brace layouts; numbers stay decimal in both.
struct LayoutCase {
  const char* name;
  AstNode node;
  std::string allman;
  std::string kandr;
};

// The spaces in these texts are exact. A header with a condition ends in a space, and the K&R
// block opens with " {", so "if (a == 1)" is followed by two spaces there and by one trailing
// space in the other layout. "else" and a while without condition add no such space, but "do"
// does.
TEST(EmitterBlocks, BothBraceLayouts) {
  // A bare block inside another gets its statement indentation first and then its own opening,
  // which leaves a line of four spaces before the brace, or five spaces before it in K&R. A
  // declaration without a name is entry code: its statements print without header, braces or extra
  // indentation, and the text ends with a newline, unlike a named function's.
  const std::vector<LayoutCase> cases = {
      {"block", make_block_node(stmts(assign(id("x"), num(1)))).value(), "\n{\n    x = 1;\n}", " {\n    x = 1;\n}"},
      {"empty block", make_block_node({}).value(), "\n{\n}", " {\n}"},
      {"if", flow(CF::If, bin(id("a"), BO::Equal, num(1)), stmts(assign(id("x"), num(1)))),
       "if (a == 1) \n{\n    x = 1;\n}", "if (a == 1)  {\n    x = 1;\n}"},
      {"else if", flow(CF::ElseIf, id("b"), stmts(ret(num(0)))), "else if (b) \n{\n    return 0;\n}",
       "else if (b)  {\n    return 0;\n}"},
      {"else", flow(CF::Else, std::nullopt, stmts(ret(num(0)))), "else\n{\n    return 0;\n}",
       "else {\n    return 0;\n}"},
      {"with", flow(CF::With, call(id("findplayer"), list(str("p"))), stmts(assign(id("x"), num(1)))),
       "with (findplayer(\"p\")) \n{\n    x = 1;\n}", "with (findplayer(\"p\"))  {\n    x = 1;\n}"},
      {"while", flow(CF::While, bin(id("i"), BO::Less, num(3)), stmts(assign(id("i"), bin(id("i"), BO::Add, num(1))))),
       "while (i < 3) \n{\n    i++;\n}", "while (i < 3)  {\n    i++;\n}"},
      {"while without condition", flow(CF::While, std::nullopt, {}), "while\n{\n}", "while {\n}"},
      {"for each", flow(CF::For, bin(id("p"), BO::Colon, id("players")), stmts(make_expression_node(call(id("f"), list(id("p")))))),
       "for (p : players) \n{\n    f(p)\n}", "for (p : players)  {\n    f(p)\n}"},
      {"do while", flow(CF::DoWhile, bin(id("i"), BO::Less, num(3)), stmts(assign(id("i"), bin(id("i"), BO::Add, num(1))))),
       "do \n{\n    i++;\n} while (i < 3);", "do  {\n    i++;\n} while (i < 3);"},
      {"do while without condition", flow(CF::DoWhile, std::nullopt, {}), "do \n{\n} while ();",
       "do  {\n} while ();"},
      {"nested blocks indent",
       flow(CF::If, id("a"),
            stmts(flow(CF::While, id("b"), stmts(assign(id("x"), num(1)))), flow(CF::Else, std::nullopt, {}),
                  make_block_node(stmts(ret(id("x")))).value())),
       "if (a) \n{\n    while (b) \n    {\n        x = 1;\n    }\n    else\n    {\n    }\n    \n    {\n        return x;\n    }\n}",
       "if (a)  {\n    while (b)  {\n        x = 1;\n    }\n    else {\n    }\n     {\n        return x;\n    }\n}"},
      {"function", make_function_decl(ArrayLiteral{list(id("a"), id("b"))}, stmts(assign(id("x"), num(1))), "f").value(),
       "function f(a, b)\n{\n    x = 1;\n}", "function f(a, b) {\n    x = 1;\n}"},
      {"function without parameters", make_function_decl(ArrayLiteral{}, {}, "onCreated").value(),
       "function onCreated()\n{\n}", "function onCreated() {\n}"},
      {"function with phi parameters",
       make_function_decl(PhiArray{make_phi(0), list(id("a"))}, stmts(ret(id("a"))), "g").value(),
       "function g(phi_params({a, ...phi<idx=0, regions=()>}))\n{\n    return a;\n}",
       "function g(phi_params({a, ...phi<idx=0, regions=()>})) {\n    return a;\n}"},
      {"function with if",
       make_function_decl(ArrayLiteral{list(id("a"))},
                          stmts(flow(CF::If, bin(id("a"), BO::Greater, num(0)), stmts(ret(num(1)))),
                                flow(CF::Else, std::nullopt, stmts(ret(num(2))))),
                          "sign")
           .value(),
       "function sign(a)\n{\n    if (a > 0) \n    {\n        return 1;\n    }\n    else\n    {\n        return 2;\n    }\n}",
       "function sign(a) {\n    if (a > 0)  {\n        return 1;\n    }\n    else {\n        return 2;\n    }\n}"},
      {"entry code",
       make_function_decl(ArrayLiteral{},
                          stmts(assign(id("x"), num(1)), flow(CF::If, id("x"), stmts(ret(id("x"))))), std::nullopt)
           .value(),
       "x = 1;\nif (x) \n{\n    return x;\n}\n", "x = 1;\nif (x)  {\n    return x;\n}\n"},
  };
  // The second argument of config picks the layout; the first stays false so that the number
  // format cannot affect the comparison.
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(c.node, config(false, false)), c.allman) << c.name;
    EXPECT_EQ(text_of(c.node, config(false, true)), c.kandr) << c.name;
  }
}

// The first line gets no indentation, since the caller is already positioned there. Braces of the
// outer block then sit at column 2, the nested else at 2 + 3 = 5 and the return at 5 + 3 = 8.
TEST(EmitterBlocks, StartsFromTheCallersIndentAndStep) {
  EmitterConfig c = config();
  c.indent = 2;
  c.indent_step = 3;
  AstNode node = flow(CF::If, id("a"), stmts(flow(CF::Else, std::nullopt, stmts(ret(num(1))))));
  EXPECT_EQ(text_of(node, c), "if (a) \n  {\n     else\n     {\n        return 1;\n     }\n  }");
}

// ---- Comments ---------------------------------------------------------------

TEST(EmitterComments, GatheredInPrintOrder) {
  // The expected list holds the lines handed up to the caller in EmitResult::comments, in order.
  // Lines already printed inside the text must not be in it.
  struct Case {
    const char* name;
    AstNode node;
    std::vector<std::string> comments;
  };
  // A node's own line comes before those of its parts, and the left side before the right, which
  // gives own, lhs, rhs, a.
  AstNode assignment = with_comment(
      assign(with_comment(id("x"), "lhs"), with_comment(bin(with_comment(id("a"), "a"), BO::Add, id("b")), "rhs")),
      "own");
  // This prints as "x++;", so the sum and the literal 1 vanish from the text; their comments must
  // still be handed up.
  AstNode compound =
      assign(with_comment(id("x"), "lhs"), with_comment(bin(id("x"), BO::Add, with_comment(num(1), "one")), "sum"));
  // Built by hand because the block itself needs a comment, and with_comment takes a statement
  // node or an expression, not a Block. The comment on the inner statement must stay in the
  // block's text, so it is missing from the expected lists below.
  Block body{NodeMeta{}, stmts(with_comment(assign(id("y"), num(1)), "inner statement"))};
  body.meta.add_comment("block");
  AstNode if_node = with_comment(flow(CF::If, with_comment(id("c"), "condition"), {}), "if");
  // flow takes just the statements of a body, so the commented block is put in afterwards. The
  // assignment copies it, which leaves it usable for the do-while and the function.
  std::get<ControlFlow>(if_node.kind).body = body;
  AstNode do_node = with_comment(flow(CF::DoWhile, with_comment(id("c"), "condition"), {}), "do");
  // The same parts as the if, yet the expected order differs: a do-while prints its condition
  // after the body, so "block" comes before "condition".
  std::get<ControlFlow>(do_node.kind).body = body;
  AstNode block_node = with_comment(make_block_node(stmts(with_comment(ret(num(1)), "inner"))).value(), "own");
  AstNode function = with_comment(
      make_function_decl(ArrayLiteral{list(with_comment(id("p"), "param"))}, {}, "f").value(), "function");
  std::get<FunctionDecl>(function.kind).body = body;
  // Entry code prints no parameter list, so the comment on its parameter is not handed up, and the
  // one on its statement is printed in the text.
  AstNode entry = with_comment(make_function_decl(ArrayLiteral{list(with_comment(id("p"), "param"))},
                                                  stmts(with_comment(ret(num(1)), "inner")), std::nullopt)
                                   .value(),
                               "entry");
  // An empty call prints the fixed text "fn()" and hands up nothing, not even the comment on the
  // call itself.
  AstNode empty_call = make_expression_node(with_comment(make_call_from_array(ArrayLiteral{}).value(), "lost"));
  AstNode callee_only = make_expression_node(call(with_comment(id("f"), "callee")));

  const std::vector<Case> cases = {
      {"assignment", assignment, {"own", "lhs", "rhs", "a"}},
      {"compound keeps every line", compound, {"lhs", "sum", "one"}},
      {"if: own, condition, block's own", if_node, {"if", "condition", "block"}},
      {"do-while: body before condition", do_node, {"do", "block", "condition"}},
      {"block keeps its statements' lines", block_node, {"own"}},
      {"function: own, params, block", function, {"function", "param", "block"}},
      {"entry code: only its own", entry, {"entry"}},
      {"empty call hands up nothing", empty_call, {}},
      {"callee only", callee_only, {"callee"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Emitter(config()).emit(c.node).comments, c.comments) << c.name;

  Expression e = with_comment(member(with_comment(id("o"), "object"), with_comment(id("m"), "member")), "access");
  EXPECT_EQ(Emitter(config()).emit_expression(e).comments, (std::vector<std::string>{"access", "object", "member"}));
  // The elements print before the phi, so the callee's comment precedes the phi's, although the
  // phi is the first member given to PhiArray.
  Expression phi_call = make_call_from_array(PhiArray{with_comment(make_phi(0), "phi"),
                                                      list(with_comment(id("f"), "callee"), id("a"))})
                            .value();
  EXPECT_EQ(Emitter(config()).emit_expression(phi_call).comments, (std::vector<std::string>{"callee", "phi"}));
}

TEST(EmitterComments, PrintedAboveTheStatementThatHoldsThem) {
  // Lines of a nested expression rise to their statement; lines inside a
  // nested block stay with that block's statement, at its indentation.
  AstNode inner = assign(id("y"), with_comment(num(2), "deep"));
  AstNode if_node = with_comment(flow(CF::If, with_comment(id("c"), "cond"), stmts(std::move(inner))), "region 3");
  // The comment sits on an argument two levels below the assignment, and no line can be put there,
  // so it has to appear above "x = f(a);".
  AstNode first = assign(id("x"), call(id("f"), list(with_comment(id("a"), "arg"))));
  AstNode function = make_function_decl(ArrayLiteral{}, stmts(std::move(first), std::move(if_node)), "f").value();

  EmitResult allman = Emitter(config()).emit(function);
  EXPECT_EQ(allman.text,
            "function f()\n{\n"
            "    // arg\n"
            "    x = f(a);\n"
            "    // region 3\n"
            "    // cond\n"
            "    if (c) \n    {\n"
            "        // deep\n"
            "        y = 2;\n"
            "    }\n"
            "}");
  // Each comment was printed above a statement in the body. The function carries none of its own,
  // so nothing is left for the caller, and no line is both printed and handed up.
  EXPECT_TRUE(allman.comments.empty());

  // Copies the statements out of the function and prints them as entry code, which checks that
  // comment lines follow the indentation: what stood at column 4 now stands at 0, and the nested
  // one moves from 8 to 4.
  AstNode entry = make_function_decl(ArrayLiteral{}, std::get<FunctionDecl>(function.kind).body.statements,
                                     std::nullopt)
                      .value();
  EXPECT_EQ(text_of(entry, config(false, true)),
            "// arg\n"
            "x = f(a);\n"
            "// region 3\n"
            "// cond\n"
            "if (c)  {\n"
            "    // deep\n"
            "    y = 2;\n"
            "}\n");
}

// ---- Byte limit ---------------------------------------------------------------

TEST(EmitterLimit, StopsWithAnExactPrefixWithinTheLimit) {
  // Nested blocks with comments, calls and strings, so that the limit falls
  // in indentation, comment lines, literals and punctuation in turn.
  AstNode inner = with_comment(assign(id("y"), call(id("f"), list(str("a\tb"), num(2), id("z")))), "deep");
  // Each turn wraps the previous statement in an if with its own comment and adds a return after
  // it, so closing parts follow the nested ones at every level and the limit can also fall there.
  for (int depth = 0; depth < 5; ++depth) {
    inner = with_comment(flow(CF::If, bin(id("c"), BO::Less, num(depth)), stmts(std::move(inner), ret(id("r")))),
                         "level");
  }
  const AstNode function = make_function_decl(ArrayLiteral{list(id("p"))}, stmts(std::move(inner)), "f").value();
  // The innermost assignment sits inside the function body and five ifs, six levels of 4 columns,
  // so its indentation is 24. Changing the loop count or the step needs the same change here.
  const uint64_t deepest_indent = 6 * 4;

  for (bool kandr : {false, true}) {
    const std::string full = text_of(function, config(false, kandr));
    // Goes one past the full size to cover the edges: at full.size() - 1 output must stop, while
    // at full.size() and full.size() + 1 the whole text fits and stopped must stay false.
    for (uint64_t limit = 0; limit <= full.size() + 1; ++limit) {
      SCOPED_TRACE("kandr " + std::to_string(kandr) + ", limit " + std::to_string(limit));
      const EmitResult r = Emitter(config(false, kandr), limit).emit(function);
      EXPECT_EQ(r.stopped, limit < full.size());
      ASSERT_LE(r.text.size(), limit);
      EXPECT_EQ(r.text, full.substr(0, r.text.size()));
      // It stops at the latest before an indentation that would not fit.
      EXPECT_GE(r.text.size() + deepest_indent, std::min<uint64_t>(limit, full.size()));
    }
  }
}

// Each argument prints as 16 characters, a + and a quoted string of ten. With "f(", 49 separators
// of two characters and ")" the full text is 2 + 800 + 98 + 1 = 901.
TEST(EmitterLimit, BoundsExpressionsToo) {
  std::vector<Expression> args;
  for (int i = 0; i < 50; ++i) args.push_back(bin(id("a"), BO::Add, str(std::string(10, 'x'))));
  const Expression e = call(id("f"), std::move(args));
  const std::string full = text_of(e);
  // The casts give the list a single element type; plain 0, 1 and 100 would be int next to the
  // unsigned size and the list would not compile. Of the five limits, just the last one fits the
  // whole text.
  for (uint64_t limit : {uint64_t{0}, uint64_t{1}, uint64_t{100}, full.size() - 1, full.size()}) {
    const EmitResult r = Emitter(config(), limit).emit_expression(e);
    EXPECT_EQ(r.stopped, limit < full.size()) << limit;
    // An expression has no indentation, so the text must fill the limit exactly, a stricter check
    // than the one for nested blocks.
    EXPECT_EQ(r.text, full.substr(0, limit)) << limit;
  }
}

}  // namespace
}  // namespace zorvan
