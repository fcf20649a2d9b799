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

import pathlib
import sys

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


def outputs(data: bytes, cli) -> dict[str, bytes]:
    found = {mode: record(lambda: varnline.decompile_readable(data, **options)) for mode, options in MODES.items()}
    if cli:
        run = cli()
        found["cli"] = run.stdout + b"\n--stderr--\n" + run.stderr + f"\nexit {run.returncode}\n".encode()
    return found


def main(argv: list[str]) -> int:
    return exact_output_snapshot.write_snapshot(argv, inputs(), outputs)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
