"""Writes the readable-mode output of every input the project knows into one
folder, so two builds can be compared byte for byte with `diff -r`.

    PYTHONPATH=BUILD/python_module python scripts/readable_output_snapshot.py OUTDIR [--cli BUILD/cli/varnline]

Inputs: every .gs2bc file of ../shared/corpus, the fuzz regressions, the
synthetic scaling inputs of bench/bench_pipeline.py at 1x and 10x and the
readable benchmark's inputs. For each input and each option set of
decompile_readable the file OUTDIR/<input>.<mode> holds the returned text,
or "error: <type>: <message>" when the call raised. With --cli, the
command's default readable output (stdout, stderr, exit status) is recorded
as well.
"""

from __future__ import annotations

import argparse
import pathlib
import subprocess
import sys
import tempfile

REPO_DIR = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO_DIR / "bench"))
sys.path.insert(0, str(REPO_DIR / "scripts"))

import varnline  # noqa: E402
import bench_readable  # noqa: E402
from exact_output_snapshot import record  # noqa: E402
import exact_output_snapshot  # noqa: E402

MODES = {
    "verified": {},
    "noverify": {"verify": False},
    "kandr-hex": {"indent_style": "kandr", "format_hex": True},
}


def inputs() -> list[tuple[str, bytes]]:
    found = exact_output_snapshot.inputs((1, 10))
    found.append(("readable-big_function-30", bench_readable.big_function(30)))
    found.append(("readable-many_functions-100", bench_readable.many_functions(100)))
    return found


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("outdir", type=pathlib.Path)
    parser.add_argument("--cli", type=pathlib.Path)
    args = parser.parse_args(argv)
    args.outdir.mkdir(parents=True, exist_ok=True)
    all_inputs = inputs()
    with tempfile.TemporaryDirectory() as scratch:
        for name, data in all_inputs:
            for mode, options in MODES.items():
                text = record(lambda: varnline.decompile_readable(data, **options))
                (args.outdir / f"{name}.{mode}").write_bytes(text)
            if args.cli:
                path = pathlib.Path(scratch) / "input.gs2bc"
                path.write_bytes(data)
                run = subprocess.run([str(args.cli), "decompile", str(path)], capture_output=True)
                (args.outdir / f"{name}.cli").write_bytes(
                    run.stdout + b"\n--stderr--\n" + run.stderr.replace(str(path).encode(), b"INPUT")
                    + f"\nexit {run.returncode}\n".encode())
    print(f"{len(all_inputs)} inputs written to {args.outdir}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
