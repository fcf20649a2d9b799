"""Zorvan GS2 Bytecode Decompiler for Python"""

from typing import final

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
