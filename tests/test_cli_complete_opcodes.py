"""The five opcodes only complete mode decodes, as the GS2 compiler writes them.

`log(x)` is `x; Log` and `log(a, b)` is `b; a; Log` (one opcode, the arity
follows from the stack), `exp(x)` is `x; Exp`, `obj.indices()` is
`obj; ObjIndices`, `new[2][3]` is `2; NewUninitializedArray; 3;
MultiDimenArray`, and `setarray(arr, n)` is `arr; ConvertToObject; n;
SetArray` with nothing left on the stack. `--strict` keeps all five
unimplemented, as the Python module does.
"""

import gs2asm
import pytest
from e2e_helpers import function_listing
from test_cli import corpus, module_result, run, text, varnline  # noqa: F401  (fixtures)

# name: (function body, the body's lines in complete mode with --decimal)
CASES = {
    "log_two_operands": (
        # temp.l = log(a, b);
        ["Temp", 'PushVariable "l"', "AccessMember", 'PushVariable "b"', 'PushVariable "a"', "Log", "Assign"],
        ["builtin_fn_call = log(a, b);", "temp.l = builtin_fn_call;"],
    ),
    "log_one_operand": (
        # temp.l = log(x);
        ["Temp", 'PushVariable "l"', "AccessMember", 'PushVariable "x"', "Log", "Assign"],
        ["builtin_fn_call = log(x);", "temp.l = builtin_fn_call;"],
    ),
    "log_inside_an_expression": (
        # temp.l = y + log(x);  (the value below the operand belongs to the sum)
        ["Temp", 'PushVariable "l"', "AccessMember", 'PushVariable "y"', 'PushVariable "x"', "Log", "Add", "Assign"],
        ["builtin_fn_call = log(x);", "temp.l = y + builtin_fn_call;"],
    ),
    "log_as_call_argument": (
        # foo(log(x), y);
        ["PushArray", 'PushVariable "y"', 'PushVariable "x"', "Log", 'PushVariable "foo"', "Call", "Pop"],
        ["builtin_fn_call = log(x);", "fn_call = foo(builtin_fn_call, y);"],
    ),
    "exp": (
        # temp.e = exp(x);
        ["Temp", 'PushVariable "e"', "AccessMember", 'PushVariable "x"', "Exp", "Assign"],
        ["builtin_fn_call = exp(x);", "temp.e = builtin_fn_call;"],
    ),
    "indices_keeps_its_assignment": (
        # temp.i = temp.o.indices();
        ["Temp", 'PushVariable "i"', "AccessMember", "Temp", 'PushVariable "o"', "AccessMember", "ObjIndices", "Assign"],
        ["builtin_fn_call = temp.o.indices();", "temp.i = builtin_fn_call;"],
    ),
    "multi_dimensional_new": (
        # this.grid = new[2][3];
        ["This", 'PushVariable "grid"', "AccessMember", "PushNumber 2", "NewUninitializedArray", "PushNumber 3",
         "MultiDimenArray", "Assign"],
        ["lit = 2;", "lit = 3;", "this.grid = new [lit][lit];"],
    ),
    "setarray_is_a_statement": (
        # setarray(this.grid, 16); temp.l = log(2, x);  -- the log sees an empty stack below its
        # operands only if setarray left nothing behind
        ["This", 'PushVariable "grid"', "AccessMember", "ConvertToObject", "PushNumber 16", "SetArray",
         "Temp", 'PushVariable "l"', "AccessMember", 'PushVariable "x"', "PushNumber 2", "Log", "Assign"],
        ["lit = 16;", "builtin_fn_call = setarray(this.grid, lit);", "lit = 2;", "builtin_fn_call = log(lit, x);",
         "temp.l = builtin_fn_call;"],
    ),
}


def listing(body):
    return function_listing("onCreated", "\n".join(f"        {line}" for line in [*body, "PushNumber 0", "Ret"]),
                            end_label="END")


@pytest.mark.parametrize("body, lines", CASES.values(), ids=CASES.keys())
def test_complete_mode_decodes_the_compilers_layout(cli, varnline, tmp_path, body, lines):
    path = tmp_path / "f.gs2bc"
    path.write_bytes(gs2asm.assemble(listing(body)))
    result = run(cli, "decompile", "--raw", "--decimal", path)
    assert (result.returncode, result.stderr) == (0, b"")
    body_lines = [f"    {line}" for line in lines + ["lit = 0;", "return lit;"]]
    assert text(result.stdout) == "\n".join(["", "function onCreated()", "{", *body_lines, "}"]) + "\n"

    # the exact mode is untouched: the module and --strict still refuse the opcode
    kind, message = module_result(lambda: varnline.decompile_file(str(path)))
    assert kind == "error" and message.startswith("Unimplemented Opcode: ")
    strict = run(cli, "decompile", "--strict", path)
    assert strict.returncode == 1 and message in text(strict.stderr)


# corpus file: lines that must follow each other in its complete-mode output
CORPUS_CASES = {
    "pair_builtin_math": ["builtin_fn_call = log(lit, lit);", "this.l = builtin_fn_call;"],  # this.l = log(2, 8);
    "pair_builtin_object_meta": ["builtin_fn_call = obj.indices();", "this.keys = builtin_fn_call;"],
    "pair_builtin_misc": ["builtin_fn_call = setarray(this.grid, lit);", "builtin_fn_call = this.grid.size();"],
    "pair_array_new": ["lit = 0x5;", "this.cube = new [lit][lit][lit];"],
}


@pytest.mark.parametrize("name, lines", CORPUS_CASES.items(), ids=CORPUS_CASES.keys())
def test_complete_mode_on_compiler_output(cli, corpus, name, lines):
    result = run(cli, "decompile", "--raw", corpus / f"{name}.gs2bc")
    assert (result.returncode, result.stderr) == (0, b"")
    output = [line.strip() for line in text(result.stdout).splitlines()]
    at = output.index(lines[0])
    assert output[at : at + len(lines)] == lines
    assert not any("phi<" in line for line in output[: at + len(lines)])  # nothing popped that was not pushed
