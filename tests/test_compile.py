"""The compiler through `varnline.compile_source` and `varnline compile`.

The corpus pairs (../shared/corpus, `shape_*`/`pair_*` sources beside their
bytecode) are the reference: each source compiles to exactly those bytes.
"""

import re
import shutil
import subprocess
from pathlib import Path

import pytest

varnline = pytest.importorskip("varnline")

REPO = Path(__file__).resolve().parents[1]
CORPUS = REPO.parent / "shared" / "corpus"
SUMMARY = re.compile(r"^(\d+) of (\d+) files? compiled, (\d+) failed \([0-9.]+ s\)$")


def pair_sources():
    if not CORPUS.is_dir():
        return []
    return sorted(p for p in CORPUS.glob("*.gs2") if p.name.startswith(("shape_", "pair_")))


def run(cli, *args, cwd=None):
    return subprocess.run([cli, *map(str, args)], capture_output=True, cwd=cwd, timeout=300)


@pytest.mark.parametrize("source", pair_sources(), ids=lambda p: p.stem)
def test_pair_compiles_to_its_bytecode(source):
    expected = source.with_suffix(".gs2bc").read_bytes()
    assert varnline.compile_source(source.read_text(encoding="utf-8")) == expected


def test_compiled_source_decompiles():
    code = varnline.compile_source('function onCreated() {\n  this.hp = 100;\n  echo("hi");\n}\n')
    assert isinstance(code, bytes) and code.endswith(b"\n")
    text = varnline.decompile_bytes(code)
    assert "function onCreated()" in text and "echo(" in text


@pytest.mark.parametrize(
    "source, message",
    [
        ('x = "open;', 'line 1, column 5: unterminated string'),
        ("x = 1;\n/* never closed", "line 2, column 1: unterminated comment"),
        ("if (a) {\n  x = 1;\n", "line 1, column 8: unclosed '{'"),
        ("x = \x01;", "line 1, column 5: unexpected character byte 0x01"),
        ("x = " + "(" * 3000 + "1" + ")" * 3000 + ";", "nesting too deep"),
        ("x |= 2;", "line 1, column 3: the operator '|=' is not supported"),
    ],
)
def test_invalid_source_raises_value_error_with_location(source, message):
    with pytest.raises(ValueError) as info:
        varnline.compile_source(source)
    assert message in str(info.value)
    assert str(info.value).startswith("line ")


def test_argument_must_be_str():
    with pytest.raises(TypeError):
        varnline.compile_source(b"x = 1;")
    with pytest.raises(ValueError):  # a lone surrogate cannot be encoded
        varnline.compile_source('x = "\ud800";')


def test_non_ascii_text_is_kept_as_utf8():
    code = varnline.compile_source('x = "caf\u00e9";')
    assert "caf\u00e9".encode("utf-8") + b"\0" in code


# --- the command -----------------------------------------------------------------


def test_one_source_is_written_beside_itself(cli, tmp_path):
    src = tmp_path / "weapon.gs2"
    src.write_text("function onCreated() { this.a = 1; }\n")
    result = run(cli, "compile", src)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "weapon.gs2bc").read_bytes() == varnline.compile_source(src.read_text())
    out = tmp_path / "elsewhere.bin"
    assert run(cli, "compile", src, "-o", out).returncode == 0
    assert out.read_bytes() == (tmp_path / "weapon.gs2bc").read_bytes()
    folder = tmp_path / "bin"
    folder.mkdir()
    assert run(cli, "compile", src, "-o", folder).returncode == 0
    assert (folder / "weapon.gs2bc").read_bytes() == out.read_bytes()


def test_error_is_path_line_column_and_batch_goes_on(cli, tmp_path):
    srcdir = tmp_path / "src"
    (srcdir / "sub").mkdir(parents=True)
    (srcdir / "good.gs2").write_text("x = 1;\n")
    (srcdir / "sub" / "bad.gs2").write_text("x = 1;\nif (x {\n")
    (srcdir / "notes.txt").write_text("not a source")
    result = run(cli, "compile", "-q", srcdir, "-o", tmp_path / "out")
    assert result.returncode == 1
    lines = result.stderr.decode().splitlines()
    assert lines[0] == f"{srcdir / 'sub' / 'bad.gs2'}:2:7: expected ')' but found '{{'"
    assert SUMMARY.match(lines[-1]) and lines[-1].startswith("1 of 2 files compiled, 1 failed")
    assert (tmp_path / "out" / "good.gs2bc").read_bytes() == varnline.compile_source("x = 1;\n")
    assert not (tmp_path / "out" / "sub" / "bad.gs2bc").exists()


def test_corpus_folder_compiles_to_a_mirrored_tree(cli, tmp_path):
    sources = pair_sources()
    if not sources:
        pytest.skip("shared corpus not found")
    srcdir = tmp_path / "in"
    srcdir.mkdir()
    for s in sources:
        shutil.copy(s, srcdir / s.name)
    result = run(cli, "compile", "-q", "-j", "2", srcdir, "-o", tmp_path / "out")
    assert result.returncode == 0, result.stderr
    for s in sources:
        assert (tmp_path / "out" / s.with_suffix(".gs2bc").name).read_bytes() == s.with_suffix(".gs2bc").read_bytes()


def test_usage_errors(cli, tmp_path):
    a = tmp_path / "a.gs2"
    a.write_text("x = 1;")
    assert run(cli, "compile").returncode == 2
    assert run(cli, "compile", a, a.with_name("b.gs2")).returncode == 2  # several sources need -o
    assert run(cli, "compile", a, "-o", "").returncode == 2
    missing = run(cli, "compile", tmp_path / "missing.gs2")
    assert missing.returncode == 1 and b"missing.gs2" in missing.stderr


# --- the batch behaviour compile shares with decompile -----------------------------------
# Each case runs for both commands: the input a command reads, its extension, and the
# extension of what it writes.

BATCH_KINDS = [
    pytest.param("compile", ".gs2", ".gs2bc", lambda: b"x = 1;\n", id="compile"),
    pytest.param("decompile", ".gs2bc", ".gs2", lambda: varnline.compile_source("x = 1;\n"), id="decompile"),
]


@pytest.mark.parametrize("command, ext, out_ext, content", BATCH_KINDS)
def test_batch_nothing_found_and_unwritable_folder_are_one_message(cli, tmp_path, command, ext, out_ext, content):
    empty = tmp_path / "empty"
    empty.mkdir()
    (empty / "notes.txt").write_text("")
    nothing = run(cli, command, empty, "-o", tmp_path / "out")
    assert nothing.returncode == 1
    assert nothing.stderr.decode().startswith(f"varnline {command}: no files found (folders are searched for {ext};")
    assert not (tmp_path / "out").exists()

    folder = tmp_path / "in"
    folder.mkdir()
    for name in ("a", "b"):
        (folder / name).with_suffix(ext).write_bytes(content())
    blocker = tmp_path / "file"
    blocker.write_text("")
    result = run(cli, command, "-q", folder, "-o", blocker / "out")
    assert result.returncode == 1
    assert result.stderr.decode() == (
        f"varnline {command}: cannot write to {blocker / 'out'}: Not a directory (os error 20)\n")


@pytest.mark.parametrize("command, ext, out_ext, content", BATCH_KINDS)
def test_batch_counts_skipped_links(cli, tmp_path, command, ext, out_ext, content):
    folder = tmp_path / "in"
    (folder / "sub").mkdir(parents=True)
    (folder / "a").with_suffix(ext).write_bytes(content())
    (folder / "linked").symlink_to(folder / "sub", target_is_directory=True)  # not followed
    (folder / "dangling").with_suffix(ext).symlink_to(tmp_path / "nowhere")
    result = run(cli, command, "-q", folder, "-o", tmp_path / "out")
    assert result.returncode == 0, result.stderr
    lines = result.stderr.decode().splitlines()
    assert re.fullmatch(rf"1 of 1 file {command}d, 0 failed, 2 symbolic links skipped \([0-9.]+ s\)", lines[-1])
    # Readable decompiling gives its totals just before the summary.
    assert lines[:-1] == (["1 of 1 functions readable, 1 verified"] if command == "decompile" else [])
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["a" + out_ext]


@pytest.mark.parametrize("command, ext, out_ext, content", BATCH_KINDS)
def test_batch_output_inside_an_input_folder_keeps_existing_files(cli, tmp_path, command, ext, out_ext, content):
    folder = tmp_path / "scripts"
    folder.mkdir()
    (folder / "a").with_suffix(ext).write_bytes(content())
    (folder / "b").with_suffix(ext).write_bytes(content())
    mine = (folder / "a").with_suffix(out_ext)
    mine.write_bytes(b"// written by hand\n")

    refused = run(cli, command, "-q", folder, "-o", folder)
    assert refused.returncode == 1
    assert refused.stderr.decode().splitlines()[0] == (
        f"{mine.with_suffix(ext)}: output {mine} already exists "
        "(the output folder lies inside an input folder; --force replaces it)")
    assert mine.read_bytes() == b"// written by hand\n"
    assert (folder / "b").with_suffix(out_ext).is_file()  # new files are still written

    forced = run(cli, command, "-q", "--force", folder, "-o", folder)
    assert forced.returncode == 0, forced.stderr
    assert mine.read_bytes() == (folder / "b").with_suffix(out_ext).read_bytes()


def test_compile_reads_standard_input_in_a_batch(cli, tmp_path):
    (tmp_path / "a.gs2").write_text("x = 1;\n")
    result = subprocess.run([cli, "compile", "-q", tmp_path / "a.gs2", "-", "-o", tmp_path / "out"],
                            input=b"y = 2;\n", capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "out" / "stdin.gs2bc").read_bytes() == varnline.compile_source("y = 2;\n")
    assert run(cli, "compile", "-").returncode == 2  # no name to write beside
