"""Writes the fuzz seed inputs into a directory (default fuzz/seeds/).

A seed is one option byte (see fuzz_decompile.cpp) followed by a bytecode
file: every file of ../shared/corpus, examples/*.gs2s, and the small
listings below, assembled with tests/gs2asm.py. Each file is written with
option byte 0 and with a second option byte that varies from file to file,
so every combination of snapshots, complete mode, braces and number format
is seeded. Every file is also written in the framed form (option bit 4:
a function table and the bare instruction stream), and once more with an
option byte that takes the readable pipeline (bit 5; with bit 0 its
pictures, with bit 6 its verification). `--raw` writes the
files without the option byte (for the loader-only target).
"""

from __future__ import annotations

import argparse
import hashlib
import pathlib
import sys

FUZZ_DIR = pathlib.Path(__file__).resolve().parent
REPO_DIR = FUZZ_DIR.parent
sys.path.insert(0, str(REPO_DIR / "tests"))

import gs2asm  # noqa: E402

# Small listings, each in the compiler's layout, one construct or oddity each.
LISTINGS = {
    "if_else": """
        Temp
        PushVariable "a"
        AccessMember
        PushNumber 1
        Equal
        Jne @ELSE
        Temp
        PushVariable "b"
        AccessMember
        PushNumber 2
        Assign
        Jmp @END
ELSE:   Temp
        PushVariable "b"
        AccessMember
        PushNumber -3
        Assign
END:    Ret
""",
    "while_call": """
TOP:    PushVariable "x"
        PushNumber 10
        LessThan
        Jne @END
        IncreaseLoopCounter
        PushArray
        PushVariable "x"
        PushVariable "echo"
        Call
        Pop
        PushVariable "x"
        Inc
        Pop
        Jmp @TOP
END:    Ret
""",
    "foreach": """
        PushVariable "v"
        PushVariable "list"
        ConvertToObject
        PushNumber 0
TOP:    ForEach @END
        IncreaseLoopCounter
        PushVariable "v"
        PushString "s"
        Assign
        Inc
        Jmp @TOP
END:    Pop
        Ret
""",
    "with": """
        Player
        ConvertToObject
        With @END
        This
        PushVariable "x"
        AccessMember
        PushNumber 1.5f
        Assign
        WithEnd
END:    Ret
""",
    "short_circuit": """
        PushVariable "a"
        ShortCircuitAnd @L
        PushVariable "b"
L:      ShortCircuitEnd
        PushVariable "c"
        ShortCircuitOr @M
        PushVariable "d"
M:      ShortCircuitEnd
        BitwiseOr
        Pop
        Ret
""",
    "switch": """
        Jmp @TEST
CASE1:  PushVariable "one"
        Pop
        Jmp @BREAK
CASE2:  PushVariable "two"
        Pop
        Jmp @BREAK
TEST:   PushVariable "k"
        Copy
        PushNumber 1
        Equal
        Jeq @CASE1
        Copy
        PushNumber 2
        Equal
        Jeq @CASE2
BREAK:  Pop
        Ret
""",
    "irreducible": """
        PushVariable "a"
        Jne @B
A:      PushVariable "x"
        Jne @END
        Jmp @B
B:      PushVariable "y"
        Jne @END
        Jmp @A
END:    Ret
""",
    "copy_chain": """
        PushVariable "x"
        Copy
        Add
        Copy
        Add
        Copy
        Add
        Copy
        Add
        Pop
        Ret
""",
    "registers_arrays": """
        PushArray
        PushNumber 3
        PushString "two"
        PushNumber 1
        EndArray
        SetRegister 0
        GetRegister 0
        PushNumber 1
        ArrayAccess
        Pop
        PushVariable "arr"
        PushNumber 2
        NewUninitializedArray
        Assign
        Ret
""",
    "builtins": """
        PushNumber 2
        PushNumber 1
        Min
        Sin
        Abs
        Int
        ConvertToString
        PushString "x"
        Join
        PushString "%d"
        Format
        Char
        Pop
        Pi
        UnarySubtract
        LogicalNot
        Pop
        Ret
""",
    "functions": """
        Jmp @END
f:      PushArray
        PushVariable "b"
        PushVariable "a"
        EndParams
        FunctionStart
        PushVariable "a"
        PushVariable "b"
        Add
        Ret
        PushNumber 0
        Ret
        Jmp @END
g:      PushArray
        EndParams
        FunctionStart
        PushArray
        PushNumber 1
        PushNumber 2
        PushVariable "f"
        Call
        Ret
END:    Ret
.function f f
.function g g
""",
    "endless_loop": """
TOP:    IncreaseLoopCounter
        PushVariable "x"
        Inc
        Pop
        Jmp @TOP
""",
    "do_while": """
TOP:    PushVariable "x"
        Dec
        Pop
        PushVariable "x"
        PushNumber 0
        GreaterThan
        Jeq @TOP
        Ret
""",
}


def seed_files() -> list[tuple[str, bytes]]:
    files: list[tuple[str, bytes]] = []
    corpus = REPO_DIR.parent / "shared" / "corpus"
    if corpus.is_dir():
        files += [(path.stem, path.read_bytes()) for path in sorted(corpus.glob("*.gs2bc"))]
    files += [(path.stem, gs2asm.assemble(path.read_text())) for path in sorted((REPO_DIR / "examples").glob("*.gs2s"))]
    files += [(name, gs2asm.assemble(text)) for name, text in LISTINGS.items()]
    return files


def framed_form(data: bytes) -> bytes:
    """The function table (up to three entries, 16-bit addresses) and the
    instruction stream of a file, as fuzz_decompile's option bit 4 reads
    them. String operands keep their indices into the harness's own table."""
    import struct

    position = 0
    entries: list[int] = []
    code = b""
    for _ in range(4):
        kind, length = struct.unpack_from(">II", data, position)
        payload = data[position + 8:position + 8 + length]
        position += 8 + length
        if kind == gs2asm.FUNCTIONS:
            i = 0
            while i + 4 <= len(payload) and len(entries) < 3:
                entries.append(struct.unpack_from(">I", payload, i)[0] & 0xFFFF)
                i = payload.index(b"\0", i + 4) + 1
        elif kind == gs2asm.INSTRUCTIONS:
            code = payload
    return bytes([len(entries)]) + b"".join(struct.pack(">H", a) for a in entries) + code


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", nargs="?", default=str(FUZZ_DIR / "seeds"))
    parser.add_argument("--raw", action="store_true", help="no option byte")
    args = parser.parse_args(argv)
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    count = 0
    for position, (name, data) in enumerate(seed_files()):
        # The fourth mode always takes the readable pipeline (bit 5), with the
        # other bits varying from file to file.
        modes = [None] if args.raw else [0, 1 + position % 15, 16 + position % 16, 32 | (position * 7) % 128]
        for mode in modes:
            if mode is None:
                blob = data
            elif mode & 16:
                blob = bytes([mode]) + framed_form(data)
            else:
                blob = bytes([mode]) + data
            digest = hashlib.sha1(blob).hexdigest()[:12]
            (out / f"{name}-{digest}").write_bytes(blob)
            count += 1
    print(f"{count} seeds in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
