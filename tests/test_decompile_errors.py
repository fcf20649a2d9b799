"""End to end: the failures a user can reach with a well-formed file. Each
one abandons the whole call with a RuntimeError carrying the message."""

from __future__ import annotations

import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import gs2asm
import pytest
import varnline
from e2e_helpers import decompile, function_listing

SIMULATION = "An error occurred while decompiling the function: "
STRUCTURE = "A structure analysis error occurred while decompiling the function: "
INFINITE = STRUCTURE + "A structure analysis error occurred: Infinite loop not implemented yet"


def _fails(listing: str, message: str) -> None:
    with pytest.raises(RuntimeError) as info:
        decompile(listing)
    assert str(info.value) == message


@pytest.mark.parametrize("opcode", ["SetArray", "Exp", "Log", "ObjIndices", "MultiDimenArray"])
def test_unimplemented_opcodes(opcode):
    _fails(f'PushVariable "a"\nPushVariable "b"\n{opcode}\nRet\n', f"Unimplemented Opcode: {opcode}")


@pytest.mark.parametrize(
    "listing, message",
    [
        ("PushNumber\nRet", "The instruction associated with opcode PushNumber must have an operand."),
        ("PushString\nRet", "The instruction associated with opcode PushString must have an operand."),
        ("PushVariable\nRet", "The instruction associated with opcode PushVariable must have an operand."),
        ('PushVariable "x"\nSetRegister\nRet', "The instruction associated with opcode SetRegister must have an operand."),
        ("GetRegister\nRet", "The instruction associated with opcode GetRegister must have an operand."),
        ("GetRegister 3\nRet", "Register not found: 3"),
        # The register number is the operand sign-extended to 64 bits.
        ("GetRegister -1\nRet", "Register not found: 18446744073709551615"),
        # Set in another register, or in a block simulated later.
        ('PushVariable "x"\nSetRegister 1\nGetRegister 2\nRet', "Register not found: 2"),
        (
            'PushNumber "abc"\nRet',
            'An error occurred while decompiling the function: Invalid operand type for PushNumber: String("abc")',
        ),
        (
            "PushString 5\nRet",
            "Encountered an error while processing the operand: Attempted to convert Number operand to a String",
        ),
        (
            'PushVariable "x"\nSetRegister "r"\nRet',
            "Encountered an error while processing the operand: Attempted to convert String/Float operand to a Number",
        ),
        (
            'GetRegister float "1.5"\nRet',
            "Encountered an error while processing the operand: Attempted to convert String/Float operand to a Number",
        ),
    ],
)
def test_operand_and_register_errors(listing, message):
    _fails(listing, message)


# Three conditional blocks that jump into each other's arms and a return
# with two ways in: no reduction applies anywhere and no region can take a
# goto, so the analysis gives up at its iteration limit.
STUCK = """
        PushVariable "a"
        Jne @C
B:      PushVariable "b"
        Jne @T
C:      PushVariable "c"
        Jne @B
T:      PushNumber 0
        Ret
"""


@pytest.mark.parametrize(
    "listing, message",
    [
        # A one-block endless loop is not finished just because it is the
        # only region left.
        ('L:      PushVariable "x"\n        Pop\n        Jmp @L', INFINITE),
        ('        PushVariable "x"\n        Pop\nL:      PushVariable "y"\n        Pop\n        Jmp @L', INFINITE),
        # Two blocks that run into each other for ever are merged first.
        (
            'PushVariable "x"\nPop\nL1: PushVariable "a"\nPop\nJmp @L2\nL2: PushVariable "b"\nPop\nJmp @L1',
            INFINITE,
        ),
        (STUCK, STRUCTURE + "Maximum number of iterations reached: 10000"),
    ],
    ids=["entry-self-loop", "self-loop", "two-block-loop", "stuck"],
)
def test_structure_analysis_failures(listing, message):
    _fails(listing, message)


def test_a_failing_function_abandons_the_whole_module(write_file):
    listing = (
        "        Jmp @END\n"
        'good:   PushVariable "x"\n'
        "        Ret\n"
        "bad:    GetRegister 9\n"
        "        Ret\n"
        "END:\n"
        ".function good good\n"
        ".function bad bad\n"
    )
    path = write_file(gs2asm.assemble(listing))
    decompiler = varnline.Decompiler()
    with pytest.raises(RuntimeError, match=r"^Register not found: 9$"):
        decompiler.decompile_file(path)
    # The other function on its own is fine, and the object stays usable.
    assert decompiler.decompile_function(path, "good") == "function good()\n{\n    return x;\n}"
    with pytest.raises(RuntimeError, match=r"^Register not found: 9$"):
        decompiler.decompile_function(path, "bad")


def _limit_error(listing: str) -> str:
    with pytest.raises(RuntimeError) as info:
        decompile(listing)
    message = str(info.value)
    assert message.startswith(SIMULATION)
    return message[len(SIMULATION) :]


def test_copies_that_double_a_tree_hit_the_node_budget():
    # 80 instructions would make a tree of 2^40 nodes.
    listing = 'PushVariable "x"\n' + "Copy\nAdd\n" * 40 + "Ret\n"
    assert re.search(r"budget|limit|too (many|large)", _limit_error(listing), re.IGNORECASE)


def test_deep_expressions_hit_the_nesting_limit():
    listing = 'PushVariable "x"\n' + "LogicalNot\n" * 5000 + "Ret\n"
    assert re.search(r"nest|deep|depth", _limit_error(listing), re.IGNORECASE)


def test_deeply_nested_ifs_fail_cleanly():
    # if (c) { if (c) { ... } } 3000 levels deep, all ending at one block:
    # the limit is met while the nested statements are built.
    body = 'PushVariable "c"\nJne @END\n' * 3000 + 'PushVariable "x"\nPushVariable "y"\nAssign\n'
    listing = function_listing("f", body + "END: PushNumber 0\nRet", end_label="FILE_END")
    assert _limit_error(listing) == "the decompiled code nests deeper than the limit of 2048 levels"


def _run_measured(code: str) -> tuple[str, int]:
    """Runs `code` in a fresh interpreter that can import the test helpers;
    returns what it printed and its peak resident memory in bytes, read from
    VmHWM at its end (ru_maxrss would carry over the parent's peak)."""
    peak = 'print(next(line for line in open("/proc/self/status") if line.startswith("VmHWM:")))'
    paths = [str(Path(__file__).parent), *filter(None, [os.environ.get("PYTHONPATH")])]
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code) + "\n" + peak],
        capture_output=True,
        text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(paths)),
    )
    assert result.returncode == 0, result.stderr
    out, _, hwm = result.stdout.rpartition("VmHWM:")
    kilobytes, unit = hwm.split()
    assert unit == "kB"
    return out, int(kilobytes) * 1024


def test_quadratic_indentation_fails_cleanly_with_bounded_memory():
    # 15 nests of 2,000 ifs each: 238 KB of bytecode whose text, indented by
    # depth, would be some 600 MB. The text of a call is bounded by
    # max(64 MiB, 64 x the input size).
    out, peak = _run_measured(
        """
        import gs2asm, varnline
        from e2e_helpers import function_listing
        body = ""
        for g in range(15):
            body += f'PushVariable "c"\\nJne @E{g}\\n' * 2000
            body += f'PushVariable "x"\\nPushVariable "y"\\nAssign\\nE{g}:\\n'
        data = gs2asm.assemble(function_listing("f", body + "PushNumber 0\\nRet", end_label="FILE_END"))
        print(len(data))
        try:
            varnline.decompile_bytes(data)
            print("no error")
        except RuntimeError as error:
            print(error)
        """
    )
    size, message = out.splitlines()
    assert 64 * int(size) < 64 << 20
    assert message == SIMULATION + "the decompiled text exceeds the limit of 67108864 bytes"
    assert peak < 1 << 30


def _doubling_functions(count: int, doublings: int) -> bytes:
    """`count` functions f0, f1, ... each computing x + x + ... by
    `doublings` rounds of Copy and Add."""
    listing = "        Jmp @END\n"
    for i in range(count):
        listing += f'f{i}:    PushVariable "x"\n' + "Copy\nAdd\n" * doublings + "Ret\n"
    listing += "END:\n" + "".join(f".function f{i} f{i}\n" for i in range(count))
    return gs2asm.assemble(listing)


def test_copy_budget_is_shared_by_the_functions_of_a_call(write_file):
    # Each function copies over a million nodes: under the floor of 2,000,000
    # alone, over it together.
    path = write_file(_doubling_functions(3, 19))
    decompiler = varnline.Decompiler()
    with pytest.raises(RuntimeError) as info:
        decompiler.decompile_file(path)
    assert str(info.value) == SIMULATION + "copies of values exceed the limit of 2000000 AST nodes"
    # Every call starts afresh: each function on its own fits, however often.
    for name in ["f2", "f0", "f2"]:
        text = decompiler.decompile_function(path, name)
        assert text.startswith(f"function {name}()\n{{\n    return " + "(" * 17 + "(x + x) + (x + x))")
        assert text.endswith(");\n}")
        assert text.count("x") == 2**19



def _breaks(count: int) -> str:
    # A loop of `if (b) break;` statements: each pass of the analysis can only
    # fold one of them, so its work grows with the square of the count.
    lines = ['TOP: PushVariable "c"', "Jne @END"]
    for i in range(count):
        lines += [f'PushVariable "b{i % 7}"', f"Jne @N{i}", "Jmp @END",
                  f'N{i}: PushVariable "x"', 'PushVariable "y"', "Assign"]
    return "\n".join(lines + ["Jmp @TOP", 'END: PushNumber 0', "Ret"])


def test_structure_work_is_bounded():
    # 20,000 breaks (about 430 KB) would keep the analysis busy for minutes;
    # it stops at the call's work limit instead.
    with pytest.raises(RuntimeError) as info:
        varnline.decompile_bytes(gs2asm.assemble(_breaks(20000)))
    assert str(info.value) == SIMULATION + "the structure analysis exceeds its work limit of 200000000 steps"
    # A loop of a few breaks is well inside the limit.
    text = varnline.decompile_bytes(gs2asm.assemble(_breaks(3)))
    assert text.count("goto RegionId(") >= 3
