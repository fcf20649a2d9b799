"""Readable mode: `varnline.decompile_readable` and `varnline decompile`'s default.

Sources are compiled with `varnline.compile_source`, lifted back and expected
as written; the text of each function is verified by compiling it again.
"""

import re
import subprocess
import threading

import gs2asm
import pytest

varnline = pytest.importorskip("varnline")

SOURCE = """function onCreated()
{
    temp.total = 0;
    for (temp.i = 0; temp.i < 10; temp.i++)
    {
        if (temp.i == 3)
        {
            continue;
        }
        temp.total += temp.i;
    }
    switch (this.mode)
    {
        case 1:
        case 2:
            this.x = this.mode == 1 ? "one" : "two";
            break;
        default:
            this.x = 0;
    }
    this.ok = (temp.a || temp.b) && !temp.c;
}

function other(a)
{
    return a @ "!";
}
"""


@pytest.fixture(scope="module")
def source_bytes():
    return varnline.compile_source(SOURCE)


def test_source_comes_back_as_written(source_bytes):
    assert varnline.decompile_readable(source_bytes) == SOURCE


@pytest.mark.parametrize("wrap", [bytes, bytearray, memoryview], ids=["bytes", "bytearray", "memoryview"])
def test_any_bytes_like_object(source_bytes, wrap):
    assert varnline.decompile_readable(wrap(source_bytes)) == SOURCE


def test_one_function_and_the_options(source_bytes):
    assert varnline.decompile_readable(source_bytes, "other") == 'function other(a)\n{\n    return a @ "!";\n}'
    assert varnline.decompile_readable(source_bytes, function_name="other", indent_style="KandR") == (
        'function other(a) {\n    return a @ "!";\n}'
    )
    hexed = varnline.decompile_readable(varnline.compile_source("this.x = 255;\n"), format_hex=True, verify=False)
    assert hexed == "this.x = 0xff;\n"


def test_errors():
    with pytest.raises(ValueError, match="BytecodeLoaderError"):
        varnline.decompile_readable(b"")
    with pytest.raises(LookupError, match="Function 'nope' not found"):
        varnline.decompile_readable(varnline.compile_source("function f() {}\n"), "nope")
    with pytest.raises(ValueError, match="indent_style"):
        varnline.decompile_readable(b"", indent_style="gnu")
    with pytest.raises(TypeError):
        varnline.decompile_readable("not bytes")
    with pytest.raises(TypeError):
        varnline.decompile_readable(b"", verify=1)
    with pytest.raises(TypeError):
        varnline.decompile_readable(b"", None, "allman")  # the options are keyword-only


def test_exact_functions_keep_their_text(source_bytes):
    # The module's specified functions still print complete-mode temporaries.
    assert "lit = " in varnline.decompile_bytes(source_bytes)


def test_the_interpreter_lock_is_released():
    # A file of many functions takes a while; the main thread keeps running
    # Python code meanwhile only if the call lets go of the lock.
    body = "".join(f"function f{k}(a)\n{{\n    if (a > {k} && a < {k + 9})\n    {{\n        echo(a * {k});\n    }}\n}}\n" for k in range(2000))
    data = varnline.compile_source(body)
    results = []
    worker = threading.Thread(target=lambda: results.append(varnline.decompile_readable(data)))
    ticks = 0
    worker.start()
    while worker.is_alive():
        ticks += 1
    worker.join()
    assert results and results[0].count("function f") == 2000
    assert ticks > 1000


def test_command_prints_readable_text_by_default(cli, tmp_path, source_bytes):
    path = tmp_path / "f.gs2bc"
    path.write_bytes(source_bytes)
    readable = subprocess.run([cli, "decompile", str(path)], capture_output=True, timeout=120)
    assert readable.returncode == 0
    assert readable.stdout.decode() == SOURCE
    assert readable.stderr.decode() == f"{path}: 3 of 3 functions readable, 3 verified\n"

    unverified = subprocess.run([cli, "decompile", "--no-verify", str(path)], capture_output=True, timeout=120)
    assert unverified.stdout.decode() == SOURCE
    assert unverified.stderr.decode() == f"{path}: 3 of 3 functions readable\n"

    raw = subprocess.run([cli, "decompile", "--raw", str(path)], capture_output=True, timeout=120)
    assert "lit = " in raw.stdout.decode() and raw.stderr == b""
    strict = subprocess.run([cli, "decompile", "--strict", str(path)], capture_output=True, timeout=120)
    assert strict.stdout.decode() == varnline.decompile_bytes(source_bytes)
    both = subprocess.run([cli, "decompile", "--raw", "--strict", str(path)], capture_output=True, timeout=120)
    assert both.returncode == 2


def construct_boxes(picture):
    """(kind, kind of the enclosing box or None) for each construct box, in order."""
    boxes, open_boxes = [], []
    for line in picture.splitlines():
        label = re.match(r' *label="([a-z/ ]+) \(\d+-\d+\)"; color=', line)
        if label:
            boxes.append((label.group(1), open_boxes[-1] if open_boxes else None))
            open_boxes.append(label.group(1))
        elif line == "    }":
            open_boxes.pop()
    return boxes


def test_graph_draws_the_constructs_readable_mode_recognised(cli, tmp_path, source_bytes):
    path = tmp_path / "f.gs2bc"
    path.write_bytes(source_bytes)
    out = tmp_path / "pictures"
    result = subprocess.run([cli, "graph", str(path), "--readable", "--no-svg", "-o", str(out)],
                            capture_output=True, timeout=120)
    assert (result.returncode, result.stderr) == (0, b"")
    names = ["00-entry-readable.dot", "01-onCreated-readable.dot", "02-other-readable.dot"]
    assert result.stdout.decode().splitlines() == [str(out / n) for n in names]
    picture = (out / names[1]).read_text(encoding="utf-8")
    assert 'label="function onCreated: readable"' in picture
    # The if of the continue inside the for loop; the switch after it; the
    # && / || value makes no box.
    assert construct_boxes(picture) == [("for", None), ("if", "for"), ("switch", None)]
    # Every block is drawn once.
    blocks = re.findall(r"^    (B\d+) \[style=filled", picture, re.M)
    assert len(blocks) == len(set(blocks)) > 5

    usage = subprocess.run([cli, "graph", str(path), "--readable", "--strict", "-o", str(out)],
                           capture_output=True, timeout=120)
    assert usage.returncode == 2 and b"exclude each other" in usage.stderr


FALLBACK_LISTING = """.function f f
        Jmp @END
f:
        PushArray
        EndParams
        FunctionStart
        PushNumber 1
        PushNumber 2
        Jne @X
        Ret
X:      Ret
        Ret
END:
"""


def test_batch_reports_each_file_short_of_verified_and_the_totals(cli, tmp_path, source_bytes):
    (tmp_path / "in").mkdir()
    good, odd = tmp_path / "in" / "good.gs2bc", tmp_path / "in" / "odd.gs2bc"
    good.write_bytes(source_bytes)
    odd.write_bytes(gs2asm.assemble(FALLBACK_LISTING))  # one value for a test and two Rets: f falls back

    def batch(*options):
        result = subprocess.run([cli, "decompile", str(tmp_path / "in"), "-o", str(tmp_path / "out"), "--force",
                                 *options], capture_output=True, timeout=120)
        assert result.returncode == 0
        return result.stderr.decode().splitlines()

    lines = batch()
    assert lines[:2] == [f"{odd}: 1 of 2 functions readable, 1 verified", "4 of 5 functions readable, 4 verified"]
    assert re.fullmatch(r"2 of 2 files decompiled, 0 failed \(\d+\.\d\d s\)", lines[2]) and len(lines) == 3
    assert "is printed in complete mode" in (tmp_path / "out" / "odd.gs2").read_text(encoding="utf-8")

    assert batch("--verbose")[:2] == [f"{good}: 3 of 3 functions readable, 3 verified",
                                      f"{odd}: 1 of 2 functions readable, 1 verified"]
    assert batch("--no-verify", "--quiet")[:1] == ["4 of 5 functions readable"]
    assert len(batch("--raw")) == 1  # complete mode counts nothing
