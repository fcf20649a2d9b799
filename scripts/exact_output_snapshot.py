"""Writes the exact output of every input the project knows into one folder,
so two builds can be compared byte for byte with `diff -r`.

    PYTHONPATH=BUILD/python_module python scripts/exact_output_snapshot.py OUTDIR [--cli BUILD/cli/varnline]

Inputs: every .gs2bc file of ../shared/corpus, the fuzz regressions, and the
synthetic scaling inputs of bench/bench_pipeline.py at 1x, 10x and 100x.
For each input and each option set of the Python module's Decompiler
(default, minified, no_ssa, K&R braces, decimal) the file OUTDIR/<input>.<mode>
holds the returned text, or "error: <type>: <message>" when the call raised.
With --cli, `varnline decompile --strict` and `--raw` (complete mode) are
recorded as well (stdout, then the exit status).
"""

from __future__ import annotations

import argparse
import pathlib
import subprocess
import sys
import tempfile

REPO_DIR = pathlib.Path(__file__).resolve().parent.parent
CORPUS_DIR = REPO_DIR.parent / "shared" / "corpus"
sys.path.insert(0, str(REPO_DIR / "bench"))
sys.path.insert(0, str(REPO_DIR / "tests"))

import varnline  # noqa: E402
from bench_pipeline import CURVES  # noqa: E402

MODES = {
    "default": {},
    "minified": {"minified": True},
    "nossa": {"no_ssa": True},
    "kandr": {"indent_style": "kandr"},
    "decimal": {"format_hex": False},
}


def inputs(factors: tuple[int, ...] = (1, 10, 100)) -> list[tuple[str, bytes]]:
    """The corpus, the fuzz regressions and the scaling inputs at `factors`."""
    found = [(f"corpus-{p.name}", p.read_bytes()) for p in sorted(CORPUS_DIR.glob("*.gs2bc"))]
    found += [(f"fuzz-{p.name}", p.read_bytes()) for p in sorted((REPO_DIR / "fuzz" / "regressions").glob("*"))]
    for name, generator, base, _unit in CURVES:
        for factor in factors:
            found.append((f"bench-{name.replace(' ', '_')}-{factor}x", generator(base * factor)))
    return found


def record(call) -> bytes:
    try:
        return call().encode("utf-8", "surrogateescape")
    except Exception as error:  # noqa: BLE001 - the failure text is part of the output
        return f"error: {type(error).__name__}: {error}".encode("utf-8", "surrogateescape")


def write_snapshot(argv: list[str], all_inputs, outputs) -> int:
    """Parses OUTDIR [--cli COMMAND] and writes OUTDIR/<input>.<mode> for each
    input from outputs(data, cli): mode -> bytes, where cli(*flags) runs
    `COMMAND decompile *flags` on the input (None without --cli) and returns
    the finished process, its stderr with the input's path as INPUT."""
    parser = argparse.ArgumentParser()
    parser.add_argument("outdir", type=pathlib.Path)
    parser.add_argument("--cli", type=pathlib.Path)
    args = parser.parse_args(argv)
    args.outdir.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        path = pathlib.Path(scratch) / "input.gs2bc"

        def cli(*flags: str) -> subprocess.CompletedProcess:
            run = subprocess.run([str(args.cli), "decompile", *flags, str(path)], capture_output=True)
            run.stderr = run.stderr.replace(str(path).encode(), b"INPUT")
            return run

        for name, data in all_inputs:
            if args.cli:
                path.write_bytes(data)
            for mode, text in outputs(data, cli if args.cli else None).items():
                (args.outdir / f"{name}.{mode}").write_bytes(text)
    print(f"{len(all_inputs)} inputs written to {args.outdir}")
    return 0


def outputs(data: bytes, cli) -> dict[str, bytes]:
    found = {
        mode: record(lambda: varnline.Decompiler(**options).decompile_bytes(data)) for mode, options in MODES.items()
    }
    if cli:
        for mode, flags in (("cli-strict", ["--strict"]), ("cli-complete", ["--raw"])):
            run = cli("--quiet", *flags)
            found[mode] = run.stdout + f"\nexit {run.returncode}\n".encode()
    return found


def main(argv: list[str]) -> int:
    return write_snapshot(argv, inputs(), outputs)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
