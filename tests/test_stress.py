"""Hostile and huge inputs: each ends in a clean `str` or the right Python
exception, with bounded memory. Outcomes are asserted, never times.

The large files are built with the test assembler's low-level helpers (the
listing parser is too slow for a million instructions) and their expected
text is derived from the decompiled text of a small instance, so a wrong
statement anywhere in a huge output shows."""

from __future__ import annotations

import struct
import subprocess
import sys
import textwrap

import pytest
import varnline
from conftest import CORPUS_DIR, REPO_DIR, TESTS_DIR
from gs2asm import (
    FUNCTIONS,
    GS1_FLAGS,
    INSTRUCTIONS,
    OPCODES,
    STRINGS,
    assemble,
    cstring,
    number_operand,
    sections,
    string_operand,
    u32,
)

NESTING_LIMIT = 2048
REGRESSIONS_DIR = REPO_DIR / "fuzz" / "regressions"

O = OPCODES


def op(name: str) -> bytes:
    return bytes([O[name]])


def file_of(instructions: bytes, strings=(), functions=()) -> bytes:
    """A bytecode file in the compiler's section order."""
    return sections([
        (GS1_FLAGS, u32(0)),
        (FUNCTIONS, b"".join(u32(address) + cstring(name) for address, name in functions)),
        (STRINGS, b"".join(cstring(text) for text in strings)),
        (INSTRUCTIONS, instructions),
    ])


def run_measured(code: str) -> tuple[str, int]:
    """Runs `code` in a fresh interpreter (with this directory importable) and
    returns its standard output and its peak resident memory in bytes, read
    from VmHWM at its end (a new program starts that mark afresh, whereas
    ru_maxrss would carry over the parent's peak)."""
    script = f"import sys; sys.path.insert(0, {str(TESTS_DIR)!r})\n" + textwrap.dedent(code) + textwrap.dedent(
        """
        for line in open("/proc/self/status"):
            if line.startswith("VmHWM:"):
                print("VmHWM", int(line.split()[1]) * 1024)
        """
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    out, _, peak = result.stdout.rpartition("VmHWM ")
    return out, int(peak)


def outcome(call):
    """("ok", text) or (exception type, message)."""
    try:
        return ("ok", call())
    except Exception as error:  # noqa: BLE001 - compared by the caller
        return (type(error), str(error))


# ---- nesting ---------------------------------------------------------------


def deep_sum(adds: int) -> bytes:
    """temp.r = x + y + y + ... with `adds` additions: an expression whose
    height is adds + 1 (a leaf is 1), assigned to a member."""
    body = op("Temp") + op("PushVariable") + string_operand(0) + op("AccessMember")
    body += op("PushVariable") + string_operand(1)
    body += (op("PushVariable") + string_operand(2) + op("Add")) * adds
    body += op("Assign") + op("Ret")
    return file_of(body, strings=["r", "x", "y"])


def nested_ifs(depth: int) -> bytes:
    """`depth` if statements each inside the previous one's body, all ending
    at the same address, as the compiler lays them out."""
    end = depth * 2 + 3  # each if is PushVariable, Jne; then n++ is 3 instructions
    code = (op("PushVariable") + string_operand(0) + op("Jne") + number_operand(end)) * depth
    code += op("PushVariable") + string_operand(1) + op("Inc") + op("Pop") + op("Ret")
    return file_of(code, strings=["a", "n"])


def test_deepest_expression_allowed_and_one_more():
    # The deepest sum that still fits under the limit decompiles in full.
    # The function's tree is body > `temp.r = <sum>` > sum, and a sum of n
    # additions is n + 1 high, so n + 3 levels must stay within the limit.
    deepest = NESTING_LIMIT - 3
    text = varnline.decompile_bytes(deep_sum(deepest))
    assert text.count(" + y") == deepest
    assert text.startswith("temp.r = " + "(" * (deepest - 1) + "x + y) + y")
    with pytest.raises(RuntimeError) as error:
        varnline.decompile_bytes(deep_sum(deepest + 1))
    assert str(error.value) == (
        "An error occurred while decompiling the function: expressions nest deeper than the limit of 2048 levels"
    )


@pytest.mark.parametrize("adds", [10 * NESTING_LIMIT, 200_000])
def test_far_too_deep_expressions_fail_cleanly(adds):
    with pytest.raises(RuntimeError, match="nest deeper than the limit of 2048 levels"):
        varnline.decompile_bytes(deep_sum(adds))


def test_deepest_statement_nesting_allowed_and_one_more():
    # body > if > ... > if > `n++;` > n++ > n: depth ifs and four more levels.
    deepest = NESTING_LIMIT - 4
    text = varnline.decompile_bytes(nested_ifs(deepest))
    assert text.count("if (a)") == deepest
    assert "\n" + " " * 4 * deepest + "n++;\n" in text
    with pytest.raises(RuntimeError, match="limit of 2048 levels"):
        varnline.decompile_bytes(nested_ifs(deepest + 1))


@pytest.mark.parametrize("depth", [NESTING_LIMIT - 2, NESTING_LIMIT, 3 * NESTING_LIMIT])
def test_statement_nesting_far_past_the_limit_fails_cleanly(depth):
    with pytest.raises(RuntimeError) as error:
        varnline.decompile_bytes(nested_ifs(depth))
    assert str(error.value)


def test_statement_nesting_far_past_the_limit_names_the_limit():
    with pytest.raises(RuntimeError, match="limit of 2048 levels"):
        varnline.decompile_bytes(nested_ifs(3 * NESTING_LIMIT))


# ---- exponential copies ----------------------------------------------------


@pytest.mark.parametrize("call", ["decompile_bytes", "decompile_readable"])
def test_doubling_copies_end_cleanly_with_bounded_memory(call):
    # The same copy budget bounds both pipelines.
    out, peak = run_measured(
        f"""
        import varnline
        from gs2asm import assemble
        data = assemble('PushVariable "x"\\n' + "Copy\\nAdd\\n" * 40 + "Pop\\nRet")
        try:
            varnline.{call}(data)
            print("no error")
        except RuntimeError as error:
            print(error)
        """
    )
    assert "copies of values exceed the limit of " in out
    if call == "decompile_bytes":
        assert out.startswith("An error occurred while decompiling the function: copies of values exceed the limit of ")
        assert out.rstrip().endswith(" AST nodes")
    # Inputs under 1 MB must stay under 1 GB; the copy budget (two million
    # nodes) holds this one near 200 MB, so half a gigabyte flags a regression.
    assert peak < 512 * 1024 * 1024


def test_readable_mode_past_the_nesting_limit_ends_cleanly():
    for data in (nested_ifs(3 * NESTING_LIMIT), deep_sum(3 * NESTING_LIMIT)):
        kind, value = outcome(lambda: varnline.decompile_readable(data))
        if kind == "ok":
            # the function falls back to complete mode, which names the limit
            assert "printed in complete mode" in value and "limit" in value
        else:
            assert kind is RuntimeError and "limit" in value


def deep_and_wide(depth: int, count: int) -> bytes:
    """`count` statements n++; inside `depth` nested ifs: every statement is
    printed at the deepest indentation."""
    inner = (op("PushVariable") + string_operand(1) + op("Inc") + op("Pop")) * count
    end = depth * 2 + count * 3
    code = (op("PushVariable") + string_operand(0) + op("Jne") + number_operand(end)) * depth + inner + op("Ret")
    return file_of(code, strings=["a", "n"])


def test_deep_and_wide_input_stays_under_a_gigabyte():
    # Inputs under 1 MB must not make the process use more than 1 GB: the
    # call must either print within that or fail cleanly naming a limit.
    out, peak = run_measured(
        """
        import varnline
        from test_stress import deep_and_wide
        data = deep_and_wide(2000, 80_000)
        assert len(data) < 1_000_000
        try:
            print("text", len(varnline.decompile_bytes(data)))
        except RuntimeError as error:
            print("error", error)
        """
    )
    assert peak < 1024 * 1024 * 1024, f"peak {peak / 1e6:.0f} MB; {out.strip()[:100]}"


# ---- size ------------------------------------------------------------------


def straight_line(count: int) -> bytes:
    """`count` statements temp.a = N; (5 instructions each) and a Ret."""
    head = op("Temp") + op("PushVariable") + string_operand(0) + op("AccessMember") + op("PushNumber")
    code = b"".join(head + number_operand(i % 100) + op("Assign") for i in range(count)) + op("Ret")
    return file_of(code, strings=["a"])


def test_a_million_instructions():
    count = 200_000  # 5 instructions each
    text = varnline.decompile_bytes(straight_line(count))
    # The text grows by the same lines for every further statement: derive
    # them from two small files and check the whole huge text against them.
    small = varnline.decompile_bytes(straight_line(100)).splitlines()
    larger = varnline.decompile_bytes(straight_line(200)).splitlines()
    per_statement = (len(larger) - len(small)) // 100
    assert per_statement >= 1
    lines = text.splitlines()
    assert len(lines) == len(small) + (count - 100) * per_statement
    body = 100 * per_statement
    assert lines[:body] == small[:body]
    assert lines[-(len(small) - body):] == small[body:]
    # The constants repeat every 100 statements (i % 100).
    assert lines[body:2 * body] == lines[:body]
    assert text.count("temp.a = ") == count


def sequential_ifs(count: int) -> bytes:
    """`count` if statements one after another: if (a) temp.b = i; each, two
    blocks per if, so 2 * count + 1 blocks in one function."""
    parts = []
    per_if = 7  # PushVariable, Jne, Temp, PushVariable, AccessMember, PushNumber, Assign
    for i in range(count):
        after = (i + 1) * per_if
        parts.append(op("PushVariable") + string_operand(0) + op("Jne") + number_operand(after))
        parts.append(op("Temp") + op("PushVariable") + string_operand(1) + op("AccessMember"))
        parts.append(op("PushNumber") + number_operand(i % 1000) + op("Assign"))
    return file_of(b"".join(parts) + op("Ret"), strings=["a", "b"])


def test_a_function_of_100000_blocks():
    count = 50_000
    text = varnline.decompile_bytes(sequential_ifs(count))
    small = varnline.decompile_bytes(sequential_ifs(3))
    assert text.count("if (a)") == count
    assert text.count("temp.b = ") == count
    # The first ifs print exactly as in the small file.
    assert text.startswith(small[: small.rindex("}") + 1])


def many_functions(count: int) -> bytes:
    """Top-level code and `count` functions f0..f{count-1}, each preceded by
    the compiler's `Jmp END` and returning its number."""
    body_size = 6  # Jmp, PushArray, EndParams, FunctionStart, PushNumber, Ret
    end = count * body_size  # the final Ret
    parts = []
    functions = []
    for i in range(count):
        functions.append((i * body_size + 1, f"f{i}"))
        parts.append(op("Jmp") + number_operand(end) + op("PushArray") + op("EndParams") + op("FunctionStart"))
        parts.append(op("PushNumber") + number_operand(i) + op("Ret"))
    return file_of(b"".join(parts) + op("Ret"), functions=functions)


def test_ten_thousand_functions():
    count = 10_000
    data = many_functions(count)
    text = varnline.decompile_bytes(data)
    small = varnline.decompile_bytes(many_functions(2))
    assert text.count("function f") == count
    # Function order follows the code, each function once, as the small file shows.
    positions = [text.index(f"function f{i}(") for i in (0, 1, 2, count // 2, count - 1)]
    assert positions == sorted(positions)
    assert text.startswith(small[: small.index("function f1(")])
    d = varnline.Decompiler()
    assert f"function f{count - 1}(" in d.decompile_bytes(data)


def test_a_string_table_of_a_million_entries():
    def program(last_index: int) -> bytes:
        code = op("Temp") + op("PushVariable") + string_operand(0) + op("AccessMember")
        return code + op("PushString") + string_operand(last_index) + op("Assign") + op("Ret")

    strings = [f"s{i}" for i in range(1_000_000)]
    text = varnline.decompile_bytes(file_of(program(999_999), strings=strings))
    # The same statement over a two-entry table prints the same text.
    assert text == varnline.decompile_bytes(file_of(program(1), strings=["s0", "s999999"]))
    assert '"s999999"' in text and "temp.s0 = " in text


# ---- odd control flow --------------------------------------------------------

IRREDUCIBLE = """
        PushVariable "a"
        Jne @B
A:      PushVariable "x"
        Jne @END
        Jmp @B
B:      PushVariable "y"
        Jne @END
        Jmp @A
END:    Ret
"""


def irreducible_copies(copies: int) -> bytes:
    listing = ""
    for i in range(copies):
        listing += (
            IRREDUCIBLE.replace("@B", f"@B{i}").replace("@A", f"@A{i}").replace("@END", f"@E{i}")
            .replace("A:", f"A{i}:").replace("B:", f"B{i}:").replace("END:    Ret", f"E{i}:    PushNumber 0\n        Pop")
        )
    return assemble(listing + "\n        Ret\n")


def test_irreducible_loops_fall_back_to_gotos():
    # Two entries into one loop: no structured form exists, so the loop is
    # printed with gotos, the same way every time and for every copy.
    one = varnline.decompile_bytes(assemble(IRREDUCIBLE))
    gotos = one.count("goto RegionId(")
    assert gotos >= 1
    assert varnline.decompile_bytes(assemble(IRREDUCIBLE)) == one
    many = varnline.decompile_bytes(irreducible_copies(300))
    assert many.count("goto RegionId(") == 300 * gotos


# ---- truncation --------------------------------------------------------------


def sections_end(data: bytes) -> int:
    position = 0
    for _ in range(4):
        _, length = struct.unpack_from(">II", data, position)
        position += 8 + length
    return position


def truncation_sample() -> bytes:
    files = sorted(CORPUS_DIR.glob("*.gs2bc")) if CORPUS_DIR.is_dir() else []
    sized = [path for path in files if 1000 <= path.stat().st_size <= 8000]
    if sized:
        return sized[0].read_bytes()
    from conftest import SAMPLE_LISTING

    return assemble(SAMPLE_LISTING)


def test_truncation_at_every_byte():
    data = truncation_sample()
    end = sections_end(data)
    full = outcome(lambda: varnline.decompile_bytes(data))
    for size in range(len(data)):
        prefix = data[:size]
        if size >= end:
            # Only bytes after the fourth section are gone: the loader never reads them.
            assert outcome(lambda: varnline.decompile_bytes(prefix)) == full
            continue
        with pytest.raises(ValueError) as error:
            varnline.decompile_bytes(prefix)
        assert str(error.value).startswith("BytecodeLoaderError: "), size


# ---- fuzz regressions ----------------------------------------------------------

REGRESSIONS = sorted(REGRESSIONS_DIR.glob("*.gs2fuzz")) if REGRESSIONS_DIR.is_dir() else []

# What must come out of each regression input when it is decompiled the way
# the fuzz harness ran it: (kind, text prefix, line count) for a decompiled
# text, (kind, whole message) for an error. The harness's own checks on the
# same inputs (snapshot runs included) run as the CTest FuzzReplay.Regressions.
REGRESSION_OUTCOMES = {
    "iterations-slow-20000-random-branches.gs2fuzz": (
        "RuntimeError",
        "A structure analysis error occurred while decompiling the function: Maximum number of iterations reached: "
        "10000"),
    # 2,000 nested do-whiles: 40 MB of text, within the call's output limit.
    "output-blowup-2000-back-branches.gs2fuzz": ("text", "do \n{\n    do \n    {\n        do \n", 9994),
    # K&R braces (option bit 2); the snapshot run (bit 0) must match it.
    "snapshots-184mb-from-1357-bytes.gs2fuzz": (
        "text", "builtin_fn_call = phi<idx=0, regions=()>.trim();\nphi<idx=2, regions=()", 463),
    "snapshots-quadratic-500-ifs.gs2fuzz": (
        "text", "// RegionId(0)\n// RegionId(1)\nif (a) \n{\n    lit = 0x0;\n", 3502),
}


def test_every_regression_input_has_an_expected_outcome():
    assert sorted(REGRESSION_OUTCOMES) == [path.name for path in REGRESSIONS]


@pytest.mark.skipif(not REGRESSIONS, reason="no fuzz regression inputs")
@pytest.mark.parametrize("path", REGRESSIONS, ids=[path.name for path in REGRESSIONS])
def test_fuzz_regression_inputs_end_as_recorded(path):
    # The option byte, as fuzz_decompile.cpp reads it: bit 0 snapshots (which
    # must not change the result), bit 1 complete mode, bit 2 K&R braces,
    # bit 3 decimal integers, bit 4 a framed instruction stream.
    raw = path.read_bytes()
    mode, data = raw[0], raw[1:]
    if mode & (2 | 16):
        pytest.skip("complete mode and framed streams are not reachable from Python; FuzzReplay covers them")
    d = varnline.Decompiler(indent_style="kandr" if mode & 4 else "allman", format_hex=not mode & 8)
    expected = REGRESSION_OUTCOMES[path.name]
    try:
        text = d.decompile_bytes(data)
    except (ValueError, RuntimeError) as error:
        assert (type(error).__name__, str(error)) == expected
        return
    kind, prefix, lines = expected
    assert kind == "text"
    assert text.startswith(prefix)
    assert text.count("\n") == lines


@pytest.mark.skipif(not REGRESSIONS, reason="no fuzz regression inputs")
@pytest.mark.parametrize("path", REGRESSIONS, ids=[path.name for path in REGRESSIONS])
def test_fuzz_regression_inputs_stay_bounded_in_readable_mode(path):
    # The same call budgets bound readable mode: it loads what the exact
    # pipeline loads, and where a function cannot be lifted it falls back to
    # that function's complete-mode text or stops at the call's limits.
    data = path.read_bytes()[1:]
    try:
        text = varnline.decompile_readable(data, verify=False)
    except RuntimeError as error:
        assert "limit" in str(error) or "Maximum number of iterations" in str(error), str(error)
        return
    assert isinstance(text, str) and text

