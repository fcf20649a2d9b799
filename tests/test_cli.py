"""The installed `varnline` command on real compiled files and on bad input.

The command is looked up as $VARNLINE_CLI or `varnline` on PATH (it is
installed by `pip install .`). The sample corpus lives in ../shared/corpus
beside the repository; tests that need it skip when it is absent.
"""

import hashlib
import os
import pty
import re
import shutil
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[1]
CORPUS = REPO.parent / "shared" / "corpus"

SUMMARY = re.compile(r"^(\d+) of (\d+) files? decompiled, (\d+) failed \([0-9.]+ s\)$")


@pytest.fixture(scope="session")
def corpus():
    if not CORPUS.is_dir():
        pytest.skip("shared corpus not found")
    return CORPUS


@pytest.fixture(scope="session")
def varnline():
    return pytest.importorskip("varnline")


def run(cli, *args, cwd=None, env=None):
    return subprocess.run([cli, *map(str, args)], capture_output=True, cwd=cwd, env=env, timeout=300)


def text(data):
    return data.decode("utf-8")


def module_result(call):
    """('ok', text) or ('error', message) for a call into the Python module."""
    try:
        return "ok", call()
    except (OSError, ValueError, RuntimeError, LookupError) as exc:
        return "error", str(exc)


def tree(root):
    return sorted(p.relative_to(root).as_posix() for p in Path(root).rglob("*") if p.is_file())


def fingerprint(root):
    return {
        p.relative_to(root).as_posix(): (hashlib.sha256(p.read_bytes()).hexdigest(), p.stat().st_mtime_ns)
        for p in Path(root).rglob("*")
        if p.is_file()
    }


def failure_pattern(path, message):
    """The command's line for a file the module rejects with `message`: the
    module's text unchanged, after the name of the function that failed
    (when one did) and before a hint in parentheses (where one applies)."""
    return re.compile(
        rf"{re.escape(str(path))}: (?:(?:function [^:]+|top-level code): )?{re.escape(message)}(?: \(.+\))?"
    )


# Readable mode's count lines: a file's ("path: 3 of 4 functions readable,
# 2 verified") and a batch's totals just before the summary.
COUNTS = re.compile(r"(?:.+: )?\d+ of \d+ functions readable(?:, \d+ verified)?")


def failure_lines(stderr):
    """Every stderr line except the final summary, which must be there, and
    readable mode's count lines."""
    lines = text(stderr).splitlines()
    assert lines and SUMMARY.match(lines[-1]), lines[-1:]
    return [line for line in lines[:-1] if not COUNTS.fullmatch(line)]


# --- batches over the shared corpus ---------------------------------------------------------

STRICT_CASES = [
    # CLI options, matching Decompiler options
    ([], {}),
    (["--decimal"], {"format_hex": False}),
    (["--indent-style", "kandr"], {"indent_style": "kandr"}),
    (["--indent-style=KANDR", "--decimal"], {"indent_style": "kandr", "format_hex": False}),
]


@pytest.mark.parametrize("cli_options, module_options", STRICT_CASES)
def test_strict_batch_is_byte_for_byte_the_module(cli, corpus, varnline, tmp_path, cli_options, module_options):
    before = fingerprint(corpus)
    out = tmp_path / "out"
    result = run(cli, "decompile", "--strict", "-q", "-j", "2", *cli_options, "-o", out, corpus)

    decompiler = varnline.Decompiler(**module_options)
    inputs = sorted(corpus.glob("*.gs2bc"))
    expected_failures, expected_tree = [], []
    for path in inputs:
        kind, value = module_result(lambda: decompiler.decompile_file(str(path)))
        written = out / (path.stem + ".gs2")
        if kind == "ok":
            expected_tree.append(written.name)
            assert written.read_text(encoding="utf-8") == value, path.name
        else:
            expected_failures.append(failure_pattern(corpus / path.name, value))

    assert tree(out) == expected_tree  # only .gs2bc inputs, nothing half-written
    lines = failure_lines(result.stderr)  # the exception's text, input order
    assert len(lines) == len(expected_failures)
    for line, pattern in zip(lines, expected_failures):
        assert pattern.fullmatch(line), line
    summary = SUMMARY.match(text(result.stderr).splitlines()[-1])
    assert summary.groups() == (str(len(expected_tree)), str(len(inputs)), str(len(expected_failures)))
    assert result.returncode == (1 if expected_failures else 0)
    assert result.stdout == b""
    assert fingerprint(corpus) == before


def test_complete_mode_differs_only_where_the_module_fails(cli, corpus, varnline, tmp_path):
    out = tmp_path / "out"
    result = run(cli, "decompile", "--raw", "-q", "-o", out, corpus)
    failed = {line.split(": ", 1)[0] for line in failure_lines(result.stderr)}
    for path in sorted(corpus.glob("*.gs2bc")):
        kind, value = module_result(lambda: varnline.decompile_file(str(path)))
        written = out / (path.stem + ".gs2")
        if kind == "ok":
            assert written.read_text(encoding="utf-8") == value, path.name
        else:
            # complete mode may rescue the file; if not, it is reported, never half-written
            assert written.exists() != (str(corpus / path.name) in failed), path.name
    assert result.returncode == (1 if failed else 0)


def test_parallel_batch_matches_serial_batch(cli, corpus, tmp_path):
    serial = run(cli, "decompile", "-q", "-j", "1", "-o", tmp_path / "one", corpus)
    parallel = run(cli, "decompile", "-q", "-j", "2", "-o", tmp_path / "two", corpus)
    assert failure_lines(parallel.stderr) == failure_lines(serial.stderr)
    assert parallel.returncode == serial.returncode
    names = tree(tmp_path / "one")
    assert names and tree(tmp_path / "two") == names
    for name in names:
        assert (tmp_path / "two" / name).read_bytes() == (tmp_path / "one" / name).read_bytes(), name


def test_single_file_goes_to_stdout_as_the_module_returns_it(cli, corpus, varnline):
    for path in sorted(corpus.glob("shape_*.gs2bc")):
        kind, value = module_result(lambda: varnline.decompile_file(str(path)))
        result = run(cli, "decompile", "--strict", path)
        if kind == "ok":
            assert (result.returncode, text(result.stdout), result.stderr) == (0, value, b""), path.name
        else:
            assert (result.returncode, result.stdout) == (1, b""), path.name
            assert failure_pattern(path, value).fullmatch(text(result.stderr).rstrip("\n")), path.name


def test_function_option_matches_decompile_function(cli, corpus, varnline, tmp_path):
    path = corpus / "shape_funcdef.gs2bc"
    name = "add"  # function add(a, b) in shape_funcdef.gs2
    expected = varnline.Decompiler().decompile_function(str(path), name)

    single = run(cli, "decompile", "--strict", "--function", name, path)
    assert (single.returncode, text(single.stdout)) == (0, expected + "\n")

    # in a batch, files without the function fail with the LookupError text
    batch = run(cli, "decompile", "--strict", "-q", "--function", name, "-o", tmp_path, path, corpus / "shape_if.gs2bc")
    assert batch.returncode == 1
    assert (tmp_path / "shape_funcdef.gs2").read_text(encoding="utf-8") == expected + "\n"
    assert failure_lines(batch.stderr) == [f"{corpus / 'shape_if.gs2bc'}: Function '{name}' not found"]


# --- folder walks and output trees ----------------------------------------------------------


@pytest.fixture
def nested(corpus, tmp_path):
    """in/a/b/deep.gs2bc, in/a/top.GS2BC, in/a/notes.txt, in/other.bin, in/bad.gs2bc."""
    root = tmp_path / "in"
    (root / "a" / "b").mkdir(parents=True)
    shutil.copy(corpus / "shape_if.gs2bc", root / "a" / "b" / "deep.gs2bc")
    shutil.copy(corpus / "shape_while.gs2bc", root / "a" / "top.GS2BC")
    shutil.copy(corpus / "shape_for.gs2bc", root / "other.bin")
    (root / "a" / "notes.txt").write_text("not bytecode")
    (root / "bad.gs2bc").write_bytes(b"\x00\x00\x00\x09garbage")
    return root


WALK_CASES = [
    ([], ["a/b/deep.gs2", "a/top.gs2"], ["bad.gs2bc"]),
    (["--ext", ".bin"], ["other.gs2"], []),
    (["--ext", "bin,gs2bc"], ["a/b/deep.gs2", "a/top.gs2", "other.gs2"], ["bad.gs2bc"]),
    (["--ext", "*"], ["a/b/deep.gs2", "a/top.gs2", "other.gs2"], ["a/notes.txt", "bad.gs2bc"]),
]


@pytest.mark.parametrize("options, outputs, failures", WALK_CASES)
def test_folder_walk_mirrors_the_tree(cli, nested, tmp_path, options, outputs, failures):
    before = fingerprint(nested)
    out = tmp_path / "out"
    result = run(cli, "decompile", "-q", *options, "-o", out, nested)
    assert tree(out) == outputs
    assert [line.split(": ", 1)[0] for line in failure_lines(result.stderr)] == [str(nested / f) for f in failures]
    assert result.returncode == (1 if failures else 0)
    assert fingerprint(nested) == before


def test_bad_file_reports_the_module_error(cli, nested, tmp_path, varnline):
    expected = module_result(lambda: varnline.decompile_file(str(nested / "bad.gs2bc")))
    assert expected == ("error", "BytecodeLoaderError: Invalid section type: 9")
    result = run(cli, "decompile", "-q", "-o", tmp_path / "out", nested)
    expected = f"{nested / 'bad.gs2bc'}: BytecodeLoaderError: Invalid section type: 9 (not a GS2 bytecode file)"
    assert expected in failure_lines(result.stderr)


def test_outputs_never_overwrite_inputs_or_each_other(cli, corpus, tmp_path):
    first, second = tmp_path / "first", tmp_path / "second"
    for folder in (first, second):
        folder.mkdir()
        shutil.copy(corpus / "shape_if.gs2bc", folder / "same.gs2bc")
    source = first / "source.gs2"
    source.write_bytes((corpus / "shape_if.gs2bc").read_bytes())  # bytecode under a source name
    before = fingerprint(tmp_path)

    # first/ into itself with every file taken: source.gs2 would become its own output;
    # a file named again after its folder runs once
    result = run(cli, "decompile", "-q", "--ext", "*", "-o", first, first, second, first / "same.gs2bc")
    assert failure_lines(result.stderr) == [
        f"{first / 'source.gs2'}: output {first / 'source.gs2'} would overwrite an input file",
        f"{second / 'same.gs2bc'}: output {first / 'same.gs2'} is already written for {first / 'same.gs2bc'}",
    ]
    assert result.returncode == 1
    assert SUMMARY.match(text(result.stderr).splitlines()[-1]).groups() == ("1", "3", "2")
    after = fingerprint(tmp_path)
    assert (first / "same.gs2").read_text(encoding="utf-8").strip()
    del after["first/same.gs2"]
    assert after == before


# --- bad inputs and usage errors -------------------------------------------------------------


def test_unreadable_inputs_fail_with_the_os_error(cli, tmp_path):
    cases = [
        (tmp_path / "missing.gs2bc", "No such file or directory (os error 2)"),
        (
            tmp_path / "empty.gs2bc",
            "BytecodeLoaderError: GraalIo error: IO error: failed to fill whole buffer (the file is empty or truncated)",
        ),
    ]
    (tmp_path / "empty.gs2bc").write_bytes(b"")
    for path, message in cases:
        result = run(cli, "decompile", path)
        assert (result.returncode, result.stdout, text(result.stderr)) == (1, b"", f"{path}: {message}\n")

    batch = run(cli, "decompile", "-q", "-o", tmp_path / "out", *(p for p, _ in cases))
    assert batch.returncode == 1
    assert failure_lines(batch.stderr) == [f"{p}: {m}" for p, m in cases]
    assert not (tmp_path / "out").exists() or tree(tmp_path / "out") == []


USAGE_CASES = [
    [],
    ["bogus"],
    ["decompile"],
    ["decompile", "--bogus", "x.gs2bc"],
    ["decompile", "--indent-style", "gnu", "x.gs2bc"],
    ["decompile", "-j", "0", "x.gs2bc"],
    ["decompile", "-j", "two", "x.gs2bc"],
    ["decompile", "--ext", ",", "-o", "out", "x.gs2bc"],
    ["decompile", "--quiet=yes", "x.gs2bc"],
    ["decompile", "a.gs2bc", "b.gs2bc"],
    ["decompile", "x.gs2bc", "-o"],
    ["disasm"],
    ["disasm", "a.gs2bc", "b.gs2bc"],
    ["graph", "x.gs2bc"],
    ["graph", "-o", "out"],
    ["functions"],
    ["functions", "--bogus", "x.gs2bc"],
    ["decompile", "-", "-", "-o", "out"],
]


@pytest.mark.parametrize("args", USAGE_CASES, ids=lambda a: " ".join(a) or "nothing")
def test_usage_errors_exit_2(cli, tmp_path, args):
    result = run(cli, *args, cwd=tmp_path)
    assert result.returncode == 2
    assert result.stdout == b""
    assert "usage: varnline" in text(result.stderr) and "--help" in text(result.stderr)
    assert tree(tmp_path) == []  # nothing read, nothing written


@pytest.mark.parametrize("command", ["decompile", "disasm", "graph", "functions"])
def test_every_command_has_help(cli, command):
    for flag in ("-h", "--help"):
        result = run(cli, command, flag)
        assert result.returncode == 0 and result.stderr == b""
        assert text(result.stdout).startswith(f"usage: varnline {command}")
    assert command in text(run(cli, "--help").stdout)


# --- progress on a terminal ------------------------------------------------------------------


def run_with_tty_stderr(cli, *args):
    """Runs with stderr on a pseudo-terminal, read while the command runs so
    that a slow run never fills the terminal's buffer."""
    leader, follower = pty.openpty()
    try:
        process = subprocess.Popen([cli, *map(str, args)], stdout=subprocess.DEVNULL, stderr=follower)
    finally:
        os.close(follower)
    chunks = []
    try:
        while True:
            try:
                chunk = os.read(leader, 65536)
            except OSError:  # EIO once the command has exited and the pty is drained
                break
            if not chunk:
                break
            chunks.append(chunk)
    finally:
        os.close(leader)
    return process.wait(timeout=300), b"".join(chunks).decode("utf-8")


def test_progress_bar_only_on_a_terminal_without_quiet(cli, corpus, tmp_path):
    status, shown = run_with_tty_stderr(cli, "decompile", "-o", tmp_path / "bar", corpus)
    count = len(list(corpus.glob("*.gs2bc")))
    # Once a file has failed the bar also counts failures: "6/270 (1 failed)".
    bar = rf"\[[#.]+\] \d+/{count}( \(\d+ failed\))?  [0-9.]+ files/s  ETA (\d+:\d\d|--:--)"
    assert re.search(bar, shown), shown
    # The bar is cleared for the summary (and readable mode's totals before it).
    assert SUMMARY.match(shown.split("\r\x1b[K")[-1].rstrip("\r\n").splitlines()[-1])

    status_quiet, quiet = run_with_tty_stderr(cli, "decompile", "-q", "-o", tmp_path / "quiet", corpus)
    assert "files/s" not in quiet and "\x1b[K" not in quiet
    assert status == status_quiet

    piped = run(cli, "decompile", "-o", tmp_path / "piped", corpus)
    assert b"files/s" not in piped.stderr
