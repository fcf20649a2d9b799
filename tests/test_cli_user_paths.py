"""The `varnline` command on the paths a new user takes: output files and
folders, interruption, standard input, function lists, messages, versions,
Graphviz, and the example script of the quick start.

Like test_cli.py, these run the installed command ($VARNLINE_CLI or
`varnline` on PATH).
"""

import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import time
import tomllib
from pathlib import Path

import gs2asm
import pytest
from test_cli import SUMMARY, corpus, failure_lines, run, text, tree, varnline  # noqa: F401  (fixtures)

REPO = Path(__file__).resolve().parents[1]
EXAMPLE = REPO / "examples" / "health.gs2s"


@pytest.fixture
def health(tmp_path):
    path = tmp_path / "health.gs2bc"
    path.write_bytes(gs2asm.assemble(EXAMPLE.read_text(encoding="utf-8")))
    return path


def function_listing(name, body, entry=""):
    """One function `name` with `body`, and `entry` as top-level code."""
    return f"""
.function {name} {name}
{entry}
        Jmp @END
{name}:
        PushArray
        EndParams
        FunctionStart
{body}
        PushNumber 0
        Ret
        Ret
END:
"""


# --- output files: interruption, safety, placement ---------------------------------------------


def big_bytecode(statements):
    """A function of `statements` string assignments: about 84 bytes of output each."""
    body = (
        '        Temp\n        PushVariable "v"\n        AccessMember\n'
        '        PushString "a fairly long string constant to make the output big"\n        Assign\n'
    ) * statements
    return gs2asm.assemble(function_listing("onCreated", body))


@pytest.mark.parametrize("signal_number", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_interrupted_batch_leaves_no_temporary(cli, tmp_path, signal_number):
    source = tmp_path / "in"
    source.mkdir()
    data = big_bytecode(40000)  # about 3.4 MB of output per file
    for i in range(40):
        (source / f"f{i:02}.gs2bc").write_bytes(data)
    complete = run(cli, "decompile", "--raw", source / "f00.gs2bc").stdout
    assert len(complete) > 3_000_000

    out = tmp_path / "out"
    process = subprocess.Popen([cli, "decompile", "--raw", "-q", "-j", "2", "-o", out, source], stderr=subprocess.DEVNULL)
    # Interrupt while a temporary is being written (or, failing that, once outputs appear).
    caught_temporary = False
    deadline = time.monotonic() + 60
    while process.poll() is None and time.monotonic() < deadline:
        names = os.listdir(out) if out.is_dir() else []
        if any(".gs2.tmp" in name for name in names):
            caught_temporary = True
            break
        if len(names) >= 3:
            break
    process.send_signal(signal_number)
    assert process.wait(timeout=60) == -signal_number  # ends as the signal would have ended it

    names = sorted(os.listdir(out))
    assert not [name for name in names if ".tmp" in name], names
    assert len(names) < 40  # the batch was really cut short
    for name in names:  # what is there is complete
        assert (out / name).read_bytes() == complete, name
    print("temporary seen when the signal was sent:", caught_temporary)


def test_outputs_never_write_through_planted_links(cli, health, tmp_path):
    victim = tmp_path / "victim.txt"
    victim.write_text("precious\n")
    out = tmp_path / "shared"
    out.mkdir()
    expected = run(cli, "decompile", health).stdout
    shutil.copy(health, health.with_name("x.gs2bc"))

    # The command's pid is known before it runs (sh execs it): plant links at
    # every temporary name a predictable scheme (NAME.tmpPID-N) could choose,
    # and at the output name itself.
    process = subprocess.Popen(
        ["sh", "-c", 'read go; exec "$0" "$@"', cli, "decompile", "-q", "-o", out, health, health.with_name("x.gs2bc")],
        stdin=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    for n in range(64):
        for name in ("health.gs2", "x.gs2"):
            (out / f"{name}.tmp{process.pid}-{n}").symlink_to(victim)
    (out / "health.gs2").symlink_to(victim)
    process.communicate(b"go\n", timeout=60)
    assert process.returncode == 0

    assert victim.read_text() == "precious\n"
    for name in ("health.gs2", "x.gs2"):
        written = out / name
        assert not written.is_symlink() and written.read_bytes() == expected
    leftovers = [p.name for p in out.iterdir() if ".tmp" in p.name and not p.is_symlink()]
    assert leftovers == []


def test_output_files_are_0644_before_the_umask(cli, health, tmp_path):
    for umask, mode in [("022", 0o644), ("027", 0o640), ("000", 0o644)]:
        out = tmp_path / f"out{umask}"
        result = subprocess.run(["sh", "-c", f'umask {umask}; exec "$0" "$@"', cli, "decompile", health, "-o",
                                 out / "a.gs2"], capture_output=True)
        assert result.returncode == 0, result.stderr
        assert stat.S_IMODE((out / "a.gs2").stat().st_mode) == mode, umask


def test_output_folder_inside_an_input_folder_keeps_existing_files(cli, corpus, tmp_path):
    folder = tmp_path / "scripts"
    folder.mkdir()
    shutil.copy(corpus / "shape_if.gs2bc", folder / "a.gs2bc")
    shutil.copy(corpus / "shape_for.gs2bc", folder / "b.gs2bc")
    (folder / "a.gs2").write_text("// written by hand\n")
    expected_a = run(cli, "decompile", folder / "a.gs2bc").stdout

    refused = run(cli, "decompile", "-q", folder, "-o", folder)
    assert refused.returncode == 1
    assert failure_lines(refused.stderr) == [
        f"{folder / 'a.gs2bc'}: output {folder / 'a.gs2'} already exists "
        "(the output folder lies inside an input folder; --force replaces it)"
    ]
    assert (folder / "a.gs2").read_text() == "// written by hand\n"
    assert (folder / "b.gs2").is_file()  # new files are still written
    # the same for a file named directly whose output lands beside it, and for a subfolder
    beside = run(cli, "decompile", "-q", folder / "a.gs2bc", folder / "b.gs2bc", "-o", folder)
    assert beside.returncode == 1 and "already exists" in text(beside.stderr)
    (folder / "sub").mkdir()
    (folder / "sub" / "a.gs2").write_text("// mine too\n")
    inside = run(cli, "decompile", "-q", folder, "-o", folder / "sub")
    assert inside.returncode == 1 and (folder / "sub" / "a.gs2").read_text() == "// mine too\n"

    forced = run(cli, "decompile", "-q", "--force", folder, "-o", folder)
    assert forced.returncode == 0
    assert (folder / "a.gs2").read_bytes() == expected_a

    # a separate output folder is replaced on every run, as before
    out = tmp_path / "out"
    assert run(cli, "decompile", "-q", folder, "-o", out).returncode == 0
    (out / "a.gs2").write_text("// stale\n")
    assert run(cli, "decompile", "-q", folder, "-o", out).returncode == 0
    assert tree(out) == ["a.gs2", "b.gs2"]
    assert (out / "a.gs2").read_bytes() == expected_a


def test_unwritable_output_folder_is_one_message(cli, corpus, tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("")
    result = run(cli, "decompile", "-q", corpus, "-o", blocker / "out")
    assert result.returncode == 1
    assert text(result.stderr) == f"varnline decompile: cannot write to {blocker / 'out'}: Not a directory (os error 20)\n"


def test_one_input_and_an_output_file(cli, health, tmp_path):
    expected = run(cli, "decompile", "--raw", health).stdout
    cases = [
        (tmp_path / "result.gs2", None),  # ends in .gs2: a file, not a folder
        (tmp_path / "deep" / "Result.GS2", None),  # any letter case; parents made
        (tmp_path / "existing.txt", b"old"),  # an existing file is replaced
    ]
    for target, before in cases:
        if before is not None:
            target.write_bytes(before)
        result = run(cli, "decompile", "--raw", health, "-o", target)
        assert (result.returncode, result.stderr) == (0, b""), target
        assert target.is_file() and target.read_bytes() == expected, target

    folder = tmp_path / "folder"
    folder.mkdir()
    into_folder = run(cli, "decompile", "--raw", health, "-o", folder)  # an existing folder stays a folder
    assert into_folder.returncode == 0 and (folder / "health.gs2").read_bytes() == expected

    itself = run(cli, "decompile", "--raw", tmp_path / "result.gs2", "-o", tmp_path / "result.gs2")
    assert itself.returncode == 1 and "would overwrite an input file" in text(itself.stderr)


# --- inputs: standard input, function lists, nothing found, links --------------------------------


def test_standard_input(cli, health, tmp_path):
    data = health.read_bytes()
    expected = run(cli, "decompile", "--raw", health).stdout
    piped = subprocess.run([cli, "decompile", "--raw", "-"], input=data, capture_output=True)
    assert (piped.returncode, piped.stdout, piped.stderr) == (0, expected, b"")

    to_file = subprocess.run([cli, "decompile", "--raw", "-", "-o", tmp_path / "s.gs2"], input=data, capture_output=True)
    assert to_file.returncode == 0 and (tmp_path / "s.gs2").read_bytes() == expected

    listing = subprocess.run([cli, "disasm", "-"], input=data, capture_output=True)
    assert listing.stdout == run(cli, "disasm", health).stdout and listing.returncode == 0

    bad = subprocess.run([cli, "decompile", "--raw", "-"], input=b"", capture_output=True)
    assert bad.returncode == 1 and text(bad.stderr).startswith("<stdin>: BytecodeLoaderError")


def test_function_list(cli, health, corpus):
    expected = " 1  onCreated\n34  double\n"  # addresses as `varnline disasm` shows them
    for args in (["functions", health], ["decompile", "--list", health]):
        result = run(cli, *args)
        assert (result.returncode, text(result.stdout), result.stderr) == (0, expected, b"")
    disasm = text(run(cli, "disasm", health).stdout)
    assert "function onCreated  ; at 1" in disasm and "function double  ; at 34" in disasm

    several = run(cli, "functions", health, corpus / "shape_funcdef.gs2bc", health.with_name("missing.gs2bc"))
    assert several.returncode == 1
    assert text(several.stdout).startswith(f"{health}:\n{expected}\n{corpus / 'shape_funcdef.gs2bc'}:\n")
    assert text(several.stderr) == f"{health.with_name('missing.gs2bc')}: No such file or directory (os error 2)\n"


def test_nothing_found_fails_and_skipped_links_are_counted(cli, corpus, tmp_path):
    empty = tmp_path / "empty"
    empty.mkdir()
    (empty / "notes.txt").write_text("")
    nothing = run(cli, "decompile", empty, "-o", tmp_path / "out")
    assert nothing.returncode == 1
    assert text(nothing.stderr).startswith("varnline decompile: no files found")
    assert not (tmp_path / "out").exists()

    folder = tmp_path / "in"
    folder.mkdir()
    shutil.copy(corpus / "shape_if.gs2bc", folder / "a.gs2bc")
    (folder / "linked").symlink_to(corpus, target_is_directory=True)  # a folder link: not followed
    (folder / "dangling.gs2bc").symlink_to(tmp_path / "nowhere.gs2bc")
    (folder / "file-link.gs2bc").symlink_to(corpus / "shape_for.gs2bc")  # a file link is taken
    result = run(cli, "decompile", "-q", folder, "-o", tmp_path / "out2")
    assert result.returncode == 0
    assert tree(tmp_path / "out2") == ["a.gs2", "file-link.gs2"]
    assert re.fullmatch(r"4 of 4 functions readable, 4 verified\n"
                        r"2 of 2 files decompiled, 0 failed, 2 symbolic links skipped \([0-9.]+ s\)\n",
                        text(result.stderr))


# --- messages ---------------------------------------------------------------------------------


def test_failures_name_the_function_and_add_hints(cli, varnline, tmp_path):
    exp_in_function = tmp_path / "fire.gs2bc"
    exp_in_function.write_bytes(gs2asm.assemble(function_listing("onFire", "        PushNumber 2\n        Exp\n        Pop")))
    exp_at_top = tmp_path / "top.gs2bc"
    exp_at_top.write_bytes(gs2asm.assemble(function_listing("onFire", "", entry="        PushNumber 2\n        Exp\n        Pop")))
    html = tmp_path / "page.gs2bc"
    html.write_bytes(b"<html><body>not bytecode</body></html>\n")
    truncated = tmp_path / "cut.gs2bc"
    truncated.write_bytes(exp_in_function.read_bytes()[:-5])

    section_type = int.from_bytes(b"<htm", "big")
    hint_strict = "run without --strict to decode it"
    cases = [  # file, what the command puts before the module's text, the module's text, the hint
        (exp_in_function, "function onFire: ", "Unimplemented Opcode: Exp", hint_strict),
        (exp_at_top, "top-level code: ", "Unimplemented Opcode: Exp", hint_strict),
        (html, "", f"BytecodeLoaderError: Invalid section type: {section_type}", "not a GS2 bytecode file"),
        (truncated, "", "BytecodeLoaderError: GraalIo error: IO error: failed to fill whole buffer",
         "the file is empty or truncated"),
    ]
    lines = [f"{path}: {prefix}{message} ({hint})" for path, prefix, message, hint in cases]
    batch = run(cli, "decompile", "-q", "--strict", "-o", tmp_path / "out", *(case[0] for case in cases))
    assert failure_lines(batch.stderr) == lines
    for (path, _, message, _), line in zip(cases, lines):
        assert text(run(cli, "decompile", "--strict", path).stderr) == line + "\n"
        # the module's own text stays exactly as it was
        with pytest.raises((ValueError, RuntimeError)) as raised:
            varnline.decompile_file(str(path))
        assert str(raised.value) == message


# --- version ----------------------------------------------------------------------------------


def test_one_version_for_command_and_module(cli, varnline):
    version = tomllib.loads((REPO / "pyproject.toml").read_text(encoding="utf-8"))["project"]["version"]
    assert varnline.__version__ == version
    for flag in ("--version", "-V"):
        result = run(cli, flag)
        assert (result.returncode, text(result.stdout), result.stderr) == (0, f"varnline {version}\n", b"")


# --- graph ------------------------------------------------------------------------------------


def test_graph_says_when_graphviz_is_missing(cli, health, tmp_path):
    env = dict(os.environ, PATH=str(tmp_path / "nothing-here"))
    result = run(cli, "graph", health, "--function", "onCreated", "-o", tmp_path / "g", env=env)
    assert result.returncode == 0
    assert "Graphviz" in text(result.stderr) and "no .svg was written" in text(result.stderr)
    assert not list((tmp_path / "g").glob("*.svg"))
    quiet = run(cli, "graph", health, "--function", "onCreated", "--no-svg", "-o", tmp_path / "h", env=env)
    assert quiet.stderr == b""


def test_graph_labels_keep_statement_indentation(cli, health, tmp_path):
    out = tmp_path / "g"
    result = run(cli, "graph", health, "--function", "onCreated", "-o", out)
    assert result.returncode == 0
    last = Path(text(result.stdout).splitlines()[-1])  # the whole if/else folded into one box
    dot = last.read_text(encoding="utf-8")
    assert ">&#160;&#160;&#160;&#160;temp.hp = " in dot  # the branches' statements, one level in
    assert ">{</FONT>" in dot  # the braces themselves stay at their level
    if shutil.which("dot") is None:
        pytest.skip("Graphviz dot is not installed")
    svg = last.with_suffix(".svg").read_text(encoding="utf-8")
    indented = re.findall(r">([\s\xa0]*|(?:&#160;)*)temp\.hp = ", svg)
    assert indented and all(i in ("\xa0" * 4, "&#160;" * 4) for i in indented), indented


# --- the quick start --------------------------------------------------------------------------


def test_run_example_takes_relative_paths_and_says_how_to_go_on(varnline, tmp_path):
    venv = Path(sys.prefix)
    if not (venv / "bin" / "varnline").exists():
        pytest.skip("not running from the virtual environment that holds the command")
    folder = tmp_path / "work"
    folder.mkdir()
    (folder / "h.gs2bc").write_bytes(gs2asm.assemble(EXAMPLE.read_text(encoding="utf-8")))
    result = subprocess.run(["bash", REPO / "scripts" / "run-example.sh", "h.gs2bc", "missing.gs2bc"], cwd=folder,
                            capture_output=True, env=dict(os.environ, VARNLINE_VENV=str(venv)), timeout=600)
    assert result.returncode == 1  # missing.gs2bc
    assert text(result.stdout) == varnline.decompile_file(str(folder / "h.gs2bc"))
    errors = text(result.stderr).splitlines()
    assert errors[0] == f"{folder / 'missing.gs2bc'}: No such file or directory (os error 2)"
    assert f"source {venv}/bin/activate" in errors[-1] and f"{venv}/bin/varnline" in errors[-1]
