// Readable mode on conditions and jumps the compiler lays out unusually:
// `!` over an && / || chain, while loops inside an if that reuse the if's
// labels, calls left unpopped as for-init and for-post, continue inside a
// switch, && inside a ternary condition, obj.(a[i]) = v, and string casts on
// tested values. Each source is compiled with varnline's compiler, lifted,
// printed and verified by compiling the text again; where the layout comes
// from a compiler quirk, the expected text carries the comment that says so.
#include <gtest/gtest.h>

#include <string>

#include "test_readable_support.h"

namespace zorvan::readable {
namespace {

using namespace test_support;

// `!(a && b)` compiles without a ShortCircuitEnd: the chain's jumps land on
// the LogicalNot. As a value and as an if condition, alone and inside a
// larger condition.
const RoundTrip kNegatedChains[] = {
    {"value_and", "function f()\n{\n    temp.x = !(this.a && this.b);\n}\n"},
    {"value_or_of_comparisons", "function f()\n{\n    temp.x = !(this.a == 1 || this.b < 2);\n}\n"},
    {"if_and", "function f()\n{\n    if (!(this.a && this.b))\n    {\n        this.c = 1;\n    }\n}\n"},
    {"if_or_then_and", "function f()\n{\n    if (!(this.a || this.b) && this.c)\n    {\n        this.d = 1;\n    }\n}\n"},
    {"if_negated_or_alternative",
     "function f()\n{\n    if (!(this.a && this.b) || this.c)\n    {\n        this.d = 1;\n    }\n}\n"},
    {"in_range_operands",
     "function f()\n{\n    if (!(player.x in <1, 5> && player.y in <1, 2>))\n    {\n        this.d = 1;\n"
     "    }\n}\n"},
    {"inner_not_is_not_the_chain_end", "function f()\n{\n    temp.x = this.a || !this.b;\n}\n"},
};

TEST(ReadableConditions, NegatedChainsComeBackAsWritten) {
  expect_round_trips(kNegatedChains);
}

// A while loop inside an if takes the if's labels for its && and ||: its
// early false exits go to the if's false branch, and the if's || lands on
// the final test of the last while inside the if. The same source gives the
// same layout back; a comment above the construct says what the layout does.
const RoundTrip kLoopsInsideIfs[] = {
    {"while_and_exits_to_the_if_else",
     "function f()\n{\n    if (this.p)\n    {\n"
     "        // varnline: the compiler sends this condition's early false exits to the false branch of the enclosing"
     " if, past the statements after the loop\n"
     "        while (this.q && this.r)\n        {\n            this.q--;\n        }\n        this.s = 1;\n    }\n"
     "    else\n    {\n        this.s = 2;\n    }\n}\n"},
    {"if_or_enters_the_innermost_loop",
     "function f()\n{\n"
     "    // varnline: the compiler sends this condition's || to the test of the last while loop inside the if: an"
     " alternative before it that is true enters that loop's body directly, skipping the loop's test and what"
     " comes before the loop\n"
     "    if (this.a || this.b)\n    {\n        this.x = 1;\n        while (this.c)\n        {\n"
     "            while (this.d)\n            {\n                this.d--;\n            }\n        }\n    }\n}\n"},
    {"while_and_in_an_else_part_exits_back_to_its_start",
     "function f()\n"
     "{\n"
     "    if (this.p)\n"
     "    {\n"
     "        this.s = 1;\n"
     "    }\n"
     "    else\n"
     "    {\n"
     "        // varnline: the compiler sends this condition's early false exits back to the start of the enclosing if's else part, not past the loop\n"
     "        while (this.q && this.r)\n"
     "        {\n"
     "            this.q--;\n"
     "        }\n"
     "        this.s = 2;\n"
     "    }\n"
     "}\n"},
    // Loops between the if and the while keep the if's labels for it.
    {"while_and_inside_loops_inside_the_if",
     "function f()\n"
     "{\n"
     "    if (this.p)\n"
     "    {\n"
     "        for (temp.v : this.list)\n"
     "        {\n"
     "            // varnline: the compiler sends this condition's early false exits to the false branch of the enclosing if, past the statements after the loop\n"
     "            while (temp.v.a && temp.v.b)\n"
     "            {\n"
     "                temp.v.a--;\n"
     "            }\n"
     "        }\n"
     "        for (temp.i = 0; temp.i < 3; temp.i++)\n"
     "        {\n"
     "            // varnline: the compiler sends this condition's early false exits to the false branch of the enclosing if, past the statements after the loop\n"
     "            while (this.q && this.r)\n"
     "            {\n"
     "                this.q--;\n"
     "            }\n"
     "            echo(temp.i);\n"
     "        }\n"
     "        this.s = 1;\n"
     "    }\n"
     "}\n"},
    // The loop belongs to the nested if: the outer || keeps its own test.
    {"loop_in_a_nested_if_takes_that_ifs_labels",
     "function f()\n{\n    if (this.a || this.b)\n    {\n        if (this.c)\n        {\n"
     "            while (this.d || this.e)\n            {\n                this.d--;\n            }\n        }\n"
     "        this.y = 1;\n    }\n}\n"},
    // A for loop takes no label of the if.
    {"for_loop_in_an_if",
     "function f()\n{\n    if (this.a || this.b)\n    {\n"
     "        for (temp.i = 0; temp.i < 3 && this.c; temp.i++)\n        {\n            this.c--;\n        }\n"
     "    }\n}\n"},
};

TEST(ReadableConditions, LoopsInsideIfsKeepTheirLayoutAndSaySo) {
  expect_round_trips(kLoopsInsideIfs);
}

// A call as a for loop's init or post step is not popped: the init's value
// stays under the condition, the post's under the back jump.
const RoundTrip kForCallClauses[] = {
    {"call_init_and_call_post",
     "function f()\n"
     "{\n"
     "    for (resetcursor(); this.cursor < 10; advance())\n"
     "    {\n"
     "        this.seen++;\n"
     "    }\n"
     "}\n"},
    {"call_init_and_step_post",
     "function g()\n"
     "{\n"
     "    for (reset(); this.n < 3; this.n++)\n"
     "    {\n"
     "        echo(this.n);\n"
     "    }\n"
     "}\n"},
    {"call_init_with_continue",
     "function h()\n"
     "{\n"
     "    for (reset(); this.n < 3; step(this.n))\n"
     "    {\n"
     "        if (this.n == 1)\n"
     "        {\n"
     "            continue;\n"
     "        }\n"
     "        echo(this.n);\n"
     "    }\n"
     "}\n"},
    {"method_call_init_and_if_else_body",
     "function k()\n"
     "{\n"
     "    for (this.list.reset(); this.n < 3; step())\n"
     "    {\n"
     "        if (this.a)\n"
     "        {\n"
     "            this.b = 1;\n"
     "        }\n"
     "        else\n"
     "        {\n"
     "            this.b = 2;\n"
     "        }\n"
     "        this.c = 1;\n"
     "    }\n"
     "}\n"},
};

TEST(ReadableConditions, CallsAsForInitAndPostStayInTheForHeader) {
  expect_round_trips(kForCallClauses);
}

// continue inside a switch jumps to the start of its own case body (with
// stacked labels, the shared body), not to the loop; a loop inside the case
// has continues of its own.
const RoundTrip kSwitchContinue[] = {
    {"continue_in_cases",
     "function f()\n"
     "{\n"
     "    for (temp.job : this.jobs)\n"
     "    {\n"
     "        switch (temp.job.kind)\n"
     "        {\n"
     "            case \"skip\":\n"
     "                // varnline: the compiler sends this continue to the start of its own case, not to the loop\n"
     "                continue;\n"
     "            case \"run\":\n"
     "            case \"go\":\n"
     "                temp.job.start();\n"
     "                if (temp.job.again)\n"
     "                {\n"
     "                    // varnline: the compiler sends this continue to the start of its own case, not to the loop\n"
     "                    continue;\n"
     "                }\n"
     "                break;\n"
     "            default:\n"
     "                while (this.n > 0)\n"
     "                {\n"
     "                    this.n--;\n"
     "                    if (this.n == 2)\n"
     "                    {\n"
     "                        continue;\n"
     "                    }\n"
     "                    echo(this.n);\n"
     "                }\n"
     "        }\n"
     "        this.handled++;\n"
     "    }\n"
     "}\n"},
};

TEST(ReadableConditions, ContinueInsideASwitchIsReadWithItsQuirkNamed) {
  expect_round_trips(kSwitchContinue);
}

// A ternary as a whole if / while condition: an && in its condition uses the
// if's false label (read as a && (b ? c : d)); an && in its then-arm uses the
// ternary's else label, which only `c ? (x && y) : b` gives back. As a value
// the ternary's arms are ordinary values.
const RoundTrip kTernaryConditions[] = {
    {"andcond_ternaries",
     "function f()\n"
     "{\n"
     "    if (this.a && (this.b ? this.c : this.d))\n"
     "    {\n"
     "        this.picked = 1;\n"
     "    }\n"
     "    // varnline: the compiler sends the && in this condition's ternary then-arm to the else arm: it runs as (c && x) ? y : b, not c ? (x && y) : b\n"
     "    if (this.m ? this.n && this.o && this.q : this.p)\n"
     "    {\n"
     "        this.picked = 2;\n"
     "    }\n"
     "    // varnline: the compiler sends the && in this condition's ternary then-arm to the else arm: it runs as (c && x) ? y : b, not c ? (x && y) : b\n"
     "    while (this.m ? this.n && this.o : this.p)\n"
     "    {\n"
     "        this.m--;\n"
     "    }\n"
     "    this.v = this.m ? this.n && this.o : this.p;\n"
     "}\n"},
};

TEST(ReadableConditions, TernaryConditionsWithAndInside) {
  expect_round_trips(kTernaryConditions);
}

// `obj.(a[i]) = v` stores into a[i] and leaves obj on the stack: the jump
// after it (a case's break) no longer has an empty stack under it.
const RoundTrip kDynamicElementStores[] = {
    {"dynamic_member_element_stores",
     "function f()\n"
     "{\n"
     "    // varnline: the compiler stores this into the element itself, not into a member of the object, and leaves the object on the stack\n"
     "    client.(params[1]) = params[2];\n"
     "    // varnline: the compiler stores this into the element itself, not into a member of the object, and leaves the object on the stack\n"
     "    this.(temp.k[0]) = 5;\n"
     "    temp.z = 1;\n"
     "}\n"},
    {"in_a_switch_case",
     "function f(cmd)\n{\n    switch (cmd)\n    {\n        case \"set\":\n"
     "            // varnline: the compiler stores this into the element itself, not into a member of the object, and"
     " leaves the object on the stack\n"
     "            client.(params[1]) = params[2];\n            break;\n        default:\n            echo(cmd);\n"
     "    }\n}\n"},
};

TEST(ReadableConditions, DynamicMemberElementStoresLeaveTheirObject) {
  expect_round_trips(kDynamicElementStores);
}

// Conditions convert what they test to a number themselves: a string
// conversion on a tested value, or one that another conversion follows, was
// written as `@`.
const RoundTrip kStringCasts[] = {
    {"casts_in_conditions",
     "function f(a)\n"
     "{\n"
     "    if (@(a != (@temp.old)))\n"
     "    {\n"
     "        this.x = 1;\n"
     "    }\n"
     "    if (@this.box)\n"
     "    {\n"
     "        (@this.box).text = \"Rows: \" @ a;\n"
     "    }\n"
     "    if (@this.a && @(this.b == 1))\n"
     "    {\n"
     "        this.y = @a @ \" selected\";\n"
     "    }\n"
     "    while (@this.c)\n"
     "    {\n"
     "        this.c = \"\";\n"
     "    }\n"
     "    this.z = @this.a ? 1 : 2;\n"
     "}\n"},
};

TEST(ReadableConditions, StringCastsOnTestedValuesAreKept) {
  expect_round_trips(kStringCasts);
}

}  // namespace
}  // namespace zorvan::readable
