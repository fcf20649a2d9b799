// Readable text that must compile back to the very instructions it was read
// from: layouts where a plain reading prints a different program (a lost
// conversion, a literal the compiler changed, a jump out of the function).
// Each case is GS2 source compiled by varnline's compiler, lifted back, and
// expected to come back as written and to verify.
#include <gtest/gtest.h>

#include <string>

#include "test_readable_support.h"

namespace zorvan::readable {
namespace {

using namespace test_support;

const RoundTrip kCases[] = {
    // Conversions the compiler adds to a value only when it is not already a
    // number (or a string, for `@`): on a number they were written.
    {"written_conversions",
     "function f()\n{\n    this.gold = float(-5) * float(1.5);\n    this.mixed = int(\"42\") + float(3);\n"
     "    this.s = @\"Row_\" @ temp.i;\n    this.t = float(temp.x) @ \"x\";\n    this.u = @(@temp.name);\n"
     "    this.v = this.list[float(2)];\n    this.w = -float(3);\n    this.y = temp.a in <float(1), 5>;\n"
     "    this.z = (@temp.p) + 1;\n    this.q = (@temp.p) == \"a\";\n}\n"},
    // Builtins convert their arguments and objects as their kind asks.
    {"builtin_conversions",
     "function f(a)\n{\n    this.a = sin(float(1)) + max(float(1), a);\n"
     "    this.b = int(float(2)) + a.substring(float(1), 2).length();\n"
     "    this.c = makevar(float(a)) @ float(a).length();\n    this.d = a.index(float(1)) + (@a).trim().size();\n"
     "    this.e = _(@\"k\") @ a.indices();\n    sleep(float(2));\n}\n"},
    // Compound assignments, loops, blocks, members and returns.
    {"conversions_in_statements",
     "function f(a)\n{\n    a += float(2);\n    a @= @\"x\";\n    a[float(1)] -= 3;\n    m[float(1), 2] += 3;\n"
     "    this.q = a++ + float(1);\n    for (temp.v : float(a))\n    {\n        echo(temp.v);\n    }\n"
     "    with (float(a))\n    {\n        x = 1;\n    }\n    switch (float(a))\n    {\n        case float(1):\n"
     "            break;\n        case @\"s\":\n            this.z = 1;\n    }\n"
     "    new TStaticVar(float(a) @ \"x\")\n    {\n        y = @\"z\";\n    }\n"
     "    temp.n = a.(float(1)) @ a.(@\"p\");\n    temp.k = a ? float(1) : @\"2\";\n    return float(3);\n}\n"},
    // log takes one or two arguments with one opcode: the rest of the
    // statement tells how many.
    {"log_arity",
     "function f(a)\n{\n    this.v = log(2, 8) + log(3);\n    this.w = a - log(a, 2) * log(5);\n"
     "    if (log(4) > log(a, 3))\n    {\n        this.x = log(1);\n    }\n}\n"},
    // Conditions convert to a number on their own; a string cast stays.
    {"conditions_with_written_conversions",
     "function f(a)\n{\n    if (@(a != (@temp.old)))\n    {\n        this.x = 1;\n    }\n    if (@this.box)\n    {\n"
     "        this.y = float(a == 2) ? 1 : 2;\n    }\n    this.z = @a && float(3);\n}\n"},
    // A `return;` after an if that returns is written: the compiler adds no
    // epilogue after a Ret, so without it the if's false path would leave
    // the function.
    {"return_after_if_return",
     "function f(a)\n{\n    if (a)\n    {\n        return a + 1;\n    }\n    return 0;\n}\n\n"
     "function g()\n{\n    return 2;\n}\n"},
    // UTF-8 text in strings: the compiler copies the source's bytes.
    {"utf8_strings",
     "function f()\n{\n    this.hello = \"Caf\xC3\xA9 \xE2\x98\x95\";\n"
     "    this.sign = {\"\xC3\x9C" "ber\", \"\xE6\x97\xA5\xE6\x9C\xAC\"};\n}\n"},
    // Each negated float literal grows the text all uses of its spelling
    // share, in later functions too; the text replays it and says so.
    {"negated_float_literals",
     "function f()\n{\n    this.a = 0.25;\n    this.b = {-0.25, -0.25};\n    this.c = 0.25;\n}\n\n"
     "function g()\n{\n    this.d = -0.25 * 2;\n}\n",
     "function f()\n{\n    this.a = 0.25;\n"
     "    // varnline: the compiler stored -0.25 here as \"--0.25\" (each negated 0.25 adds a '-' to the text all its"
     " uses share)\n    this.b = {-0.25, -0.25};\n"
     "    // varnline: the compiler stored 0.25 here as \"--0.25\" (each negated 0.25 adds a '-' to the text all its"
     " uses share)\n    this.c = 0.25;\n}\n\nfunction g()\n{\n"
     "    // varnline: the compiler stored 0.25 here as \"--0.25\" (each negated 0.25 adds a '-' to the text all its"
     " uses share)\n    this.d = -0.25 * 2;\n}\n"},
    // `var` is an ordinary name outside a declaration.
    {"var_as_a_parameter", "function f(var)\n{\n    triggeraction(0, \"test\", var);\n    var = 2;\n}\n"},
    // An assignment as a condition converts as the value it assigns.
    {"assignments_as_conditions",
     "function f()\n{\n    if (map.status = 0)\n    {\n        this.a = 1;\n    }\n    if (key = \"m\")\n    {\n"
     "        this.b = 1;\n    }\n    if (float(map.status = 1))\n    {\n        this.c = 1;\n    }\n}\n"},
    // Loops whose body always leaves: the back jump (and a for loop's post
    // step) is unreachable, and the loop prints as a while.
    {"loops_that_never_loop",
     "function f()\n{\n    for (i = 0; i < 3; i++)\n    {\n        echo(i);\n        break;\n    }\n"
     "    while (this.a)\n    {\n        return 1;\n    }\n}\n",
     "function f()\n{\n    i = 0;\n    while (i < 3)\n    {\n        echo(i);\n        break;\n    }\n"
     "    while (this.a)\n    {\n        return 1;\n    }\n}\n"},
    // A new block ends its statement, even before a bracket.
    {"statement_after_a_new_block",
     "function f()\n{\n    new GuiMLTextCtrl(\"box\" @ temp.i)\n    {\n        x = 20;\n    }\n"
     "    (\"box\" @ temp.i).settext(\"a\");\n}\n"},
    // A translation is already a string to `@`.
    {"translations_in_joins",
     "function f()\n{\n    temp.t = _(\"Time Left: \") @ \" \";\n    temp.u = @_(\"a\") @ \"b\";\n}\n"},
    // An assignment as an argument or an element is a value there, not a
    // statement before the call.
    {"assignments_in_lists",
     "function f()\n{\n    g(temp.x = 2);\n    this.d = {temp.e = 3, 4};\n    h(1, temp.y = this.z = 5);\n}\n"},
    // Forms whose bytes a plain reading takes for something else.
    {"indexed_literal_element_callee_and_member_cast",
     "function f()\n{\n    this.lit = ({7, 8, 9})[1];\n    this.actions[0](1, 2);\n    this.actions[1]();\n"
     "    temp.r = this.list[2](temp.x);\n    this.v = this.(@temp.key);\n    this.w = player.(@this.field);\n"
     "    temp.rest = temp.parts.subarray(2);\n    this.top = this.bag.subarray(0, 3);\n"
     "    this.rows[1] = temp.parts.subarray(1);\n}\n"},
    // A last `if (c) return x;` leaves no epilogue: the false path runs into
    // the next function's jump, and that function is still a function.
    {"function_after_an_if_return_at_the_end",
     "function checkKey(k)\n{\n    if (k == this.secret)\n    {\n        return true;\n    }\n}\n\n"
     "function onCreated()\n{\n    this.ok = checkKey(5);\n}\n"},
};

TEST(ReadableVerify, TextComesBackAsWrittenAndCompilesToTheSameInstructions) {
  expect_round_trips(kCases);
}

TEST(ReadableVerify, AByteThatStartsNoUtf8SequenceStaysItsCharacter) {
  // "caf\xE9" written in ISO-8859-1: no source in UTF-8 gives that byte
  // back, so the text shows the character it stands for and does not verify.
  const ReadableText text = readable(compiled("function f()\n{\n    this.s = \"caf\xE9!\";\n}\n"));
  EXPECT_NE(text.text.find("this.s = \"caf\xC3\xA9!\";"), std::string::npos) << text.text;
  EXPECT_EQ(text.verified, text.functions - 1);
}

}  // namespace
}  // namespace zorvan::readable
