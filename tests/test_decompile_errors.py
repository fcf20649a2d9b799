"""End to end: the failures a user can reach with a well-formed file. Each
one abandons the whole call with a RuntimeError carrying the message."""

from __future__ import annotations

import re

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


@pytest.mark.xfail(
    strict=True,
    reason="nesting met while structuring is reported as 'A structure analysis error occurred while decompiling "
    "the function: An AST node error occurred', not through the Other variant naming the limit",
)
def test_deeply_nested_ifs_fail_cleanly():
    # if (c) { if (c) { ... } } 3000 levels deep, all ending at one block.
    body = 'PushVariable "c"\nJne @END\n' * 3000 + 'PushVariable "x"\nPushVariable "y"\nAssign\n'
    listing = function_listing("f", body + "END: PushNumber 0\nRet", end_label="FILE_END")
    assert re.search(r"nest|deep|depth", _limit_error(listing), re.IGNORECASE)
