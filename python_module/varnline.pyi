"""Zorvan GS2 Bytecode Decompiler for Python"""

from collections.abc import Buffer
from typing import final

__version__: str

@final
class Decompiler:
    """Decompiler class for GS2 bytecode"""

    def __init__(
        self,
        minified: bool = False,
        no_ssa: bool = False,
        indent_style: str = "allman",
        format_hex: bool = True,
    ) -> None: ...
    # Write-only options: assignment takes effect from the next call; reading
    # raises AttributeError.
    @property
    def minified(self) -> bool: ...
    @minified.setter
    def minified(self, value: bool) -> None: ...
    @property
    def no_ssa(self) -> bool: ...
    @no_ssa.setter
    def no_ssa(self, value: bool) -> None: ...
    @property
    def indent_style(self) -> str: ...
    @indent_style.setter
    def indent_style(self, value: str) -> None: ...
    @property
    def format_hex(self) -> bool: ...
    @format_hex.setter
    def format_hex(self, value: bool) -> None: ...
    def decompile_file(self, filename: str) -> str: ...
    def decompile_bytes(self, bytecode: bytes) -> str: ...
    def decompile_function(self, filename: str, function_name: str) -> str: ...

def decompile_file(filename: str) -> str:
    """Convenience function to decompile a GS2 bytecode file"""

def decompile_bytes(bytecode: bytes) -> str:
    """Convenience function to decompile GS2 bytecode from bytes"""

def compile_source(source: str) -> bytes:
    """Compile GS2 source text to the bytes of a .gs2bc file

    Raises ValueError("line L, column C: message") for invalid source.
    """

def decompile_readable(
    data: Buffer,
    function_name: str | None = None,
    *,
    indent_style: str = "allman",
    format_hex: bool = False,
    verify: bool = True,
) -> str:
    """Decompile GS2 bytecode into readable GS2 source, each function compiled back and checked

    `data` is any bytes-like object. Expressions are rebuilt without
    temporaries; if/else, loops, switch, break and continue come back as
    written. A function the readable lifting cannot explain is printed in
    complete mode under a comment naming it and the reason. With `verify`,
    each readable function is compiled back; one whose instructions differ
    from the original's gets a comment line naming the first difference.
    The interpreter lock is released while it works.

    Raises ValueError (not bytecode, or an unknown indent_style),
    LookupError (no function named `function_name`) and RuntimeError (the
    call's size limits).
    """
