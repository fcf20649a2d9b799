// Readable mode on the statement and value layouts that leave the stack
// unbalanced or that put an instruction where an expression does not expect
// one: string casts of elements, values the compiler leaves on the stack
// (bare expression statements, unpopped calls as unbraced bodies) and `new`
// with several arguments. Each case is GS2 source compiled with varnline's
// compiler, lifted back, and verified by compiling the text again.
#include <gtest/gtest.h>

#include <string>

#include "test_program_bytes.h"
#include "test_readable_support.h"

namespace zorvan::readable {
namespace {

using namespace test_support;

// `@` on an element or an array literal is followed by an AccessMember that
// takes the cast value as a member name; `.(@v)` compiles as an Add; a cast
// tested by a condition or followed by another conversion was written.
const RoundTrip kStringCasts[] = {
    {"cast_of_an_element",
     "function f()\n{\n    this.label = @this.slots[2];\n    temp.t = \"Slot: \" @ @this.slots[this.i];\n}\n",
     // A cast as an operand is bracketed: `@` takes what follows up to the next `@`.
     "function f()\n{\n    this.label = @this.slots[2];\n    temp.t = \"Slot: \" @ (@this.slots[this.i]);\n}\n"},
    {"cast_of_an_array_literal_in_a_condition",
     "function f()\n{\n    if (@(this.tint != @{1, 1, 1}))\n        reset();\n}\n",
     "function f()\n{\n    if (@(this.tint != (@{1, 1, 1})))\n        reset();\n}\n"},
    {"cast_name_as_member_of_temp",
     "function f(v)\n{\n    temp.(@v) = this.defaults[v];\n    return temp.(@v);\n}\n", nullptr},
    {"cast_of_a_string_literal",
     "function f()\n{\n    (@\"Row_\" @ temp.i).checked = 1;\n    this.t = @\"a\" @ \"b\";\n}\n", nullptr},
    {"cast_before_another_conversion",
     "function f(v)\n{\n    if (@this.box)\n    {\n        this.n = @v @ \" selected\";\n    }\n}\n", nullptr},
};

TEST(ReadableStatements, StringCastsComeBackAsWritten) {
  expect_round_trips(kStringCasts);
}

// Values the compiler leaves on the stack come back as the statements that
// leave them, in their place: a bare expression anywhere, a call or x++ only
// as an unbraced body or a for's init or post.
const RoundTrip kKeptValues[] = {
    {"bare_expressions_between_statements",
     "function f()\n{\n    this.value;\n    temp.a = 1;\n    player.hp + 1;\n    \"text\";\n    this.a == this.b;\n"
     "    this.done = true;\n}\n",
     nullptr},
    {"bare_expression_before_if_while_and_return",
     "function f()\n{\n    this.v;\n    if (this.a)\n    {\n        this.b = 1;\n    }\n    this.w * 2;\n"
     "    while (this.n > 0)\n    {\n        this.n--;\n    }\n    @this.s;\n    return 3;\n}\n",
     nullptr},
    {"bare_expression_then_a_statement_then_a_loop",
     "function f()\n{\n    this.v;\n    temp.n = 0;\n    for (temp.i = 1; temp.i < 3; temp.i *= 2)\n    {\n"
     "        echo(temp.i);\n    }\n}\n",
     nullptr},
    {"bare_expression_before_break",
     "function f()\n{\n    while (this.n)\n    {\n        if (this.y)\n        {\n            this.x;\n            break;\n"
     "        }\n        this.n--;\n    }\n}\n",
     nullptr},
    {"unbraced_calls_and_increments",
     "function f()\n{\n    if (this.a)\n        notify(\"a\");\n    else\n        notify(\"b\");\n    while (this.busy)\n"
     "        tick();\n    for (temp.i = 0; temp.i < 2; temp.i++)\n        ping(temp.i);\n    for (temp.p : this.peers)\n"
     "        ping(temp.p);\n    with (this.door)\n        open();\n    if (this.c)\n        this.k++;\n}\n",
     nullptr},
    {"calls_as_for_init_and_post",
     "function f()\n{\n    for (reset(); this.cursor < 10; advance())\n    {\n        this.seen++;\n    }\n"
     "    for (temp.i = 0; temp.i < 3; step())\n    {\n        this.seen--;\n    }\n}\n",
     nullptr},
    {"top_level_unbraced_for_body",
     "for (temp.n = 0; temp.n < 4; temp.n++)\n    showimg(700 + temp.n, \"flag.png\");\nplay(\"x.wav\");\n", nullptr},
};

TEST(ReadableStatements, ValuesLeftOnTheStackStayWhereTheyWere) {
  expect_round_trips(kKeptValues);
}

// Comma indexes of any count, `obj.(a[i]) = v` (which stores into the
// element and leaves obj on the stack), subarray with one argument or two
// (the same opcode), `new T(a, b) { }` (New takes the last argument, the
// others stay on the stack), and a last `if (c) return;` whose
// test jumps past the function onto the Ret that ends the file.
const RoundTrip kLayouts[] = {
    {"comma_indexes",
     "function f(r, c)\n{\n    this.v = this.m[r, c];\n    this.m[r + 1, c - 1] = this.m[r, c] * 2;\n"
     "    this.w = this.cube[1, 2, 3];\n    this.cube[0, r, 0] = \"origin\";\n    this.cube[1, 2, 3] += 4;\n}\n",
     nullptr},
    {"member_named_by_an_element",
     "function f()\n{\n    client.(params[1]) = params[2];\n    this.(temp.list[2]) += 3;\n}\n",
     "function f()\n{\n"
     "    // varnline: the compiler stores this into the element itself, not into a member of the object, and leaves"
     " the object on the stack\n"
     "    client.(params[1]) = params[2];\n"
     "    // varnline: the compiler stores this into the element itself, not into a member of the object, and leaves"
     " the object on the stack\n"
     "    this.(temp.list[2]) += 3;\n}\n"},
    {"subarray_with_one_or_two_arguments",
     "function f()\n{\n    temp.x = temp.list.subarray(1);\n    temp.y = temp.list.subarray(1, 2);\n"
     "    this.f[0] = temp.s.tokenize().subarray(1);\n}\n",
     nullptr},
    {"new_block_with_several_arguments",
     "function f()\n{\n    this.a = 1;\n    new GuiControl(\"Panel\", 2, this.a)\n    {\n        width = 50;\n    }\n"
     "    new GuiControl(\"Single\")\n    {\n        width = 40;\n    }\n}\n",
     nullptr},
    {"last_statement_if_return",
     "function f()\n{\n    this.a = 1;\n    if (this.b || this.c)\n    {\n        return 0;\n    }\n}\n", nullptr},
};

TEST(ReadableStatements, LayoutsOfIndexesAndReturnsComeBack) { expect_round_trips(kLayouts); }

// A call whose value stays on the stack in front of another statement: no
// source gives that (written there, the call is popped), so the function is
// printed in complete mode under a comment that says so.
TEST(ReadableStatements, ACallLeftOnTheStackOutsideAnUnbracedBodyFallsBack) {
  testing::Listing l;
  l.strings = {"f", "a"};
  testing::Code& c = l.code;
  c.op(Opcode::Jmp).imm_short(14);
  c.op(Opcode::PushArray).op(Opcode::EndParams).op(Opcode::FunctionStart);
  c.op(Opcode::PushArray).op(Opcode::PushVariable).str(0).op(Opcode::Call);  // f() at 4-6, not popped
  c.op(Opcode::This).op(Opcode::PushVariable).str(1).op(Opcode::AccessMember).op(Opcode::PushNumber, 1);
  c.op(Opcode::Assign).op(Opcode::PushNumber, 0).op(Opcode::Ret);
  l.functions = {{"g", 1}};
  const ReadableText text = readable(l.bytes());
  EXPECT_EQ(text.lifted, 1u);  // the top-level code only
  EXPECT_NE(text.text.find("// varnline: function g is printed in complete mode: a call, ++/-- or assignment whose "
                           "value stays on the stack outside an unbraced body (at address 6)"),
            std::string::npos)
      << text.text;
}

}  // namespace
}  // namespace zorvan::readable
