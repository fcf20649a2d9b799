#!/usr/bin/env python3
"""Compares compiled GS2 files section by section.

  gs2bc_diff.py A.gs2bc B.gs2bc     first difference between two files
  gs2bc_diff.py --pairs CORPUS VARNLINE
      compiles every shape_*/pair_* source in CORPUS with `VARNLINE compile`
      and prints the first difference of each pair that is not byte-identical.
"""
import os
import struct
import subprocess
import sys
import tempfile

CARRIERS = {0xF0: 1, 0xF1: 2, 0xF2: 4, 0xF3: 1, 0xF4: 2, 0xF5: 4}


def sections(data):
    pos = 0
    out = []
    for _ in range(4):
        kind, length = struct.unpack_from(">II", data, pos)
        out.append((kind, data[pos + 8:pos + 8 + length]))
        pos += 8 + length
    return out, data[pos:]


def instructions(payload, strings):
    out = []
    i = 0
    while i < len(payload):
        op = payload[i]
        i += 1
        if op in CARRIERS:
            n = CARRIERS[op]
            raw = payload[i:i + n]
            i += n
            val = int.from_bytes(raw, "big", signed=op >= 0xF3)
            if op < 0xF3:
                val = repr(strings[val]) if val < len(strings) else f"<bad {val}>"
            out[-1] = out[-1] + (f"{op:02x}:{val}",)
        elif op == 0xF6:
            end = payload.index(0, i)
            out[-1] = out[-1] + (f"f6:{payload[i:end].decode('latin-1')}",)
            i = end + 1
        else:
            out.append((f"{op:02x}",))
    return out


def describe(data):
    secs, tail = sections(data)
    strings = []
    result = {}
    for kind, payload in secs:
        if kind == 3:
            strings = payload.split(b"\0")[:-1]
            result[3] = [s.decode("latin-1") for s in strings]
        elif kind == 2:
            funcs = []
            j = 0
            while j < len(payload):
                addr = struct.unpack_from(">I", payload, j)[0]
                end = payload.index(0, j + 4)
                funcs.append((addr, payload[j + 4:end].decode("latin-1")))
                j = end + 1
            result[2] = funcs
        elif kind == 1:
            result[1] = payload.hex()
    for kind, payload in secs:
        if kind == 4:
            result[4] = instructions(payload, result.get(3, []))
    result["order"] = [k for k, _ in secs]
    result["tail"] = tail.hex()
    return result


def first_difference(a, b):
    try:
        da, db = describe(a), describe(b)
    except Exception as e:  # noqa: BLE001
        return f"unreadable: {e}"
    for key in ("order", 1, 3, "tail"):
        if da.get(key) != db.get(key):
            return f"section {key}: {da.get(key)} != {db.get(key)}"
    ia, ib = da.get(4, []), db.get(4, [])
    jumps = ("01", "02", "03", "04", "05", "96", "a3")
    norm = lambda ins: ins[:1] + ("jump",) if ins[0] in jumps else ins
    for n, (x, y) in enumerate(zip(ia, ib)):
        if norm(x) != norm(y):
            ctx = lambda seq: " ".join("/".join(i) for i in seq[max(0, n - 4):n + 3])
            return f"instruction {n}: got {x} expected {y}\n    got: {ctx(ia)}\n    exp: {ctx(ib)}"
    for n, (x, y) in enumerate(zip(ia, ib)):
        if x != y:
            return f"instruction {n}: got {x} expected {y}"
    if len(ia) != len(ib):
        return f"instruction count {len(ia)} != {len(ib)}"
    if da.get(2) != db.get(2):
        return f"section 2: {da.get(2)} != {db.get(2)}"
    return "bytes differ (same decoding)" if a != b else None


def main():
    if sys.argv[1] == "--pairs":
        corpus, varnline = sys.argv[2], sys.argv[3]
        names = sorted(f for f in os.listdir(corpus)
                       if f.endswith(".gs2") and f.startswith(("shape_", "pair_")))
        bad = 0
        with tempfile.TemporaryDirectory() as tmp:
            for name in names:
                src = os.path.join(corpus, name)
                out = os.path.join(tmp, name + "bc")
                proc = subprocess.run([varnline, "compile", src, "-o", out],
                                      capture_output=True, text=True)
                want = open(src + "bc", "rb").read()
                if proc.returncode != 0:
                    bad += 1
                    print(f"{name}: compile failed: {proc.stderr.strip()[:300]}")
                    continue
                diff = first_difference(open(out, "rb").read(), want)
                if diff:
                    bad += 1
                    print(f"{name}: {diff}")
        print(f"{len(names) - bad}/{len(names)} identical")
        return
    print(first_difference(open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()))


if __name__ == "__main__":
    main()
