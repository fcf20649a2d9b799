"""`varnline disasm`, `varnline graph` and complete mode on small assembled listings."""

import os
import re
import shutil
from pathlib import Path

import gs2asm
import pytest
from e2e_helpers import function_listing
from test_cli import failure_pattern, module_result, run, text, varnline  # noqa: F401  (fixtures)

DISASM_LISTING = r"""
.function onCreated onCreated
        Jmp @END
onCreated:
        PushArray
        EndParams
        FunctionStart
        PushVariable "msg"
        PushString "say \"hi\"\n\t\\ caf\xe9\x01"
        Assign
        PushNumber float "2.50"
        PushNumber -3
        Jeq @DONE
        Ret
DONE:   PushNumber 0
        Ret
        Ret                 ; the compiler's closing Ret: no block leads here
END:
"""

DISASM_EXPECTED = r"""; 14 instructions, 2 strings, 1 function

(entry)  ; at 0
  block 0  ; (entry)
     0  Jmp                 -> 14

function onCreated  ; at 1
  block 1  ; onCreated
     1  PushArray
     2  EndParams
     3  FunctionStart
     4  PushVariable        "msg"
     5  PushString          "say \"hi\"\n\t\\ café\x01"
     6  Assign
     7  PushNumber          2.50
     8  PushNumber          -3
     9  Jeq                 -> 11
  block 10  ; onCreated
    10  Ret
  block 11  ; onCreated
    11  PushNumber          0
    12  Ret
  block 13  ; unreachable
    13  Ret
  block 14  ; end of module
"""


def test_disasm_lists_functions_blocks_and_operands(cli, tmp_path):
    path = tmp_path / "small.gs2bc"
    path.write_bytes(gs2asm.assemble(DISASM_LISTING))
    result = run(cli, "disasm", path)
    assert (result.returncode, result.stderr) == (0, b"")
    assert text(result.stdout) == DISASM_EXPECTED


def test_disasm_of_bad_files_fails_like_the_module(cli, tmp_path, varnline):
    garbage = tmp_path / "garbage.gs2bc"
    garbage.write_bytes(b"\x00\x00\x00\x09\x00\x00\x00\x00")
    truncated = tmp_path / "truncated.gs2bc"
    truncated.write_bytes(gs2asm.assemble(DISASM_LISTING)[:-3])
    for path in (garbage, truncated, tmp_path / "missing.gs2bc"):
        kind, message = module_result(lambda: varnline.decompile_file(str(path)))
        assert kind == "error"
        result = run(cli, "disasm", path)
        assert (result.returncode, result.stdout) == (1, b"")
        assert failure_pattern(path, message).fullmatch(text(result.stderr).rstrip("\n"))


# --- graph -----------------------------------------------------------------------------------

# onCreated: if/else over four blocks (test, then, else, join); `double` is one block.
EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "health.gs2s"

NODE = re.compile(r"^    N\d+ \[style=filled", re.M)
EDGE = re.compile(r"^    N\d+ -> N\d+ \[color=", re.M)


def graph_files(stdout):
    return [Path(line) for line in text(stdout).splitlines()]


@pytest.fixture
def health(tmp_path):
    path = tmp_path / "health.gs2bc"
    path.write_bytes(gs2asm.assemble(EXAMPLE.read_text(encoding="utf-8")))
    return path


def test_graph_writes_numbered_snapshots_of_one_function(cli, health, tmp_path):
    out = tmp_path / "pictures"
    result = run(cli, "graph", health, "--function", "onCreated", "--no-svg", "-o", out)
    assert (result.returncode, result.stderr) == (0, b"")
    files = graph_files(result.stdout)
    assert len(files) >= 2
    assert files == [out / f"01-onCreated-{n:04}.dot" for n in range(1, len(files) + 1)]
    assert sorted(out.iterdir()) == files  # nothing else, no .svg

    documents = [f.read_text(encoding="utf-8") for f in files]
    for document in documents:
        assert document.startswith("digraph CFG {\n") and document.endswith("}\n")
    first = documents[0]
    assert (len(NODE.findall(first)), len(EDGE.findall(first))) == (4, 4)
    assert "penwidth=2" not in first  # the starting picture highlights nothing
    for later in documents[1:]:
        assert later.count("penwidth=2") == 1
    assert len(NODE.findall(documents[-1])) < 4


def test_graph_pictures_name_their_step(cli, health, tmp_path):
    """Each picture's title names the rule that fired and the region it
    worked on: the start, then a commit and its result for every reduction."""
    out = tmp_path / "pictures"
    result = run(cli, "graph", health, "--function", "onCreated", "--no-svg", "-o", out)
    assert result.returncode == 0
    titles = [re.search(r'^    label="([^"]*)"; labelloc="t"', f.read_text(encoding="utf-8"), re.M).group(1)
              for f in graph_files(result.stdout)]
    assert titles[0] == "start"
    rule = r"(linear merge|if/else|loop|tail) at RegionId\(\d+\)"
    for commit, reduced in zip(titles[1::2], titles[2::2]):
        assert re.fullmatch(rule, commit) and reduced == commit + ": reduced"
    assert "if/else at RegionId(0)" in titles


def test_graph_of_every_function_and_svg_beside_each(cli, health, tmp_path):
    if shutil.which("dot") is None:
        pytest.skip("Graphviz dot is not installed")
    out = tmp_path / "pictures"
    result = run(cli, "graph", health, "-o", out)
    assert (result.returncode, result.stderr) == (0, b"")
    files = graph_files(result.stdout)
    prefixes = sorted({f.name.rsplit("-", 1)[0] for f in files})
    assert prefixes == ["00-entry", "01-onCreated", "02-double"]
    for dot in files:
        assert "<svg" in dot.with_suffix(".svg").read_text(encoding="utf-8")

    # without dot on PATH only the .dot files are written
    bare = tmp_path / "bare"
    env = dict(os.environ, PATH=str(tmp_path / "nothing-here"))
    again = run(cli, "graph", health, "-o", bare, env=env)
    assert again.returncode == 0
    assert sorted(p.suffix for p in bare.iterdir()) == [".dot"] * len(files)


def test_graph_failures(cli, health, tmp_path):
    missing = run(cli, "graph", health, "--function", "OnCreated", "-o", tmp_path / "a")
    assert (missing.returncode, text(missing.stderr)) == (1, f"{health}: Function 'OnCreated' not found\n")
    assert not (tmp_path / "a").exists()

    garbage = tmp_path / "garbage.gs2bc"
    garbage.write_bytes(b"\x00\x00\x00\x09")
    bad = run(cli, "graph", garbage, "-o", tmp_path / "b")
    expected = f"{garbage}: BytecodeLoaderError: Invalid section type: 9 (not a GS2 bytecode file)\n"
    assert (bad.returncode, text(bad.stderr)) == (1, expected)


def test_graph_stops_at_the_calls_output_limit(cli, tmp_path):
    """500 sequential ifs (8 KB) would record about 780 MB of snapshots; the
    pictures count against the call's output limit (64 MiB for a small file),
    so the command stops there with a clear error, the pictures up to it
    written."""
    regression = Path(__file__).resolve().parents[1] / "fuzz" / "regressions" / "snapshots-quadratic-500-ifs.gs2fuzz"
    path = tmp_path / "ifs.gs2bc"
    path.write_bytes(regression.read_bytes()[1:])  # without the fuzz option byte
    out = tmp_path / "pictures"
    result = run(cli, "graph", path, "--strict", "--no-svg", "-o", out)
    assert result.returncode == 1
    assert text(result.stderr) == (
        f"{path}: top-level code: An error occurred while decompiling the function: the decompiled text and "
        "region-graph snapshots exceed the limit of 67108864 bytes\n")
    files = graph_files(result.stdout)
    assert sorted(out.iterdir()) == sorted(files) and len(files) > 10
    assert sum(f.stat().st_size for f in files) <= 64 << 20


# --- complete mode ---------------------------------------------------------------------------

# Each listing is a function the Python module rejects and complete mode decompiles.
COMPLETE_CASES = {
    "exp": ("""
        Temp
        PushVariable "x"
        AccessMember
        PushNumber 2
        Exp
        Assign
        PushNumber 0
        Ret
    """, "exp(", False, "run without --strict to decode it"),  # fails while simulating, before any picture
    "endless loop": ("""
LOOP:   Temp
        PushVariable "i"
        AccessMember
        PushNumber 1
        Assign
        Jmp @LOOP
        PushNumber 0
        Ret
    """, "while (true)", True, "run without --strict to print it as while (true)"),  # fails in the structure analysis
}


def onCreated_listing(body):
    return function_listing("onCreated", body, end_label="END")


@pytest.mark.parametrize(
    "body, marker, pictures_before_failure, hint", COMPLETE_CASES.values(), ids=COMPLETE_CASES.keys()
)
def test_complete_mode_is_default_and_strict_fails_like_the_module(
    cli, varnline, tmp_path, body, marker, pictures_before_failure, hint
):
    path = tmp_path / "f.gs2bc"
    path.write_bytes(gs2asm.assemble(onCreated_listing(body)))
    kind, message = module_result(lambda: varnline.decompile_file(str(path)))
    assert kind == "error"

    # the module's text, naming the function and with a hint to leave out --strict
    expected = f"{path}: function onCreated: {message} ({hint})\n"
    strict = run(cli, "decompile", "--strict", path)
    assert (strict.returncode, strict.stdout, text(strict.stderr)) == (1, b"", expected)
    complete = run(cli, "decompile", "--raw", path)
    assert (complete.returncode, complete.stderr) == (0, b"")
    assert marker in text(complete.stdout)

    # graph follows the same switch: strict keeps the pictures up to the failure
    pictures = run(cli, "graph", path, "--function", "onCreated", "--strict", "--no-svg", "-o", tmp_path / "g")
    assert (pictures.returncode, text(pictures.stderr)) == (1, expected)
    assert bool(graph_files(pictures.stdout)) == pictures_before_failure


# --- loader warnings ---------------------------------------------------------------------------


def test_verbose_shows_the_loaders_warnings(cli, tmp_path):
    path = tmp_path / "empty.gs2bc"
    path.write_bytes(gs2asm.sections([(gs2asm.GS1_FLAGS, gs2asm.u32(0)), (gs2asm.FUNCTIONS, b""),
                                      (gs2asm.STRINGS, b""), (gs2asm.INSTRUCTIONS, b"")]))
    quiet = run(cli, "decompile", "--raw", path)
    assert (quiet.returncode, quiet.stdout, quiet.stderr) == (0, b"\n", b"")
    verbose = run(cli, "decompile", "--raw", "--verbose", path)
    assert (verbose.returncode, verbose.stdout) == (0, b"\n")
    assert text(verbose.stderr).splitlines() == [
        f"{path}: warning: No instructions were loaded.",
        f"{path}: warning: Function 'None' at address 0 has no corresponding node in raw_block_address_to_node.",
    ]
