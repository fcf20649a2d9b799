"""Helpers for the end-to-end decompiler tests: assemble a listing, run the
installed `varnline` on it, and build the expected whole-module text from
the lines of each function.

Expected texts are written as lists of lines because the Allman layout
leaves a trailing blank after a condition ("if (a) " then "{"), which a
multi-line string literal would hide.
"""

from __future__ import annotations

import gs2asm
import varnline

# The phi that stands for the n-th value a block pops without having pushed it.
PHI0 = "phi<idx=0, regions=()>"
PHI1 = "phi<idx=1, regions=()>"


def decompile(listing: str, **options) -> str:
    """Whole-module text of an assembled listing, with Decompiler options."""
    return varnline.Decompiler(**options).decompile_bytes(gs2asm.assemble(listing))


def entry_text(lines) -> str:
    """Output of a file that holds only top-level code: the entry code prints
    each statement line and a line feed, then the module adds one more."""
    return "".join(line + "\n" for line in lines) + "\n"


def module_text(entry_lines, *functions) -> str:
    """Output of a whole module: the entry code, then each named function
    (given as its lines) followed by one line feed."""
    out = entry_text(entry_lines)
    for lines in functions:
        out += "\n".join(lines) + "\n"
    return out


def function_listing(name: str, body: str, params=(), *, end_label: str = "__END") -> str:
    """A file in the compiler's layout with one named function: top-level
    `Jmp END`, then `PushArray; params in reverse; EndParams; FunctionStart;
    body`, the unreachable final `Ret`, and the function table entry."""
    pushes = "".join(f'        PushVariable "{param}"\n' for param in reversed(params))
    return (
        f"        Jmp @{end_label}\n"
        f"{name}:\n"
        "        PushArray\n"
        f"{pushes}"
        "        EndParams\n"
        "        FunctionStart\n"
        f"{body}\n"
        "        Ret\n"
        f"{end_label}:\n"
        f".function {name} {name}\n"
    )
