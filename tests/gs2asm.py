r"""A small assembler for GS2 bytecode files, used by the tests.

A listing is read line by line:

    ; comment (also after an instruction)
    .function NAME TARGET        ; function table entry; TARGET is a label or a number
    .string "text"               ; pre-intern a string (optional)
    .flags 0                     ; Gs1Flags value (default 0)
    LABEL:
    OPCODE                       ; by name, e.g. PushNumber, Jne, Ret
    OPCODE 5 | -1 | 70000        ; Number operand: smallest of ImmByte/ImmShort/ImmInt
    OPCODE 1.5f | float "1.50"   ; ImmFloat with that exact text
    OPCODE "text"                ; String operand: interned in the string table, smallest
                                 ;   ImmStringByte/Short/Int carrier
    OPCODE @LABEL                ; Number operand = the label's instruction address
    .raw 0xf3 0x01               ; raw bytes appended to the instruction stream

Addresses count instructions only (operand carriers take none), so labels
resolve independently of the byte layout. Text is written one byte per
character (ISO-8859-1); quoted strings understand \\ \" \n \t \r \0
and \xNN escapes.

The same can be built in code with `Asm`, and malformed files with
`section` / `sections`. `disassemble` prints a listing of a file; from the
command line, `gs2asm.py LISTING -o OUT.gs2bc` assembles and
`gs2asm.py FILE.gs2bc...` disassembles.
"""

from __future__ import annotations

import pathlib
import re
import struct
from dataclasses import dataclass

GS1_FLAGS = 1
FUNCTIONS = 2
STRINGS = 3
INSTRUCTIONS = 4

# The opcode table of the core (one row per opcode, see its header).
OPCODE_TABLE = pathlib.Path(__file__).resolve().parent.parent / "zorvan_core" / "src" / "opcodes.def"


def read_opcode_table(path: pathlib.Path = OPCODE_TABLE) -> dict[str, int]:
    """Name -> byte of every ZV_OPCODE / ZV_BUILTIN row of the table."""
    rows = re.findall(r"^ZV_(?:OPCODE|BUILTIN)\((\w+),\s*(0x[0-9a-fA-F]{2}),", path.read_text(), re.MULTILINE)
    if not rows:
        raise RuntimeError(f"no opcode rows in {path}")
    return {name: int(byte, 16) for name, byte in rows}


OPCODES: dict[str, int] = read_opcode_table()

OPCODE_NAMES: dict[int, str] = {value: name for name, value in OPCODES.items()}

IMM_STRING_BYTE = OPCODES["ImmStringByte"]
IMM_STRING_SHORT = OPCODES["ImmStringShort"]
IMM_STRING_INT = OPCODES["ImmStringInt"]
IMM_BYTE = OPCODES["ImmByte"]
IMM_SHORT = OPCODES["ImmShort"]
IMM_INT = OPCODES["ImmInt"]
IMM_FLOAT = OPCODES["ImmFloat"]
CARRIERS = frozenset(range(IMM_STRING_BYTE, IMM_FLOAT + 1))


class AsmError(ValueError):
    """A listing or builder call that cannot be assembled."""


@dataclass(frozen=True)
class Label:
    """A Number operand holding a label's instruction address."""

    name: str


@dataclass(frozen=True)
class Float:
    """A Float operand written with exactly this text."""

    text: str


def u32(value: int) -> bytes:
    return struct.pack(">I", value & 0xFFFFFFFF)


def cstring(text: str | bytes) -> bytes:
    """A NUL-terminated string, one byte per character."""
    raw = text if isinstance(text, bytes) else text.encode("latin-1")
    return raw + b"\0"


def section(type_: int, payload: bytes, length: int | None = None) -> bytes:
    """One section: type, payload length (the real one unless given), payload."""
    return u32(type_) + u32(len(payload) if length is None else length) + payload


def sections(parts, trailing: bytes = b"") -> bytes:
    """Sections back to back from (type, payload) pairs or
    (type, payload, length) triples, then `trailing` raw bytes."""
    out = bytearray()
    for part in parts:
        out += section(*part)
    return bytes(out) + trailing


def functions_payload(entries) -> bytes:
    """Function table payload from (address, name) pairs."""
    return b"".join(u32(address) + cstring(name) for address, name in entries)


def strings_payload(strings) -> bytes:
    return b"".join(cstring(text) for text in strings)


def number_operand(value: int) -> bytes:
    """The smallest carrier that holds the signed 32-bit `value`."""
    if -0x80 <= value <= 0x7F:
        return bytes([IMM_BYTE]) + struct.pack(">b", value)
    if -0x8000 <= value <= 0x7FFF:
        return bytes([IMM_SHORT]) + struct.pack(">h", value)
    if -0x80000000 <= value <= 0xFFFFFFFF:
        return bytes([IMM_INT]) + u32(value)
    raise AsmError(f"number {value} does not fit in 32 bits")


def string_operand(index: int) -> bytes:
    """The smallest carrier for a string-table index."""
    if index <= 0xFF:
        return bytes([IMM_STRING_BYTE, index])
    if index <= 0xFFFF:
        return bytes([IMM_STRING_SHORT]) + struct.pack(">H", index)
    return bytes([IMM_STRING_INT]) + u32(index)


def float_operand(text: str) -> bytes:
    return bytes([IMM_FLOAT]) + cstring(text)


class Asm:
    """Builds a bytecode file: function table, interned strings, instructions."""

    def __init__(self) -> None:
        self.flags_value = 0
        self._functions: list[tuple[str | bytes, int | Label]] = []
        self._strings: list[str] = []
        self._string_index: dict[str, int] = {}
        self._labels: dict[str, int] = {}
        # Items of the instruction stream: (opcode, operand) or raw bytes.
        self._items: list[tuple[int, object] | bytes] = []
        self._address = 0

    @property
    def address(self) -> int:
        """Address of the next instruction."""
        return self._address

    def flags(self, value: int) -> Asm:
        self.flags_value = value
        return self

    def function(self, name: str | bytes, target: int | str | Label) -> Asm:
        """A function table entry; a str target names a label."""
        if isinstance(target, str):
            target = Label(target)
        self._functions.append((name, target))
        return self

    def string(self, text: str) -> int:
        """Interns `text` and returns its string-table index."""
        index = self._string_index.get(text)
        if index is None:
            text.encode("latin-1")  # one byte per character, or fail now
            index = len(self._strings)
            self._strings.append(text)
            self._string_index[text] = index
        return index

    def label(self, name: str) -> Asm:
        if name in self._labels:
            raise AsmError(f"label {name!r} defined twice")
        self._labels[name] = self._address
        return self

    def op(self, name: str | int, operand: int | str | Float | Label | None = None) -> Asm:
        """One instruction; an int name is a raw opcode byte."""
        if isinstance(name, int):
            opcode = name
        else:
            try:
                opcode = OPCODES[name]
            except KeyError:
                raise AsmError(f"unknown opcode {name!r}") from None
        if isinstance(operand, str):
            self.string(operand)
        elif operand is not None and not isinstance(operand, (int, Float, Label)):
            raise AsmError(f"bad operand {operand!r}")
        self._items.append((opcode, operand))
        self._address += 1
        return self

    def raw(self, *data: int | bytes) -> Asm:
        """Bytes appended to the instruction stream as they are."""
        out = bytearray()
        for item in data:
            if isinstance(item, int):
                out.append(item)
            else:
                out += item
        self._items.append(bytes(out))
        return self

    def _resolve(self, target: int | Label) -> int:
        if isinstance(target, Label):
            try:
                return self._labels[target.name]
            except KeyError:
                raise AsmError(f"undefined label {target.name!r}") from None
        return target

    def instructions_payload(self) -> bytes:
        out = bytearray()
        for item in self._items:
            if isinstance(item, bytes):
                out += item
                continue
            opcode, operand = item
            out.append(opcode)
            if operand is None:
                continue
            if isinstance(operand, str):
                out += string_operand(self._string_index[operand])
            elif isinstance(operand, Float):
                out += float_operand(operand.text)
            else:
                out += number_operand(self._resolve(operand))
        return bytes(out)

    def parts(self) -> list[tuple[int, bytes]]:
        """The four sections as (type, payload) pairs, in the compiler's order."""
        instructions = self.instructions_payload()
        functions = functions_payload((self._resolve(target), name) for name, target in self._functions)
        return [
            (GS1_FLAGS, u32(self.flags_value)),
            (FUNCTIONS, functions),
            (STRINGS, strings_payload(self._strings)),
            (INSTRUCTIONS, instructions),
        ]

    def build(self) -> bytes:
        return sections(self.parts())


# ---- listing parser ---------------------------------------------------------

_ESCAPES = {"\\": "\\", '"': '"', "n": "\n", "t": "\t", "r": "\r", "0": "\0"}


def _tokenize(line: str, line_number: int) -> list[tuple[str, str]]:
    """Tokens of one line as (kind, text): kind is "str" or "word"."""
    tokens: list[tuple[str, str]] = []
    i = 0
    while i < len(line):
        c = line[i]
        if c.isspace():
            i += 1
        elif c == ";":
            break
        elif c == '"':
            i += 1
            text = []
            while True:
                if i >= len(line):
                    raise AsmError(f"line {line_number}: unterminated string")
                c = line[i]
                if c == '"':
                    i += 1
                    break
                if c == "\\":
                    escape = line[i + 1 : i + 2]
                    if escape == "x":
                        digits = line[i + 2 : i + 4]
                        try:
                            text.append(chr(int(digits, 16)))
                        except ValueError:
                            raise AsmError(f"line {line_number}: bad escape \\x{digits}") from None
                        i += 4
                        continue
                    if escape not in _ESCAPES:
                        raise AsmError(f"line {line_number}: bad escape \\{escape}")
                    text.append(_ESCAPES[escape])
                    i += 2
                    continue
                text.append(c)
                i += 1
            tokens.append(("str", "".join(text)))
        else:
            start = i
            while i < len(line) and not line[i].isspace() and line[i] not in ';"':
                i += 1
            tokens.append(("word", line[start:i]))
    return tokens


def _int(text: str, line_number: int) -> int:
    try:
        return int(text, 0)
    except ValueError:
        raise AsmError(f"line {line_number}: expected a number, got {text!r}") from None


def _operand(tokens: list[tuple[str, str]], line_number: int):
    if not tokens:
        return None
    kind, text = tokens[0]
    if kind == "str":
        if len(tokens) != 1:
            raise AsmError(f"line {line_number}: unexpected text after the operand")
        return text
    if text == "float":
        if len(tokens) != 2 or tokens[1][0] != "str":
            raise AsmError(f'line {line_number}: expected float "text"')
        return Float(tokens[1][1])
    if len(tokens) != 1:
        raise AsmError(f"line {line_number}: unexpected text after the operand")
    if text.startswith("@"):
        return Label(text[1:])
    if text.endswith(("f", "F")) and not text.lower().startswith(("0x", "-0x")):
        return Float(text[:-1])
    return _int(text, line_number)


def assemble_into(asm: Asm, listing: str) -> Asm:
    """Adds a listing to a builder."""
    for line_number, line in enumerate(listing.splitlines(), 1):
        tokens = _tokenize(line, line_number)
        # Labels, possibly followed by an instruction on the same line.
        while tokens and tokens[0][0] == "word" and tokens[0][1].endswith(":") and len(tokens[0][1]) > 1:
            asm.label(tokens[0][1][:-1])
            tokens = tokens[1:]
        if not tokens:
            continue
        kind, head = tokens[0]
        args = tokens[1:]
        if kind != "word":
            raise AsmError(f"line {line_number}: expected an opcode or directive")
        if head == ".function":
            if len(args) != 2:
                raise AsmError(f"line {line_number}: expected .function NAME TARGET")
            name = args[0][1]
            target_kind, target = args[1]
            if target_kind == "word" and not target.startswith("@"):
                try:
                    asm.function(name, int(target, 0))
                    continue
                except ValueError:
                    pass
            asm.function(name, Label(target.removeprefix("@")))
        elif head == ".string":
            if len(args) != 1 or args[0][0] != "str":
                raise AsmError(f'line {line_number}: expected .string "text"')
            asm.string(args[0][1])
        elif head == ".flags":
            if len(args) != 1:
                raise AsmError(f"line {line_number}: expected .flags VALUE")
            asm.flags(_int(args[0][1], line_number))
        elif head == ".raw":
            asm.raw(*(_int(text, line_number) for _, text in args))
        elif head.startswith("."):
            raise AsmError(f"line {line_number}: unknown directive {head}")
        else:
            if head not in OPCODES:
                raise AsmError(f"line {line_number}: unknown opcode {head!r}")
            asm.op(head, _operand(args, line_number))
    return asm


def assemble(listing: str) -> bytes:
    """A whole bytecode file from a listing."""
    return assemble_into(Asm(), listing).build()


# ---- disassembler -----------------------------------------------------------


def disassemble(data: bytes) -> str:
    """A listing of a well-formed file (compiler section order), for reading
    real files while writing tests. Jump targets are shown as numbers."""
    pos = 0
    strings: list[str] = []
    functions: list[tuple[int, str]] = []
    flags = 0
    lines: list[str] = []
    for _ in range(4):
        type_, length = struct.unpack_from(">II", data, pos)
        pos += 8
        payload = data[pos : pos + length]
        pos += length
        if type_ == GS1_FLAGS:
            flags = struct.unpack(">I", payload)[0]
        elif type_ == FUNCTIONS:
            i = 0
            while i < len(payload):
                address = struct.unpack_from(">I", payload, i)[0]
                end = payload.index(b"\0", i + 4)
                functions.append((address, payload[i + 4 : end].decode("latin-1")))
                i = end + 1
        elif type_ == STRINGS:
            strings += [s.decode("latin-1") for s in payload.split(b"\0")[:-1]]
        elif type_ == INSTRUCTIONS:
            address = -1
            i = 0
            while i < len(payload):
                opcode = payload[i]
                i += 1
                name = OPCODE_NAMES.get(opcode, f".raw {opcode:#04x}")
                if opcode in (IMM_STRING_BYTE, IMM_STRING_SHORT, IMM_STRING_INT):
                    size = {IMM_STRING_BYTE: 1, IMM_STRING_SHORT: 2, IMM_STRING_INT: 4}[opcode]
                    index = int.from_bytes(payload[i : i + size], "big")
                    i += size
                    text = strings[index] if index < len(strings) else f"<string {index}>"
                    lines[-1] += " " + _quote(text)
                elif opcode in (IMM_BYTE, IMM_SHORT, IMM_INT):
                    size = {IMM_BYTE: 1, IMM_SHORT: 2, IMM_INT: 4}[opcode]
                    value = int.from_bytes(payload[i : i + size], "big", signed=True)
                    i += size
                    lines[-1] += f" {value}"
                elif opcode == IMM_FLOAT:
                    end = payload.index(b"\0", i)
                    lines[-1] += " float " + _quote(payload[i:end].decode("latin-1"))
                    i = end + 1
                else:
                    address += 1
                    lines.append(f"{address:6}: {name}")
    head = [f".flags {flags}"] if flags else []
    head += [f".function {_quote(name)} {address}" for address, name in functions]
    return "\n".join(head + lines) + "\n"


def _quote(text: str) -> str:
    out = []
    for c in text:
        if c in '\\"':
            out.append("\\" + c)
        elif c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        elif c == "\r":
            out.append("\\r")
        elif ord(c) < 0x20 or 0x7F <= ord(c) <= 0xFF:
            out.append(f"\\x{ord(c):02x}")
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def main(argv: list[str]) -> int:
    """`gs2asm.py LISTING -o OUT.gs2bc` assembles; `gs2asm.py FILE.gs2bc...`
    prints listings."""
    import sys

    if len(argv) == 3 and argv[1] == "-o":
        with open(argv[0], encoding="utf-8") as file:
            data = assemble(file.read())
        with open(argv[2], "wb") as file:
            file.write(data)
        return 0
    if not argv or "-o" in argv:
        sys.stderr.write("usage: gs2asm.py LISTING -o OUT.gs2bc | gs2asm.py FILE.gs2bc...\n")
        return 2
    for path in argv:
        with open(path, "rb") as file:
            sys.stdout.write(disassemble(file.read()))
    return 0


if __name__ == "__main__":
    import sys

    sys.exit(main(sys.argv[1:]))
