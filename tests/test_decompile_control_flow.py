"""End to end: branches and loops in top-level code, each listing with its
whole expected output. Structured statements carry the region ids they were
built from as comments. A condition is printed as the condition under which
control enters the body: `Jne` falls through when its value is true, `Jeq`
when it is false, `ShortCircuitOr` jumps when its value is true."""

from __future__ import annotations

import pytest
from e2e_helpers import PHI0, PHI1, decompile, entry_text

# if (a) x = y;  in the compiler's layout: cond; Jne END; then; END:
IF = """
        PushVariable "a"
        Jne @END
        PushVariable "x"
        PushVariable "y"
        Assign
END:    PushVariable "z"
        Ret
"""
IF_TEXT = ["// RegionId(0)", "// RegionId(1)", "if (a) ", "{", "    x = y;", "}", "return z;"]

# The same with Jeq, which jumps when the value is true.
IF_JEQ = IF.replace("Jne", "Jeq")
IF_JEQ_TEXT = ["// RegionId(0)", "// RegionId(1)", "if (!a) ", "{", "    x = y;", "}", "return z;"]

# The body sits on the branch side and jumps back to the fall-through code.
BODY_ON_BRANCH = """
        PushVariable "a"
        Jne @BODY
NEXT:   PushVariable "z"
        Ret
BODY:   PushVariable "x"
        PushVariable "y"
        Assign
        Jmp @NEXT
"""
BODY_ON_BRANCH_TEXT = ["// RegionId(0)", "// RegionId(2)", "if (!a) ", "{", "    x = y;", "}", "return z;"]

# if (a) x = y; else x = z;  cond; Jne ELSE; then; Jmp END; ELSE: else; END:
IF_ELSE = """
        PushVariable "a"
        Jne @ELSE
        PushVariable "x"
        PushVariable "y"
        Assign
        Jmp @END
ELSE:   PushVariable "x"
        PushVariable "z"
        Assign
END:    PushVariable "x"
        Ret
"""
IF_ELSE_TEXT = [
    "// RegionId(0)",
    "// RegionId(1)",
    "if (a) ",
    "{",
    "    x = y;",
    "}",
    "// RegionId(2)",
    "else",
    "{",
    "    x = z;",
    "}",
    "return x;",
]

# A diamond whose fall-through arm is empty: the "if" keeps an empty block.
EMPTY_THEN = """
        PushVariable "a"
        Jne @BODY
        Jmp @END
BODY:   PushVariable "x"
        PushVariable "y"
        Assign
END:    PushVariable "z"
        Ret
"""
EMPTY_THEN_TEXT = [
    "// RegionId(0)",
    "// RegionId(1)",
    "if (a) ",
    "{",
    "}",
    "// RegionId(2)",
    "else",
    "{",
    "    x = y;",
    "}",
    "return z;",
]

# if (a && b) x = y;  the compiler gives both tests a Jne to the end.
IF_AND = """
        PushVariable "a"
        Jne @END
        PushVariable "b"
        Jne @END
        PushVariable "x"
        PushVariable "y"
        Assign
END:    PushVariable "x"
        Ret
"""
IF_AND_TEXT = [
    "// RegionId(0)",
    "// RegionId(1)",
    "if (a) ",
    "{",
    "    // RegionId(1)",
    "    // RegionId(2)",
    "    if (b) ",
    "    {",
    "        x = y;",
    "    }",
    "}",
    "return x;",
]

# if (a || b) x = y;  a ShortCircuitOr to the final Jne. The Jne block pops
# a value its predecessors left, so its condition is a phi.
IF_OR = """
        PushVariable "a"
        ShortCircuitOr @TEST
        PushVariable "b"
TEST:   Jne @END
        PushVariable "x"
        PushVariable "y"
        Assign
END:    PushVariable "x"
        Ret
"""
IF_OR_TEXT = [
    "// RegionId(0)",
    "// RegionId(1)",
    "if (!a) ",
    "{",
    "}",
    "// RegionId(2)",
    "// RegionId(3)",
    f"if ({PHI0}) ",
    "{",
    "    x = y;",
    "}",
    "return x;",
]

# r = a && b;  as a value: ShortCircuitAnd over b, ShortCircuitEnd, Assign.
AND_VALUE = """
        PushVariable "r"
        PushVariable "a"
        ShortCircuitAnd @END
        PushVariable "b"
END:    ShortCircuitEnd
        Assign
        PushVariable "r"
        Ret
"""
AND_VALUE_TEXT = ["// RegionId(0)", "// RegionId(1)", "if (a) ", "{", "}", f"{PHI1} = {PHI0};", "return r;"]

# i = 0; while (i < 10) i++;
WHILE = """
        PushVariable "i"
        PushNumber 0
        Assign
TOP:    PushVariable "i"
        PushNumber 10
        LessThan
        Jne @END
        IncreaseLoopCounter
        PushVariable "i"
        Inc
        Pop
        Jmp @TOP
END:    PushVariable "i"
        Ret
"""
WHILE_TEXT = [
    "lit = 0x0;",
    "i = lit;",
    "lit = 0xa;",
    "while (i < lit) ",
    "{",
    "    i++;",
    "}",
    "return i;",
]

# A loop whose body is on the branch side of a Jeq: it runs while n is true.
WHILE_BODY_ON_BRANCH = """
        PushVariable "n"
        Pop
TOP:    PushVariable "n"
        Jeq @BODY
        Jmp @END
BODY:   PushVariable "n"
        Dec
        Pop
        Jmp @TOP
END:    PushVariable "n"
        Ret
"""
WHILE_BODY_ON_BRANCH_TEXT = ["while (n) ", "{", "    n--;", "}", "return n;"]

# for (v : arr) echo(v);  the loop block pops what the block before it
# pushed, so the ForEach condition and the index increment print as phis.
FOREACH = """
        PushVariable "v"
        PushVariable "arr"
        ConvertToObject
        PushNumber 0
TOP:    ForEach @END
        IncreaseLoopCounter
        PushArray
        PushVariable "v"
        PushVariable "echo"
        Call
        Pop
        Inc
        Jmp @TOP
END:    Pop
        PushNumber 0
        Ret
"""
FOREACH_TEXT = [
    "lit = 0x0;",
    f"for ({PHI0} : {PHI1}) ",
    "{",
    "    fn_call = echo(v);",
    f"    {PHI0}++;",
    "}",
    "lit = 0x0;",
    "return lit;",
]

# with (o) x = 5;  obj; ConvertToObject; With END; body; WithEnd; END:
WITH = """
        PushVariable "o"
        ConvertToObject
        With @END
        PushVariable "x"
        PushNumber 5
        Assign
        WithEnd
END:    PushVariable "x"
        Ret
"""
WITH_TEXT = ["// RegionId(0)", "// RegionId(1)", "with (o) ", "{", "    lit = 0x5;", "    x = lit;", "}", "return x;"]

# A block that jumps back to itself while n is true becomes a do-while;
# the negation that Jeq records is taken off again.
DO_WHILE = """
        PushVariable "n"
        PushNumber 3
        Assign
LOOP:   PushVariable "n"
        Dec
        Pop
        PushVariable "n"
        Jeq @LOOP
        PushVariable "n"
        Ret
"""
DO_WHILE_TEXT = ["lit = 0x3;", "n = lit;", "do ", "{", "    n--;", "} while (n);", "return n;"]

# Two arms that both return: an if/else made by the tail reduction, which
# comments only the arm regions.
IF_RETURN = """
        PushVariable "a"
        Jne @ELSE
        PushVariable "x"
        Ret
ELSE:   PushVariable "y"
        Ret
"""
IF_RETURN_TEXT = [
    "// RegionId(1)",
    "if (a) ",
    "{",
    "    return x;",
    "}",
    "// RegionId(2)",
    "else",
    "{",
    "    return y;",
    "}",
]

# The fall-through arm jumps to a block of its own that returns; it is
# merged into the arm before the tail reduction sees it.
IF_RETURN_MERGED = """
        PushVariable "a"
        Jne @ELSE
        PushVariable "x"
        PushVariable "y"
        Assign
        Jmp @END
ELSE:   PushVariable "y"
        Ret
END:    PushVariable "x"
        Ret
"""
IF_RETURN_MERGED_TEXT = [
    "// RegionId(1)",
    "if (a) ",
    "{",
    "    x = y;",
    "    return x;",
    "}",
    "// RegionId(2)",
    "else",
    "{",
    "    return y;",
    "}",
]

# switch (a) { case one: b = ten; }  case bodies come before the tests.
SWITCH = """
        Jmp @TEST
CASE1:  PushVariable "b"
        PushVariable "ten"
        Assign
        Jmp @BREAK
TEST:   PushVariable "a"
        Copy
        PushVariable "one"
        Equal
        Jeq @CASE1
        Jmp @BREAK
BREAK:  Pop
        PushVariable "c"
        Ret
"""
SWITCH_TEXT = [
    "// RegionId(2)",
    "// RegionId(3)",
    "if (!(a == one)) ",
    "{",
    "}",
    "// RegionId(1)",
    "else",
    "{",
    "    b = ten;",
    "}",
    "return c;",
]

# A loop entered at two places: nothing structured applies until the first
# arm is cut with a goto to the block it ran into.
GOTO = """
        PushVariable "a"
        Jne @C
B:      PushVariable "x"
        PushVariable "y"
        Assign
C:      PushVariable "y"
        PushVariable "x"
        Assign
        Jmp @B
"""
GOTO_TEXT = ["// RegionId(0)", "// RegionId(2)", "if (!a) ", "{", "    y = x;", "}", "x = y;", "goto RegionId(2);"]

# A loop whose header is the very first block: the entry region is never
# merged away, the back edge is cut with a goto and the arms are folded
# as tails.
ENTRY_LOOP = """
TOP:    PushVariable "i"
        Jne @END
        PushVariable "i"
        Dec
        Pop
        Jmp @TOP
END:    PushVariable "i"
        Ret
"""
ENTRY_LOOP_TEXT = [
    "// RegionId(1)",
    "if (i) ",
    "{",
    "    i--;",
    "    goto RegionId(0);",
    "}",
    "// RegionId(2)",
    "else",
    "{",
    "    return i;",
    "}",
]

# with (o) { if (a) return x; y = z; } return r;  The return inside the body
# leaves only tail regions: the body's end is cut with a goto to the code
# after the with, and the with block itself is folded by the tail reduction,
# which builds a plain if/else whatever the branch opcode.
WITH_RETURN = """
        PushVariable "o"
        ConvertToObject
        With @END
        PushVariable "a"
        Jne @N
        PushVariable "x"
        Ret
N:      PushVariable "y"
        PushVariable "z"
        Assign
        WithEnd
END:    PushVariable "r"
        Ret
"""
WITH_RETURN_TEXT = [
    "// RegionId(1)",
    "if (o) ",
    "{",
    "    // RegionId(2)",
    "    if (a) ",
    "    {",
    "        return x;",
    "    }",
    "    // RegionId(3)",
    "    else",
    "    {",
    "        y = z;",
    "        goto RegionId(4);",
    "    }",
    "}",
    "// RegionId(4)",
    "else",
    "{",
    "    return r;",
    "}",
]

# The first block is the body of a loop tested at its end: the body is never
# taken out of the entry region, so the test block is merged into it and the
# loop prints as a do-while.
ENTRY_BODY = """
TOP:    PushVariable "i"
        Dec
        Pop
        Jmp @TEST
TEST:   PushVariable "i"
        Jeq @TOP
        PushVariable "i"
        Ret
"""
ENTRY_BODY_TEXT = ["do ", "{", "    i--;", "} while (i);", "return i;"]

CASES = {
    "if": (IF, IF_TEXT),
    "if-jeq": (IF_JEQ, IF_JEQ_TEXT),
    "body-on-branch": (BODY_ON_BRANCH, BODY_ON_BRANCH_TEXT),
    "if-else": (IF_ELSE, IF_ELSE_TEXT),
    "empty-then": (EMPTY_THEN, EMPTY_THEN_TEXT),
    "if-and": (IF_AND, IF_AND_TEXT),
    "if-or": (IF_OR, IF_OR_TEXT),
    "and-value": (AND_VALUE, AND_VALUE_TEXT),
    "while": (WHILE, WHILE_TEXT),
    "while-body-on-branch": (WHILE_BODY_ON_BRANCH, WHILE_BODY_ON_BRANCH_TEXT),
    "foreach": (FOREACH, FOREACH_TEXT),
    "with": (WITH, WITH_TEXT),
    "do-while": (DO_WHILE, DO_WHILE_TEXT),
    "if-return": (IF_RETURN, IF_RETURN_TEXT),
    "if-return-merged": (IF_RETURN_MERGED, IF_RETURN_MERGED_TEXT),
    "switch": (SWITCH, SWITCH_TEXT),
    "goto": (GOTO, GOTO_TEXT),
    "entry-loop": (ENTRY_LOOP, ENTRY_LOOP_TEXT),
    "entry-body": (ENTRY_BODY, ENTRY_BODY_TEXT),
    "with-return": (WITH_RETURN, WITH_RETURN_TEXT),
}


@pytest.mark.parametrize("listing, expected", CASES.values(), ids=CASES.keys())
def test_structured_output_in_allman_layout(listing, expected):
    assert decompile(listing) == entry_text(expected)


@pytest.mark.parametrize(
    "listing, expected",
    [
        (
            IF_ELSE,
            [
                "// RegionId(0)",
                "// RegionId(1)",
                "if (a)  {",
                "    x = y;",
                "}",
                "// RegionId(2)",
                "else {",
                "    x = z;",
                "}",
                "return x;",
            ],
        ),
        (
            IF_AND,
            [
                "// RegionId(0)",
                "// RegionId(1)",
                "if (a)  {",
                "    // RegionId(1)",
                "    // RegionId(2)",
                "    if (b)  {",
                "        x = y;",
                "    }",
                "}",
                "return x;",
            ],
        ),
        (DO_WHILE, ["lit = 0x3;", "n = lit;", "do  {", "    n--;", "} while (n);", "return n;"]),
        (EMPTY_THEN, ["// RegionId(0)", "// RegionId(1)", "if (a)  {", "}", "// RegionId(2)", "else {", "    x = y;", "}", "return z;"]),
    ],
    ids=["if-else", "nested-if", "do-while", "empty-block"],
)
def test_kandr_layout_puts_braces_on_the_statement_line(listing, expected):
    assert decompile(listing, indent_style="kandr") == entry_text(expected)


def test_decimal_numbers_in_a_loop_in_kandr_layout():
    expected = ["lit = 0;", "i = lit;", "lit = 10;", "while (i < lit)  {", "    i++;", "}", "return i;"]
    assert decompile(WHILE, format_hex=False, indent_style="KandR") == entry_text(expected)
