"""End to end: named functions, their parameter lists, the order of functions
in the output, single-function decompilation, and both brace layouts."""

from __future__ import annotations

import gs2asm
import pytest
import varnline
from e2e_helpers import PHI0, decompile, function_listing, module_text

ADD = function_listing(
    "add",
    'PushVariable "a"\nConvertToFloat\nPushVariable "b"\nConvertToFloat\nAdd\nRet',
    params=("a", "b"),
)


@pytest.mark.parametrize(
    "options, lines",
    [
        ({}, ["function add(a, b)", "{", "    return a + b;", "}"]),
        ({"indent_style": "kandr"}, ["function add(a, b) {", "    return a + b;", "}"]),
    ],
)
def test_function_with_parameters(options, lines):
    # The top-level code only jumps over the function: an empty entry text.
    assert decompile(ADD, **options) == module_text([], lines)


@pytest.mark.parametrize(
    "listing, lines",
    [
        # No EndParams at all: an empty list.
        (
            'Jmp @END\nf: FunctionStart\nPushVariable "x"\nRet\nEND:\n.function f f',
            ["function f()", "{", "    return x;", "}"],
        ),
        # A second EndParams replaces the first list.
        (
            function_listing("f", 'PushArray\nPushVariable "y"\nPushVariable "x"\nEndParams\nPushVariable "x"\nRet', ("a",)),
            ["function f(x, y)", "{", "    return x;", "}"],
        ),
        # Without PushArray the list reaches past the block's start.
        (
            'Jmp @END\nf: PushVariable "x"\nEndParams\nFunctionStart\nPushNumber 0\nRet\nEND:\n.function f f',
            [f"function f(phi_params({{x, ...{PHI0}}}))", "{", "    lit = 0x0;", "    return lit;", "}"],
        ),
        # Names are read one byte per character and printed as they are.
        (
            'Jmp @END\nf: PushVariable "x"\nRet\nEND:\n.function "\\xe9t\\xe9" f',
            ["function \u00e9t\u00e9()", "{", "    return x;", "}"],
        ),
    ],
    ids=["no-params", "later-list-wins", "phi-params", "latin-1-name"],
)
def test_parameter_lists(listing, lines):
    assert decompile(listing) == module_text([], lines)


# Top-level code first, then the functions in the order of their code, not
# of the function table.
TWO_FUNCTIONS = """
        PushVariable "t"
        PushNumber 1
        Assign
        Jmp @END
second: PushArray
        EndParams
        FunctionStart
        PushNumber 2
        Ret
first:  PushArray
        PushVariable "p"
        EndParams
        FunctionStart
        PushVariable "p"
        Ret
        Ret
END:
.function first first
.function second second
"""
SECOND = ["function second()", "{", "    lit = 0x2;", "    return lit;", "}"]
FIRST = ["function first(p)", "{", "    return p;", "}"]


def test_module_order_entry_code_first_then_by_address():
    assert decompile(TWO_FUNCTIONS) == module_text(["lit = 0x1;", "t = lit;"], SECOND, FIRST)


@pytest.mark.parametrize(
    "options, name, text",
    [
        ({}, "first", "function first(p)\n{\n    return p;\n}"),
        ({"indent_style": "kandr", "format_hex": False}, "second", "function second() {\n    lit = 2;\n    return lit;\n}"),
    ],
)
def test_decompile_function_returns_one_text_without_line_feed(write_file, options, name, text):
    path = write_file(gs2asm.assemble(TWO_FUNCTIONS))
    assert varnline.Decompiler(**options).decompile_function(path, name) == text


# if/else inside a function: blocks nest one level deeper.
IF_ELSE_BODY = """
        PushVariable "a"
        PushNumber 300
        GreaterThan
        Jne @ELSE
        PushVariable "r"
        PushNumber 1
        Assign
        Jmp @DONE
ELSE:   PushVariable "r"
        PushNumber -2
        Assign
DONE:   PushVariable "r"
        Ret
"""


@pytest.mark.parametrize(
    "options, lines",
    [
        (
            {},
            [
                "function f(a)",
                "{",
                "    lit = 0x12c;",
                "    // RegionId(0)",
                "    // RegionId(1)",
                "    if (a > lit) ",
                "    {",
                "        lit = 0x1;",
                "        r = lit;",
                "    }",
                "    // RegionId(2)",
                "    else",
                "    {",
                "        lit = 0xfffffffe;",
                "        r = lit;",
                "    }",
                "    return r;",
                "}",
            ],
        ),
        (
            {"indent_style": "kandr", "format_hex": False},
            [
                "function f(a) {",
                "    lit = 300;",
                "    // RegionId(0)",
                "    // RegionId(1)",
                "    if (a > lit)  {",
                "        lit = 1;",
                "        r = lit;",
                "    }",
                "    // RegionId(2)",
                "    else {",
                "        lit = -2;",
                "        r = lit;",
                "    }",
                "    return r;",
                "}",
            ],
        ),
    ],
    ids=["allman-hex", "kandr-decimal"],
)
def test_layouts_and_number_formats_in_a_function(options, lines):
    listing = function_listing("f", IF_ELSE_BODY, params=("a",), end_label="FILE_END")
    assert decompile(listing, **options) == module_text([], lines)
