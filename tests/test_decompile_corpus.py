"""End to end on real compiler output from the shared corpus: every file
decompiles or fails with a clean message; the `shape_*` files, each compiled
from one construct, decompile to the text worked out for them (whole text
where the layout is small, the telling lines otherwise)."""

from __future__ import annotations

import re

import gs2asm
import pytest
import varnline
from conftest import CORPUS_DIR
from e2e_helpers import PHI0, PHI1

CORPUS_FILES = sorted(CORPUS_DIR.glob("*.gs2bc")) if CORPUS_DIR.is_dir() else []
needs_corpus = pytest.mark.skipif(not CORPUS_FILES, reason="shared corpus not found beside the repository")


def _function_table_names(data: bytes) -> list[str]:
    listing = gs2asm.disassemble(data)
    return re.findall(r'^\.function "((?:[^"\\]|\\.)*)" \d+$', listing, re.MULTILINE)


HEADER = re.compile(r"^function (\S+)\((.*)\)$")


@needs_corpus
@pytest.mark.parametrize("path", CORPUS_FILES, ids=[path.name for path in CORPUS_FILES])
def test_every_corpus_file_decompiles_or_fails_cleanly(path):
    data = path.read_bytes()
    try:
        text = varnline.decompile_bytes(data)
    except (RuntimeError, ValueError) as error:
        assert str(error).strip()
        return
    assert text.endswith("\n")
    # Named functions print one header each, at the start of a line, and
    # only for names the function table holds.
    names = set(_function_table_names(data))
    headers = [HEADER.match(line) for line in text.splitlines() if line.startswith("function ")]
    assert all(headers), [line for line in text.splitlines() if line.startswith("function ")]
    printed = [header.group(1) for header in headers]
    assert len(printed) == len(set(printed))
    assert set(printed) <= names


def _lines(*functions) -> str:
    """Module text: an empty entry code, then each function's lines."""
    return "\n" + "".join("\n".join(lines) + "\n" for lines in functions)


def _on_created(*body, params="") -> list[str]:
    return [f"function onCreated({params})", "{", *(f"    {line}" if line else line for line in body), "}"]


SHAPE_TEXTS = {
    "shape_if": _lines(
        _on_created(
            "lit = 0x1;",
            "// RegionId(0)",
            "// RegionId(1)",
            "if (temp.a > lit) ",
            "{",
            "    lit = 0x2;",
            "    temp.b = lit;",
            "}",
            "lit = 0x3;",
            "temp.c = lit;",
            "lit = 0x0;",
            "return lit;",
        )
    ),
    "shape_if_else": _lines(
        _on_created(
            "lit = 0x1;",
            "// RegionId(0)",
            "// RegionId(1)",
            "if (temp.a == lit) ",
            "{",
            "    lit = 0x2;",
            "    temp.b = lit;",
            "}",
            "// RegionId(2)",
            "else",
            "{",
            "    lit = 0x3;",
            "    temp.b = lit;",
            "}",
            "lit = 0x4;",
            "temp.c = lit;",
            "lit = 0x0;",
            "return lit;",
        )
    ),
    # else-if is an if nested in the else arm.
    "shape_if_elseif_else": _lines(
        _on_created(
            "lit = 0x1;",
            "// RegionId(0)",
            "// RegionId(1)",
            "if (temp.a == lit) ",
            "{",
            "    lit = 0x1;",
            "    temp.b = lit;",
            "}",
            "// RegionId(2)",
            "else",
            "{",
            "    lit = 0x2;",
            "    // RegionId(2)",
            "    // RegionId(3)",
            "    if (temp.a == lit) ",
            "    {",
            "        lit = 0x2;",
            "        temp.b = lit;",
            "    }",
            "    // RegionId(4)",
            "    else",
            "    {",
            "        lit = 0x3;",
            "        temp.b = lit;",
            "    }",
            "}",
            "lit = 0x4;",
            "temp.c = lit;",
            "lit = 0x0;",
            "return lit;",
        )
    ),
    "shape_if_and": _lines(
        _on_created(
            "// RegionId(0)",
            "// RegionId(1)",
            "if (temp.a) ",
            "{",
            "    // RegionId(1)",
            "    // RegionId(2)",
            "    if (temp.b) ",
            "    {",
            "        lit = 0x1;",
            "        temp.c = lit;",
            "    }",
            "}",
            "lit = 0x0;",
            "return lit;",
        )
    ),
    "shape_if_or": _lines(
        _on_created(
            "// RegionId(0)",
            "// RegionId(1)",
            "if (!temp.a) ",
            "{",
            "}",
            "// RegionId(2)",
            "// RegionId(3)",
            f"if ({PHI0}) ",
            "{",
            "    lit = 0x1;",
            "    temp.c = lit;",
            "}",
            "lit = 0x0;",
            "return lit;",
        )
    ),
    "shape_ternary": _lines(
        _on_created(
            "lit = 0x1;",
            "// RegionId(0)",
            "// RegionId(1)",
            "if (temp.a > lit) ",
            "{",
            '    lit = "big";',
            "}",
            "// RegionId(2)",
            "else",
            "{",
            '    lit = "small";',
            "}",
            f"{PHI1} = {PHI0};",
            "lit = 0x0;",
            "return lit;",
        )
    ),
    "shape_in_range": _lines(
        _on_created(
            "lit = 0x1;",
            "lit = 0x5;",
            "// RegionId(0)",
            "// RegionId(1)",
            "if (temp.x in <lit, lit>) ",
            "{",
            "    lit = 0x1;",
            "    temp.a = lit;",
            "}",
            "lit = 0x1;",
            "lit = 0x5;",
            "// RegionId(2)",
            "// RegionId(3)",
            "if (temp.x in <lit, lit>) ",
            "{",
            "    lit = 0x2;",
            "    temp.a = lit;",
            "}",
            "lit = 0x3;",
            "lit = 0x2;",
            "lit = 0x1;",
            "// RegionId(4)",
            "// RegionId(5)",
            "if (temp.x in {lit, lit, lit}) ",
            "{",
            "    lit = 0x3;",
            "    temp.a = lit;",
            "}",
            "// RegionId(6)",
            "// RegionId(7)",
            "if (temp.x in temp.arr) ",
            "{",
            "    lit = 0x4;",
            "    temp.a = lit;",
            "}",
            "lit = 0x0;",
            "return lit;",
        )
    ),
    "shape_while": _lines(
        _on_created(
            "lit = 0xa;",
            "while (temp.i < lit) ",
            "{",
            "    temp.i++;",
            "}",
            "lit = 0x1;",
            "temp.c = lit;",
            "lit = 0x0;",
            "return lit;",
        )
    ),
    # for (i = 0; i < 5; i++) prints as the while loop it compiles to.
    "shape_for": _lines(
        _on_created(
            "lit = 0x0;",
            "temp.i = lit;",
            "lit = 0x5;",
            "while (temp.i < lit) ",
            "{",
            "    temp.s = temp.s + temp.i;",
            "    temp.i++;",
            "}",
            "lit = 0x1;",
            "temp.c = lit;",
            "lit = 0x0;",
            "return lit;",
        )
    ),
    # The unbraced call is not popped, so the loop's Inc takes its result.
    "shape_foreach": _lines(
        _on_created(
            "lit = 0x0;",
            f"for ({PHI0} : {PHI1}) ",
            "{",
            "    fn_call = echo(temp.x);",
            "    fn_call++;",
            "}",
            "lit = 0x1;",
            "temp.c = lit;",
            "lit = 0x0;",
            "return lit;",
        )
    ),
    "shape_with": _lines(
        _on_created(
            'lit = "bob";',
            "fn_call = findplayer(lit);",
            "// RegionId(0)",
            "// RegionId(1)",
            "with (fn_call) ",
            "{",
            "    lit = 0x5;",
            "    x = lit;",
            "}",
            "lit = 0x1;",
            "temp.c = lit;",
            "lit = 0x0;",
            "return lit;",
        )
    ),
    "shape_new_object": _lines(
        _on_created(
            'lit = "TStaticVar";',
            "new_node = new lit(unknown_object);",
            "temp.o = new_node;",
            'lit = "name";',
            "zorvan_new_obj = lit;",
            'lit = "TStaticVar";',
            "new_node = new lit(zorvan_new_obj);",
            "temp.p = new_node;",
            'lit = "Win";',
            "zorvan_new_obj = lit;",
            'lit = "GuiWindowCtrl";',
            "new_node = new lit(zorvan_new_obj);",
            "zorvan_new_obj = new_node;",
            "// RegionId(0)",
            "// RegionId(1)",
            "with (zorvan_new_obj) ",
            "{",
            '    lit = "GuiBlueWindowProfile";',
            "    profile = lit;",
            '    lit = "Btn";',
            "    zorvan_new_obj = lit;",
            '    lit = "GuiButtonCtrl";',
            "    new_node = new lit(zorvan_new_obj);",
            "    zorvan_new_obj = new_node;",
            "    // RegionId(1)",
            "    // RegionId(2)",
            "    with (zorvan_new_obj) ",
            "    {",
            '        lit = "ok";',
            "        text = lit;",
            "    }",
            f"    fn_call = addcontrol({PHI0});",
            "}",
            f"fn_call = addcontrol({PHI0});",
            "lit = 0x0;",
            "return lit;",
        )
    ),
    "shape_return": _lines(
        [
            "function f(a)",
            "{",
            "    // RegionId(1)",
            "    if (a) ",
            "    {",
            "        lit = 0x1;",
            "        return a + lit;",
            "    }",
            "    // RegionId(2)",
            "    else",
            "    {",
            "        lit = 0x0;",
            "        return lit;",
            "    }",
            "}",
        ],
        [
            "function g()",
            "{",
            "    // RegionId(0)",
            "    // RegionId(1)",
            "    if (temp.a) ",
            "    {",
            "    }",
            f"    return {PHI0};",
            "}",
        ],
    ),
    "shape_toplevel": (
        "lit = 0x1;\n"
        "temp.a = lit;\n"
        "// RegionId(0)\n"
        "// RegionId(1)\n"
        "if (temp.a) \n"
        "{\n"
        '    lit = "top";\n'
        "    fn_call = echo(lit);\n"
        "}\n"
        "\n"
        + "\n".join(_on_created('lit = "f";', "fn_call = echo(lit);", "lit = 0x0;", "return lit;"))
        + "\n"
    ),
    "shape_funcdef": _lines(
        _on_created("lit = 0x1;", "temp.x = lit;", "lit = 0x0;", "return lit;"),
        ["function add(a, b)", "{", "    return a + b;", "}"],
        ["function public.pub(c)", "{", "    fn_call = echo(c);", "    lit = 0x0;", "    return lit;", "}"],
        ["function obj.method()", "{", "    lit = 0x1;", "    return lit;", "}"],
    ),
    "shape_empty_func": _lines(
        _on_created("lit = 0x0;", "return lit;"),
        ["function onTimeout()", "{", "    lit = 0x0;", "    return lit;", "}"],
    ),
    "shape_lambda": _lines(
        _on_created(
            f"{PHI0} = this.function_100_1;",
            "lit = 0x3;",
            "fn_call = temp.f(lit);",
            "temp.r = fn_call;",
            "lit = 0x0;",
            "return lit;",
        ),
        ["function public.function_100_1(a)", "{", "    lit = 0x2;", "    return a * lit;", "}"],
    ),
    "shape_calls": _lines(
        _on_created(
            "lit = 0x2;",
            "lit = 0x1;",
            "fn_call = add(lit, lit);",
            "temp.r = fn_call;",
            "lit = 0x4;",
            "lit = 0x3;",
            "fn_call = add(lit, lit);",
            "lit = 0x5;",
            "fn_call = temp.o.method(lit);",
            'lit = "hi";',
            "player.chat = lit;",
            'lit = "x";',
            "fn_call = echo(lit, temp.r);",
            "lit = 0x0;",
            "return lit;",
        ),
        ["function add(a, b)", "{", "    return a + b;", "}"],
    ),
    "shape_builtins": _lines(
        _on_created(
            "lit = 0x1;",
            "builtin_fn_call = sin(lit);",
            "lit = 0x2;",
            "builtin_fn_call = cos(lit);",
            "lit = 0xfffffffd;",
            "builtin_fn_call = abs(lit);",
            "lit = 4.5;",
            "builtin_fn_call = int(lit);",
            "lit = 0x1;",
            "lit = 0x0;",
            "builtin_fn_call = random(lit, lit);",
            "temp.a = (((builtin_fn_call + builtin_fn_call) + builtin_fn_call) + builtin_fn_call) + builtin_fn_call;",
            "lit = 0x1;",
            "lit = 0x2;",
            "builtin_fn_call = temp.str.substring(lit, lit);",
            "builtin_fn_call = temp.str.length();",
            'lit = "x";',
            "builtin_fn_call = temp.str.pos(lit);",
            "temp.s = (builtin_fn_call @ builtin_fn_call) @ builtin_fn_call;",
            'lit = " ,";',
            "builtin_fn_call = temp.str.tokenize(lit);",
            "temp.t = builtin_fn_call;",
            'lit = "x";',
            "builtin_fn_call = temp.arr.add(lit);",
            "lit = 0x0;",
            "builtin_fn_call = temp.arr.delete(lit);",
            "builtin_fn_call = temp.arr.size();",
            "temp.n = builtin_fn_call;",
            'lit = "%s";',
            "builtin_fn_call = format(lit, temp.a);",
            "temp.f = builtin_fn_call;",
            "lit = 0x1;",
            "builtin_fn_call = sleep(lit);",
            'lit = "ev";',
            "lit = 0x5;",
            "builtin_fn_call = waitfor(this, lit, lit);",
            "lit = 0x0;",
            "return lit;",
        )
    ),
    "shape_unary": _lines(
        _on_created(
            "temp.a = -temp.b;",
            "temp.c = !temp.d;",
            "lit = 0xfffffffb;",
            "temp.e = lit;",
            "lit = -2.5;",
            "temp.f = lit;",
            "lit = 1.5;",
            "temp.g = lit * temp.h;",
            "lit = 0x186a0;",
            "temp.i = lit;",
            "lit = 0x12c;",
            "temp.j = lit;",
            "lit = 0x0;",
            "return lit;",
        )
    ),
    "shape_increments": _lines(
        _on_created(
            "temp.i++;",
            "temp.i--;",
            "temp.i++;",
            "temp.i--;",
            "temp.i++;",
            "temp.j = temp.i;",
            "temp.i++;",
            "temp.k = temp.i;",
            "lit = 0x0;",
            "return lit;",
        )
    ),
    "shape_compound_assign": _lines(
        _on_created(
            "lit = 0x1;",
            "temp.a = temp.a + lit;",
            "lit = 0x2;",
            "temp.a = temp.a - lit;",
            "lit = 0x3;",
            "temp.a = temp.a * lit;",
            "lit = 0x4;",
            "temp.a = temp.a / lit;",
            "lit = 0x5;",
            "temp.a = temp.a % lit;",
            'lit = "x";',
            "temp.s = temp.s @ lit;",
            "lit = 0x1;",
            "lit = 0x2;",
            "temp.arr[lit] = lit + lit;",
            "lit = 0x3;",
            "temp.b = lit;",
            "temp.a = temp.b;",
            "lit = 0x0;",
            "return lit;",
        )
    ),
    "shape_string_join": _lines(
        _on_created(
            'lit = "a";',
            "temp.s = lit @ temp.b;",
            'lit = "a";',
            'lit = " ";',
            r'lit = "\t";',
            'lit = "c";',
            r'lit = "\n";',
            'lit = "d";',
            "temp.t = (((((lit @ lit) @ temp.b) @ lit) @ lit) @ lit) @ lit;",
            "temp.u = temp.x;",
            "lit = 0x0;",
            "return lit;",
        )
    ),
    # The member name is an expression printed in place: this.(@"var" @ 1).
    "shape_dynamic_member": _lines(
        _on_created(
            'lit = "var";',
            "lit = 0x1;",
            "lit = 0x5;",
            "this.lit @ lit = lit;",
            "lit = 0x1;",
            "lit = 0x2;",
            "lit = 0x3;",
            "temp.m[lit][lit] = lit;",
            "lit = 0x1;",
            "lit = 0x2;",
            "temp.v = temp.m[lit][lit];",
            "temp.w = this.obj.sub.field;",
            "lit = 0x0;",
            "return lit;",
        )
    ),
    "shape_and_inline": _lines(
        _on_created(
            "// RegionId(0)",
            "// RegionId(1)",
            "if (temp.a) ",
            "{",
            "}",
            f"{PHI1} = {PHI0};",
            "lit = 0x0;",
            "return lit;",
        )
    ),
}

# Layouts with jumps out of and back into loops: the lines that must be there
# in some statement, whatever structure the analysis finds.
SHAPE_LINES = {
    "shape_break_continue": [r"temp\.i < lit", r"temp\.i\+\+;", r"temp\.i == lit", r"temp\.s = temp\.s \+ temp\.i;"],
    "shape_nested_loops": [
        r"temp\.i < lit",
        r"temp\.j < lit",
        r"temp\.k < temp\.j",
        r"temp\.i == temp\.j",
        r"temp\.k > lit",
        r"temp\.i\+\+;",
        r"temp\.j\+\+;",
        r"temp\.k\+\+;",
    ],
    "shape_switch": [r"temp\.a == lit", r"temp\.b = lit;", r"temp\.c = lit;", r"return lit;"],
}


def _shape(name: str):
    path = CORPUS_DIR / f"{name}.gs2bc"
    if not path.is_file():
        pytest.skip(f"{path.name} not in the corpus")
    return path


@needs_corpus
@pytest.mark.parametrize("name", SHAPE_TEXTS)
def test_shape_files_decompile_to_their_whole_text(name):
    assert varnline.decompile_file(str(_shape(name))) == SHAPE_TEXTS[name]


@needs_corpus
@pytest.mark.parametrize("name", SHAPE_LINES)
def test_shape_files_with_loop_exits_keep_every_statement(name):
    text = varnline.decompile_file(str(_shape(name)))
    assert text.startswith("\nfunction onCreated()\n{\n")
    for pattern in SHAPE_LINES[name]:
        assert re.search(pattern, text), pattern


@needs_corpus
@pytest.mark.parametrize("name", ["shape_if_else", "shape_while", "shape_with"])
def test_shape_files_in_kandr_layout_with_decimal_numbers(name):
    allman = SHAPE_TEXTS[name]
    text = varnline.Decompiler(indent_style="kandr", format_hex=False).decompile_file(str(_shape(name)))
    # Same statements; every opening brace moves up to the end of its line
    # after one blank, and the numbers print in decimal.
    expected = re.sub(r"\n *\{\n", " {\n", allman)
    expected = re.sub(r"0x([0-9a-f]+);", lambda m: f"{int(m.group(1), 16)};", expected)
    assert text == expected
