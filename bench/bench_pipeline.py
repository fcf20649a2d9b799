"""Whole-pipeline benchmarks through the installed `varnline` module.

    python bench/bench_pipeline.py [--quick] [--markdown]

Measures
  1. corpus throughput: every file of ../shared/corpus, decompiled over and
     over for a few seconds: files/s, instructions/s, MB/s;
  2. scaling curves at 1x, 10x and 100x for instructions per file, blocks per
     function and functions per file: best time of several runs, and the
     peak resident memory of a fresh interpreter that builds the input and
     decompiles it once (its growth over the interpreter with the input
     built and not yet decompiled);
  3. the cost of the Python call itself on a tiny file, next to a call that
     fails in the loader and a call of a trivial builtin.
Nothing here asserts: the figures go to BENCHMARKS.md.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import platform
import struct
import subprocess
import sys
import textwrap
import time
import timeit

REPO_DIR = pathlib.Path(__file__).resolve().parent.parent
TESTS_DIR = REPO_DIR / "tests"
CORPUS_DIR = REPO_DIR.parent / "shared" / "corpus"
sys.path.insert(0, str(TESTS_DIR))

import varnline  # noqa: E402
from gs2asm import (  # noqa: E402
    CARRIERS,
    FUNCTIONS,
    GS1_FLAGS,
    IMM_FLOAT,
    INSTRUCTIONS,
    OPCODES,
    STRINGS,
    cstring,
    number_operand,
    sections,
    string_operand,
    u32,
)

O = OPCODES
CARRIER_SIZES = {0xF0: 1, 0xF1: 2, 0xF2: 4, 0xF3: 1, 0xF4: 2, 0xF5: 4}


def op(name: str) -> bytes:
    return bytes([O[name]])


def file_of(instructions: bytes, strings=(), functions=()) -> bytes:
    return sections([
        (GS1_FLAGS, u32(0)),
        (FUNCTIONS, b"".join(u32(address) + cstring(name) for address, name in functions)),
        (STRINGS, b"".join(cstring(text) for text in strings)),
        (INSTRUCTIONS, instructions),
    ])


def count_instructions(data: bytes) -> int:
    """Instructions of a well-formed file (operand carriers not counted)."""
    position = 0
    for _ in range(4):
        kind, length = struct.unpack_from(">II", data, position)
        position += 8
        if kind == INSTRUCTIONS:
            payload = data[position:position + length]
            count = i = 0
            while i < len(payload):
                code = payload[i]
                i += 1
                if code in CARRIER_SIZES:
                    i += CARRIER_SIZES[code]
                elif code == IMM_FLOAT:
                    i = payload.index(b"\0", i) + 1
                elif code not in CARRIERS:
                    count += 1
            return count
        position += length
    return 0


# ---- synthetic inputs: one knob each -------------------------------------


def straight_line(statements: int) -> bytes:
    """temp.a = N; repeated: 5 instructions a statement, one block."""
    head = op("Temp") + op("PushVariable") + string_operand(0) + op("AccessMember") + op("PushNumber")
    code = b"".join(head + number_operand(i % 100) + op("Assign") for i in range(statements)) + op("Ret")
    return file_of(code, strings=["a"])


def sequential_ifs(count: int) -> bytes:
    """if (a) temp.b = i; repeated: two blocks an if, one function."""
    parts = []
    for i in range(count):
        parts.append(op("PushVariable") + string_operand(0) + op("Jne") + number_operand((i + 1) * 7))
        parts.append(op("Temp") + op("PushVariable") + string_operand(1) + op("AccessMember"))
        parts.append(op("PushNumber") + number_operand(i % 1000) + op("Assign"))
    return file_of(b"".join(parts) + op("Ret"), strings=["a", "b"])


def many_functions(count: int) -> bytes:
    """`count` small functions in the compiler's layout (Jmp END before each)."""
    end = count * 6
    parts = []
    functions = []
    for i in range(count):
        functions.append((i * 6 + 1, f"f{i}"))
        parts.append(op("Jmp") + number_operand(end) + op("PushArray") + op("EndParams") + op("FunctionStart"))
        parts.append(op("PushNumber") + number_operand(i) + op("Ret"))
    return file_of(b"".join(parts) + op("Ret"), functions=functions)


CURVES = [
    # (name, generator, base size, unit)
    ("instructions per file", straight_line, 2_000, "statements (5 instructions each)"),
    ("blocks per function", sequential_ifs, 1_000, "ifs (2 blocks each)"),
    ("functions per file", many_functions, 100, "functions"),
]


def best_time(call, runs: int) -> tuple[float, float]:
    """Best wall time and best CPU time (user + system of this process) of
    `runs` calls. On a shared machine the CPU time is the steadier figure."""
    wall = cpu = float("inf")
    for _ in range(runs):
        start, start_cpu = time.perf_counter(), time.process_time()
        call()
        wall = min(wall, time.perf_counter() - start)
        cpu = min(cpu, time.process_time() - start_cpu)
    return wall, cpu


def peak_memory(generator: str, size: int) -> tuple[int, int]:
    """(peak RSS of a fresh interpreter that built the input and decompiled
    it once, its peak before the call), in bytes. Read from VmHWM, which a
    new program starts afresh (ru_maxrss would carry the parent's peak)."""
    code = textwrap.dedent(
        f"""
        import sys
        sys.path.insert(0, {str(pathlib.Path(__file__).resolve().parent)!r})
        import bench_pipeline, varnline
        data = bench_pipeline.{generator}({size})
        before = bench_pipeline.vm_hwm()
        try:
            varnline.decompile_bytes(data)
        except (ValueError, RuntimeError):
            pass
        print(before, bench_pipeline.vm_hwm())
        """
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    if result.returncode != 0:
        return -1, -1
    before, after = map(int, result.stdout.split())
    return after, before


def vm_hwm() -> int:
    """This process's peak resident memory so far, in bytes."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return -1


def outcome(call) -> str:
    try:
        call()
        return "text"
    except Exception as error:  # noqa: BLE001 - reported, not judged
        return f"{type(error).__name__}: {str(error)[:60]}"


def corpus_throughput(seconds: float):
    files = sorted(CORPUS_DIR.glob("*.gs2bc"))
    blobs = [path.read_bytes() for path in files]
    instructions = sum(count_instructions(blob) for blob in blobs)
    size = sum(len(blob) for blob in blobs)
    failures = {}
    for path, blob in zip(files, blobs):
        result = outcome(lambda: varnline.decompile_bytes(blob))
        if result != "text":
            failures[path.name] = result
    rounds = 0
    start, start_cpu = time.perf_counter(), time.process_time()
    while True:
        for blob in blobs:
            try:
                varnline.decompile_bytes(blob)
            except RuntimeError:
                pass
        rounds += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            break
    cpu = time.process_time() - start_cpu
    return {
        "files": len(blobs), "bytes": size, "instructions": instructions, "rounds": rounds, "elapsed": elapsed,
        "cpu": cpu, "files_per_s": rounds * len(blobs) / cpu, "instructions_per_s": rounds * instructions / cpu,
        "mb_per_s": rounds * size / cpu / 1e6, "wall_files_per_s": rounds * len(blobs) / elapsed,
        "failures": failures,
    }


def call_cost(number: int):
    """CPU time per call, best of five batches."""
    tiny = file_of(op("Ret"))
    d = varnline.Decompiler()

    def per_call(call):
        return min(timeit.repeat(call, number=number, repeat=5, timer=time.process_time)) / number

    return {
        "tiny file (`Ret` only), varnline.decompile_bytes": per_call(lambda: varnline.decompile_bytes(tiny)),
        "same, on a kept Decompiler object": per_call(lambda: d.decompile_bytes(tiny)),
        "loader error (empty bytes, ValueError caught)": per_call(lambda: outcome(lambda: d.decompile_bytes(b""))),
        "reference: len(b'') through a lambda": per_call(lambda: len(tiny)),
    }


def doubling_steps(runs: int):
    """For each curve, the CPU time per unit at five sizes that double from
    10x the curve's base: the cost of one doubling is the ratio of two
    neighbours (1.0 = linear)."""
    print("\n## Doubling steps (CPU time per unit, best of", runs, "runs)")
    print("| input | sizes | CPU time per unit (µs) | ratio per doubling |\n|---|---|---|---|")
    for name, generator, base, unit in CURVES:
        sizes = [base * 10 * 2**k for k in range(5)]
        per_unit = []
        for size in sizes:
            data = generator(size)
            _, cpu = best_time(lambda: varnline.decompile_bytes(data), runs)
            per_unit.append(cpu / size * 1e6)
        ratios = [later / earlier for earlier, later in zip(per_unit, per_unit[1:])]
        print(f"| {name}: {unit} | {', '.join(f'{n // 1000}k' for n in sizes)} | "
              f"{', '.join(f'{t:.2f}' for t in per_unit)} | {', '.join(f'{r:.2f}' for r in ratios)} |", flush=True)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description="Whole-pipeline benchmarks")
    parser.add_argument("--quick", action="store_true", help="shorter runs, 1x and 10x only")
    parser.add_argument("--doubling", action="store_true",
                        help="only the doubling steps: CPU time per unit at 10x, 20x, ... 160x of each curve")
    args = parser.parse_args(argv)
    print(f"machine: {platform.machine()}, {os.cpu_count()} cores, {platform.processor() or platform.platform()}")
    print(f"python {platform.python_version()}, varnline from {varnline.__file__}")
    print(f"load average at start: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    if args.doubling:
        doubling_steps(3)
        return 0
    factors = [1, 10] if args.quick else [1, 10, 100]
    runs = 2 if args.quick else 3

    if CORPUS_DIR.is_dir():
        c = corpus_throughput(2.0 if args.quick else 10.0)
        print("\n## Corpus throughput")
        print(f"{c['files']} files, {c['bytes']} bytes, {c['instructions']} instructions; {c['rounds']} rounds, "
              f"{c['elapsed']:.2f} s wall, {c['cpu']:.2f} s CPU")
        print("| files/s (CPU) | instructions/s (CPU) | MB/s (CPU) | files/s (wall) |\n|---|---|---|---|")
        print(f"| {c['files_per_s']:,.0f} | {c['instructions_per_s']:,.0f} | {c['mb_per_s']:.2f} | {c['wall_files_per_s']:,.0f} |")
        if c["failures"]:
            print("files that fail (RuntimeError, counted in the throughput):")
            for name, reason in c["failures"].items():
                print(f"  {name}: {reason}")

    print("\n## Scaling curves")
    print("| curve | factor | size | instructions | result | CPU time (ms) | CPU / 1x | wall time (ms) | peak RSS (MB) | growth during the call (MB) |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for name, generator, base, unit in CURVES:
        first = None
        for factor in factors:
            size = base * factor
            data = generator(size)
            result = outcome(lambda: varnline.decompile_bytes(data))
            wall, cpu = best_time(lambda: outcome(lambda: varnline.decompile_bytes(data)), runs if factor < 100 else 2)
            first = first or cpu
            peak, before = peak_memory(generator.__name__, size)
            print(f"| {name} | {factor}x | {size:,} {unit} | {count_instructions(data):,} | {result} | {cpu * 1e3:,.1f} | "
                  f"{cpu / first:.1f} | {wall * 1e3:,.1f} | {peak / 1e6:,.0f} | {(peak - before) / 1e6:,.0f} |", flush=True)

    print("\n## Cost of one Python call")
    print("| call | CPU time per call (µs) |\n|---|---|")
    for label, seconds in call_cost(2_000 if args.quick else 20_000).items():
        print(f"| {label} | {seconds * 1e6:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
