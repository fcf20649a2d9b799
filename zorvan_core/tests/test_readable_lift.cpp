// Readable mode, end to end: GS2 source compiled by varnline's compiler,
// lifted back, printed, and verified by compiling the text again. Each case
// shows the source and the text expected back side by side.
#include <gtest/gtest.h>

#include <string>

#include "test_readable_support.h"
#include "test_program_bytes.h"

namespace zorvan::readable {
namespace {

using namespace test_support;

// Sources written the way the readable printer writes them come back
// unchanged, and verify.
const RoundTrip kRoundTrips[] = {
    {"if_else_if_chain",
     "function f(a)\n{\n    if (a == 1)\n    {\n        this.x = 1;\n    }\n    else if (a == 2 || a == 3)\n    {\n"
     "        this.x = 2;\n    }\n    else\n    {\n        this.x = 3;\n    }\n    this.y = a;\n}\n",
     nullptr},
    {"while_break_continue",
     "function f()\n{\n    while (this.n > 0 || !this.stop)\n    {\n        this.n--;\n        if (this.n == 5)\n"
     "        {\n            continue;\n        }\n        if (this.n == 2)\n        {\n            break;\n        }\n"
     "        echo(this.n);\n    }\n}\n",
     nullptr},
    {"for_with_continue",
     "function f(n)\n{\n    for (temp.i = 0; temp.i < n; temp.i++)\n    {\n        if (temp.i == 3)\n        {\n"
     "            continue;\n        }\n        temp.total += temp.i * 2;\n    }\n}\n",
     nullptr},
    {"foreach_with_new_block",
     "function f()\n{\n    for (temp.v : this.items)\n    {\n        with (temp.v)\n        {\n            hp = 0;\n"
     "        }\n    }\n    new GuiControl(\"Box\")\n    {\n        width = 40;\n    }\n}\n",
     nullptr},
    {"switch_labels_default_fallthrough",
     "function f()\n{\n    switch (this.mode)\n    {\n        case 1:\n        case 2:\n            this.x = \"low\";\n"
     "            break;\n        case \"three\":\n            this.x = 3;\n        default:\n            this.x = 0;\n"
     "    }\n}\n",
     nullptr},
    {"values_without_temporaries",
     "function f()\n{\n    this.a = this.b = temp.j++;\n    this.arr[2] += 5;\n    temp.s @= \"x\";\n"
     "    this.flag = (temp.a || temp.b) && temp.c;\n    this.t = temp.a ? \"yes\" : \"no\";\n"
     "    this.m = max(1, temp.q) + findplayer(\"bob\").hp;\n    this.o = new TStaticVar();\n"
     "    return (temp.x - 1) * 3;\n}\n",
     nullptr},
    {"assignment_as_condition_and_unbraced_call",
     "function f()\n{\n    if (temp.k = this.get())\n        echo(temp.k);\n    while (temp.p = this.queue.size())\n"
     "    {\n        this.queue.delete(0);\n    }\n}\n",
     nullptr},
    {"top_level_code_and_public_function",
     "this.x = 1;\npublic function g(a, b)\n{\n    return a @ (b + 1);\n}\n",
     // A blank line between functions.
     "this.x = 1;\n\npublic function g(a, b)\n{\n    return a @ (b + 1);\n}\n"},
    {"lambdas_and_switch_cases_that_return",
     "function f(name)\n{\n    this.onhit = function(dmg)\n    {\n        this.hp -= dmg;\n    };\n    switch (name)\n"
     "    {\n        case \"a\":\n            return 2;\n        default:\n            return 1;\n    }\n}\n",
     nullptr},
    {"precedence_brackets_only_where_needed",
     "function f()\n{\n    this.a = (temp.x + 1) * temp.y - temp.z / 2;\n    this.b = !(temp.x == 1) || temp.y < 3 == temp.z;\n"
     "    this.c = (temp.x < 3) == temp.z;\n}\n",
     nullptr},
};

TEST(ReadableRoundTrip, SourceComesBackAsWrittenAndVerifies) {
  expect_round_trips(kRoundTrips);
}

TEST(ReadableRoundTrip, WhileWithAndNamesTheCompilersJumpToZero) {
  const ReadableText text = readable(compiled("function f()\n{\n    while (this.a && this.b)\n    {\n        this.a--;\n    }\n}\n"));
  EXPECT_NE(text.text.find("// varnline: the compiler sends this condition's early false exits to address 0"),
            std::string::npos)
      << text.text;
  EXPECT_NE(text.text.find("    while (this.a && this.b)\n"), std::string::npos) << text.text;
  EXPECT_EQ(text.verified, text.functions);
}

TEST(ReadableOptions, BracesDecimalAndVerificationFollowTheOptions) {
  const std::string bytes = compiled("function f()\n{\n    if (this.a)\n    {\n        this.b = 255;\n    }\n}\n");
  ReadableOptions options;
  options.kandr = true;
  options.format_hex = true;
  options.verify = false;
  const ReadableText text = readable(bytes, options);
  EXPECT_EQ(text.text, "function f() {\n    if (this.a) {\n        this.b = 0xff;\n    }\n}\n");
  EXPECT_EQ(text.verified, 0u);

  auto one = decompile_readable(bytes, std::string_view("f"), ReadableOptions{});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->functions, 1u);
  auto missing = decompile_readable(bytes, std::string_view("g"), ReadableOptions{});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, DecompileError::Kind::Lookup);
  auto broken = decompile_readable("not bytecode", std::nullopt, ReadableOptions{});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, DecompileError::Kind::Value);
}

// ---- Hand-made bytecode: no compiler layout --------------------------------

using testing::Code;
using testing::Listing;

// The entry code jumps over two functions. `bad` jumps backwards into the
// middle of its own expression, which no layout explains; `good` returns 7.
std::string file_with_a_bad_function(const std::string& float_text = "") {
  Listing l;
  l.strings = {"x"};
  Code& c = l.code;
  c.op(Opcode::Jmp).imm_short(13);
  // bad at 1
  c.op(Opcode::PushArray).op(Opcode::EndParams).op(Opcode::FunctionStart);
  c.op(Opcode::PushVariable).str(0).op(Opcode::PushNumber, 1).op(Opcode::Jmp).imm_short(5);
  c.op(Opcode::PushNumber, 0).op(Opcode::Ret);
  // good at 9
  c.op(Opcode::PushArray).op(Opcode::EndParams).op(Opcode::FunctionStart);
  if (float_text.empty()) {
    c.op(Opcode::PushNumber, 7);
  } else {
    c.op(Opcode::PushNumber).flt(float_text);
  }
  c.op(Opcode::Ret);  // at 13 with the PushNumber at 12: one past, the end
  l.functions = {{"bad", 1}, {"good", 9}};
  return l.bytes();
}

TEST(ReadableFallback, AFunctionNoRuleExplainsIsPrintedInCompleteModeAndTheRestStays) {
  const ReadableText text = readable(file_with_a_bad_function());
  EXPECT_EQ(text.functions, 3u);
  EXPECT_EQ(text.lifted, 2u);
  EXPECT_NE(text.text.find("// varnline: function bad is printed in complete mode: "),
            std::string::npos)
      << text.text;
  EXPECT_NE(text.text.find("function good()\n{\n    return 7;\n}\n"), std::string::npos) << text.text;
}

TEST(ReadableVerification, AFunctionThatCompilesDifferentlyGetsOneCommentLine) {
  // "--0.25" is what the compiler's negative-float quirk stores; no source
  // spells it, so the text cannot compile back.
  const ReadableText text = readable(file_with_a_bad_function("--0.25"));
  EXPECT_NE(text.text.find("// varnline: not verified: it does not compile: line 3"), std::string::npos) << text.text;
  EXPECT_EQ(text.verified, 1u);  // the empty top-level code only
}

TEST(ReadableLimits, DeepNestingEndsCleanly) {
  // 5,000 nested `if (x) { ... }`: past the nesting limit, so the function
  // falls back (and complete mode names the limit) without running away.
  Listing l;
  l.strings = {"x"};
  const int depth = 5000;
  Code& c = l.code;
  for (int k = 0; k < depth; ++k) c.op(Opcode::PushVariable).str(0).op(Opcode::Jne).imm_short(static_cast<uint16_t>(2 * depth));
  c.op(Opcode::PushNumber, 0).op(Opcode::Ret);
  const std::string bytes = l.bytes();
  auto text = decompile_readable(bytes, std::nullopt, ReadableOptions{.verify = false});
  if (text.has_value()) {
    EXPECT_NE(text->text.find("printed in complete mode"), std::string::npos);
  } else {
    EXPECT_EQ(text.error().kind, DecompileError::Kind::Runtime);
  }
}

}  // namespace
}  // namespace zorvan::readable
