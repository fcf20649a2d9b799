"""Readable-mode benchmarks through the installed `varnline` module.

    python bench/bench_readable.py [--quick]

Inputs are GS2 sources compiled with varnline.compile_source, so they have
the real compiler's layouts:
  big_function(n)   one function of n groups of statements (ifs with && / ||,
                    a for loop with continue, a switch, calls, compound
                    assignments, ternaries): about 120 instructions a group;
  many_functions(n) n functions of one if/else with && / || and a ternary.
For each input at 1x and 2x: instructions per second of decompile_readable
without and with verification, of the exact decompile_bytes on the same
bytes (best of several runs, CPU time), and the peak resident memory of a
fresh interpreter that decompiles it once in readable mode. Nothing asserts.
"""

from __future__ import annotations

import pathlib
import subprocess
import sys
import textwrap

BENCH_DIR = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH_DIR))

import varnline  # noqa: E402
from bench_pipeline import best_time, count_instructions, vm_hwm  # noqa: E402,F401


def group(k: int) -> str:
    return textwrap.dedent(
        f"""
        if (this.a{k} > {k} && (temp.b || player.x < 3))
        {{
            this.hp -= {k};
            echo("hit " @ this.hp);
        }}
        else if (temp.c == "x{k}")
        {{
            temp.v = temp.c ? "yes" : "no";
        }}
        for (temp.i = 0; temp.i < {k % 7 + 2}; temp.i++)
        {{
            if (temp.i == 2)
            {{
                continue;
            }}
            this.list.add(temp.i * 2 + 1);
        }}
        switch (this.mode)
        {{
            case 1:
            case 2:
                this.x = this.y = temp.j++;
                break;
            default:
                this.arr[{k % 5}] += 5;
        }}
        """
    )


def big_function(groups: int) -> bytes:
    body = "".join(group(k) for k in range(groups))
    return varnline.compile_source("function onBig()\n{\n" + body + "}\n")


def small_group(k: int) -> str:
    return (
        f"if (this.a{k} > {k} && (temp.b || player.x < 3))\n{{\n    this.hp -= {k};\n}}\n"
        f"else\n{{\n    temp.v = temp.c ? \"yes\" : this.f(temp.c);\n}}\n"
    )


def many_functions(count: int) -> bytes:
    # A file's jump operands are 16 bits: 1,000 functions of about 54
    # instructions stay under 65,536 instructions.
    return varnline.compile_source("".join(f"function f{k}()\n{{\n{small_group(k)}}}\n" for k in range(count)))


def peak_memory(generator: str, size: int) -> int:
    code = textwrap.dedent(
        f"""
        import sys
        sys.path.insert(0, {str(BENCH_DIR)!r})
        import bench_readable, varnline
        from bench_pipeline import vm_hwm
        data = bench_readable.{generator}({size})
        before = vm_hwm()
        varnline.decompile_readable(data)
        print(before, vm_hwm())
        """
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    if result.returncode != 0:
        return -1
    before, after = map(int, result.stdout.split())
    return after - before


def measure(name: str, generator, size: int, runs: int) -> None:
    data = generator(size)
    n = count_instructions(data)
    rows = []
    for label, call in (
        ("readable, no verify", lambda: varnline.decompile_readable(data, verify=False)),
        ("readable, verified", lambda: varnline.decompile_readable(data)),
        ("exact decompile_bytes", lambda: varnline.decompile_bytes(data)),
    ):
        try:
            wall, cpu = best_time(call, runs)
            rows.append(f"    {label:24s} {cpu * 1000:8.1f} ms CPU  {n / cpu / 1e6:6.2f} M instructions/s")
        except (RuntimeError, ValueError) as error:
            rows.append(f"    {label:24s} fails: {str(error)[:60]}")
    growth = peak_memory(generator.__name__, size)
    print(f"{name}({size}): {n} instructions, readable peak memory +{growth / 2**20:.1f} MB")
    print("\n".join(rows))


def main(argv: list[str]) -> int:
    quick = "--quick" in argv
    runs = 2 if quick else 5
    # 220 groups are about 30,000 instructions; jump operands are 16 bits, so
    # one function stays under 65,536 instructions.
    for size in (220, 440):
        measure("big_function", big_function, size, runs)
    for size in (500, 1000):
        measure("many_functions", many_functions, size, runs)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
