"""How failures reach Python: OSError for files, ValueError with the loader's
and module's texts, LookupError for unknown names, and a Decompiler that
stays usable after each of them."""

from __future__ import annotations

import os

import pytest
import varnline
from gs2asm import (
    FUNCTIONS,
    GS1_FLAGS,
    INSTRUCTIONS,
    STRINGS,
    Asm,
    assemble,
    functions_payload,
    section,
    sections,
    strings_payload,
    u32,
)

FLAGS = (GS1_FLAGS, u32(0))
NO_FUNCTIONS = (FUNCTIONS, b"")
NO_STRINGS = (STRINGS, b"")
RET = (INSTRUCTIONS, bytes([0x07]))


def file_reading_calls(path):
    d = varnline.Decompiler()
    return [
        lambda: varnline.decompile_file(path),
        lambda: d.decompile_file(path),
        lambda: d.decompile_function(path, "f"),
    ]


@pytest.mark.parametrize(
    "make_path, message",
    [
        (lambda tmp: str(tmp / "missing.gs2bc"), "No such file or directory (os error 2)"),
        (lambda tmp: str(tmp / "missing" / "x.gs2bc"), "No such file or directory (os error 2)"),
        (lambda tmp: str(tmp), "Is a directory (os error 21)"),
        (lambda tmp: "", "No such file or directory (os error 2)"),
        (lambda tmp: str(tmp / "a\0b"), "file name contained an unexpected NUL byte"),
        (lambda tmp: "\0", "file name contained an unexpected NUL byte"),
    ],
)
def test_file_errors_raise_os_error_with_one_message(tmp_path, make_path, message):
    for call in file_reading_calls(make_path(tmp_path)):
        with pytest.raises(OSError) as error:
            call()
        assert type(error.value) is OSError
        assert error.value.args == (message,)
        assert error.value.errno is None
        assert str(error.value) == message


def test_not_a_directory_reports_the_os_text(tmp_path):
    plain = tmp_path / "plain"
    plain.write_bytes(b"")
    message = f"{os.strerror(20)} (os error 20)"
    for call in file_reading_calls(str(plain / "x.gs2bc")):
        with pytest.raises(OSError) as error:
            call()
        assert error.value.args == (message,)


def test_file_and_bytes_give_the_same_result(sample_bytes, sample_path):
    assert varnline.decompile_file(sample_path) == varnline.decompile_bytes(sample_bytes)


LOADER_ERRORS = [
    ("empty input", b"", "GraalIo error: IO error: failed to fill whole buffer"),
    ("three sections", sections([FLAGS, NO_FUNCTIONS, NO_STRINGS]), "GraalIo error: IO error: failed to fill whole buffer"),
    ("half a header", sections([FLAGS, NO_FUNCTIONS, NO_STRINGS], trailing=b"\0\0\0\4\0\0"),
     "GraalIo error: IO error: failed to fill whole buffer"),
    ("payload cut short", sections([FLAGS, NO_FUNCTIONS, NO_STRINGS], trailing=section(INSTRUCTIONS, b"\x07", 3)),
     "GraalIo error: IO error: failed to fill whole buffer"),
    ("section type 0", sections([(0, b"")]), "Invalid section type: 0"),
    ("section type 5", sections([FLAGS, (5, b"")]), "Invalid section type: 5"),
    ("section type 9", sections([(9, b"")]), "Invalid section type: 9"),
    ("section type 2^32-1", sections([(0xFFFFFFFF, b"")]), "Invalid section type: 4294967295"),
    ("flags length 8", sections([(GS1_FLAGS, u32(0) + u32(0), 8), NO_FUNCTIONS, NO_STRINGS, RET]),
     "Invalid section length for Gs1Flags: 8"),
    ("flags length 0", sections([(GS1_FLAGS, u32(0), 0), NO_FUNCTIONS, NO_STRINGS, RET]),
     "Invalid section length for Gs1Flags: 0"),
    ("function entry past its length", sections([FLAGS, (FUNCTIONS, functions_payload([(1, "f")]), 5), NO_STRINGS, RET]),
     "Invalid section length for Functions: 6"),
    ("function name without terminator", sections([FLAGS, NO_STRINGS, RET], trailing=section(FUNCTIONS, u32(1) + b"ab")),
     "GraalIo error: No null terminator found when reading a string."),
    ("string past its length", sections([FLAGS, NO_FUNCTIONS, (STRINGS, strings_payload(["abc", "d"]), 5), RET]),
     "Invalid section length for Strings: 6"),
    ("string without terminator", sections([FLAGS, NO_FUNCTIONS, RET], trailing=section(STRINGS, b"ab")),
     "GraalIo error: No null terminator found when reading a string."),
    ("instruction past its length", sections([FLAGS, NO_FUNCTIONS, NO_STRINGS, (INSTRUCTIONS, bytes([0x14, 0xF4, 0, 1, 0x07]), 3)]),
     "Invalid section length for Instructions: 4"),
    ("string index with no strings", sections([FLAGS, NO_FUNCTIONS, (INSTRUCTIONS, bytes([0x15, 0xF0, 0, 0x07])), (STRINGS, strings_payload(["a"]))]),
     "String index 0 is out of bounds. Length: 0"),
    ("string index past the table", sections([FLAGS, NO_FUNCTIONS, (STRINGS, strings_payload(["a", "b"])), (INSTRUCTIONS, bytes([0x15, 0xF1, 0x01, 0x00, 0x07]))]),
     "String index 256 is out of bounds. Length: 2"),
    ("operand before any instruction", sections([FLAGS, NO_FUNCTIONS, NO_STRINGS, (INSTRUCTIONS, bytes([0xF3, 0x01, 0x07]))]),
     "No previous instruction to set operand"),
    ("unknown opcode 200", sections([FLAGS, NO_FUNCTIONS, NO_STRINGS, (INSTRUCTIONS, bytes([0x07, 200]))]),
     "Invalid opcode: Invalid opcode: 200"),
    ("unknown opcode 0", sections([FLAGS, NO_FUNCTIONS, NO_STRINGS, (INSTRUCTIONS, bytes([0]))]),
     "Invalid opcode: Invalid opcode: 0"),
    ("jump with a string operand", assemble('Jmp "x"\nRet'),
     "Invalid operand: Attempted to convert String/Float operand to a Number"),
    ("branch with a float operand", assemble("PushTrue\nJne 1.5f\nRet"),
     "Invalid operand: Attempted to convert String/Float operand to a Number"),
    ("jump past the end", assemble("Jmp 10\nRet\nRet\nRet\nRet"), "Invalid operand: Invalid jump target: 10"),
    ("function past the end", assemble(".function f 9\nRet"), "Invalid operand: Invalid jump target: 9"),
    ("jump without a target", assemble("PushNumber 1\nPop\nPushNumber 1\nPop\nPushNumber 1\nPop\nPushTrue\nJne\nRet"),
     "Jump instruction at address 7 has no target"),
    ("two jumps without targets", assemble("Jmp 2\nJmp\nJmp\nRet"), "Jump instruction at address 1 has no target"),
]


@pytest.mark.parametrize("data, message", [case[1:] for case in LOADER_ERRORS], ids=[case[0] for case in LOADER_ERRORS])
def test_loader_errors_raise_value_error(data, message, write_file):
    expected = "BytecodeLoaderError: " + message
    for call in [
        lambda: varnline.decompile_bytes(data),
        lambda: varnline.Decompiler(indent_style="kandr").decompile_bytes(data),
        lambda: varnline.decompile_file(write_file(data)),
        lambda: varnline.Decompiler().decompile_function(write_file(data), "f"),
    ]:
        with pytest.raises(ValueError) as error:
            call()
        assert type(error.value) is ValueError
        assert error.value.args == (expected,)


RETURN_PHI = "return phi<idx=0, regions=()>;\n\n"


@pytest.mark.parametrize(
    "data, text",
    [
        pytest.param(assemble("Jmp 1\nRet"), RETURN_PHI, id="jump to the end block"),
        pytest.param(sections([FLAGS, NO_FUNCTIONS, NO_STRINGS, RET], trailing=b"\n"), RETURN_PHI,
                     id="trailing line feed"),
        pytest.param(sections([NO_STRINGS, RET, NO_FUNCTIONS, FLAGS]), RETURN_PHI, id="sections in another order"),
        pytest.param(
            sections([FLAGS, (FUNCTIONS, functions_payload([(1, "f")]), 6), NO_STRINGS, (INSTRUCTIONS, bytes([7, 7]))]),
            RETURN_PHI + "function f()\n{\n    return phi<idx=0, regions=()>;\n}\n",
            id="function entry of exactly its length",
        ),
        pytest.param(
            sections([FLAGS, (INSTRUCTIONS, bytes([0x01])), NO_FUNCTIONS, (INSTRUCTIONS, bytes([0xF3, 0x01, 0x07]))]),
            RETURN_PHI,
            id="jump target from a later section",
        ),
        pytest.param(sections([FLAGS, NO_FUNCTIONS, NO_STRINGS, (INSTRUCTIONS, b"")]), "\n", id="no instructions"),
        pytest.param(assemble("PushTrue\nJeq @L\nL: Ret"), "lit = true;\n" + RETURN_PHI,
                     id="branch to the next instruction"),
    ],
)
def test_well_framed_files_load(data, text):
    assert varnline.decompile_bytes(data) == text


def test_named_function_at_address_zero_is_a_module_error():
    data = assemble(".function f 0\nPushNumber 1\nRet")
    with pytest.raises(ValueError) as error:
        varnline.decompile_bytes(data)
    assert error.value.args == ("Function with address 0 already exists with the name {entry function}.",)


@pytest.mark.parametrize(
    "name",
    ["", "Double", "DOUBLE", "double ", " double", "doub", "onCreated\0", "Unnamed Function (Entry)", "\ud800", "\u00e9"],
)
def test_unknown_function_names_raise_lookup_error(name, sample_path):
    with pytest.raises(LookupError) as error:
        varnline.Decompiler().decompile_function(sample_path, name)
    assert type(error.value) is LookupError
    assert error.value.args == (f"Function '{name}' not found",)


def test_decompile_function_matches_the_whole_module_output(sample_bytes, sample_path):
    d = varnline.Decompiler()
    whole = d.decompile_bytes(sample_bytes)
    created = d.decompile_function(sample_path, "onCreated")
    double = d.decompile_function(sample_path, "double")
    assert not created.endswith("\n") and not double.endswith("\n")
    # The entry code first, then the functions in address order, each
    # followed by exactly one line feed.
    assert whole.endswith("\n" + created + "\n" + double + "\n")
    assert "function onCreated" in created and "function double" in double


def test_latin1_names_are_found_by_their_unicode_text(write_file):
    data = assemble(".function \"caf\\xe9\" F\nJmp @E\nF: PushArray\nEndParams\nFunctionStart\nPushNumber 0\nRet\nE:")
    text = varnline.Decompiler().decompile_function(write_file(data), "caf\u00e9")
    assert "caf\u00e9" in text


def test_decompiler_stays_usable_after_every_exception(sample_bytes, sample_path, tmp_path):
    d = varnline.Decompiler(indent_style="kandr", format_hex=False)
    expected = d.decompile_bytes(sample_bytes)
    failures = [
        (OSError, lambda: d.decompile_file(str(tmp_path / "missing"))),
        (OSError, lambda: d.decompile_function(str(tmp_path), "f")),
        (ValueError, lambda: d.decompile_bytes(b"")),
        (ValueError, lambda: d.decompile_bytes(sections([(7, b"")]))),
        (LookupError, lambda: d.decompile_function(sample_path, "nope")),
        (TypeError, lambda: d.decompile_bytes(bytearray(sample_bytes))),
        (TypeError, lambda: setattr(d, "format_hex", 1)),
        (AttributeError, lambda: d.format_hex),
        (AttributeError, lambda: delattr(d, "indent_style")),
    ]
    for exception, call in failures:
        with pytest.raises(exception):
            call()
        assert d.decompile_bytes(sample_bytes) == expected
    assert d.decompile_file(sample_path) == expected
