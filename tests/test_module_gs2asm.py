"""The test assembler itself, where a fault would silently skew other tests:
carrier sizes, label addresses and string interning."""

from __future__ import annotations

import pytest
from gs2asm import Asm, AsmError, Float, Label, assemble, disassemble, section, sections, u32


def instructions_of(data: bytes) -> bytes:
    # The compiler's order puts Instructions last.
    pos = 0
    for _ in range(4):
        type_ = int.from_bytes(data[pos : pos + 4], "big")
        length = int.from_bytes(data[pos + 4 : pos + 8], "big")
        if type_ == 4:
            return data[pos + 8 : pos + 8 + length]
        pos += 8 + length
    raise AssertionError("no Instructions section")


@pytest.mark.parametrize(
    "operand, encoded",
    [
        ("0", "f3 00"),
        ("127", "f3 7f"),
        ("-128", "f3 80"),
        ("128", "f4 00 80"),
        ("-129", "f4 ff 7f"),
        ("32767", "f4 7f ff"),
        ("-32768", "f4 80 00"),
        ("32768", "f5 00 00 80 00"),
        ("70000", "f5 00 01 11 70"),
        ("-2147483648", "f5 80 00 00 00"),
        ("0x10", "f3 10"),
        ("1.5f", "f6 31 2e 35 00"),
        ('float "1.50"', "f6 31 2e 35 30 00"),
        ('float ""', "f6 00"),
    ],
)
def test_number_and_float_carriers(operand, encoded):
    assert instructions_of(assemble(f"PushNumber {operand}")) == bytes.fromhex("14 " + encoded)


def test_string_carriers_grow_with_the_table_index():
    asm = Asm()
    for i in range(70000):
        asm.string(f"s{i}")
    asm.op("PushString", "s255").op("PushString", "s256").op("PushString", "s65536").op("PushString", "s0")
    assert instructions_of(asm.build()) == bytes.fromhex("15 f0 ff 15 f1 01 00 15 f2 00 01 00 00 15 f0 00")


def test_labels_count_instructions_not_bytes():
    data = assemble(
        """
        .function f F
        .function g 2
        start:  PushNumber 70000     ; 0 (carrier takes no address)
                PushString "a"       ; 1
                Jmp @F               ; 2
                .raw 0xf3 0x05       ; raw bytes take no address either
        F:      Jne @start           ; 3
                Ret                  ; 4
        """
    )
    expected = (
        u32(1) + u32(4) + u32(0)
        + u32(2) + u32(12) + u32(3) + b"f\0" + u32(2) + b"g\0"
        + u32(3) + u32(2) + b"a\0"
        + u32(4) + u32(18) + bytes.fromhex("14 f5 00 01 11 70 15 f0 00 01 f3 03 f3 05 04 f3 00 07")
    )
    assert data == expected
    assert "3: Jne 0" in disassemble(data)


def test_strings_are_interned_once_and_escapes_decoded():
    data = assemble('.string "x"\nPushString "a\\"\\x41\\xe9"\nPushString "x"\nPushString "a\\"A\\xe9"')
    assert data[data.index(u32(3)) :].startswith(u32(3) + u32(7) + b"x\0a\"A\xe9\0")
    assert instructions_of(data) == bytes.fromhex("15 f0 01 15 f0 00 15 f0 01")


@pytest.mark.parametrize(
    "listing",
    ["Bogus", "Jmp @nowhere", "L:\nL: Ret", 'PushString "open', ".nothing", "PushNumber 4294967296", 'PushString "\\q"'],
)
def test_bad_listings_are_rejected(listing):
    with pytest.raises(AsmError):
        assemble(listing)


def test_builder_matches_listing_and_low_level_sections():
    asm = Asm().function("f", "L").op("PushNumber", -1).label("L").op("PushNumber", Float("2")).op("Jmp", Label("L"))
    assert asm.build() == assemble(".function f L\nPushNumber -1\nL: PushNumber 2f\nJmp @L")
    assert section(9, b"ab") == u32(9) + u32(2) + b"ab"
    assert section(1, b"", 4) == u32(1) + u32(4)
    assert sections([(1, b"x"), (2, b"", 7)], trailing=b"\n") == u32(1) + u32(1) + b"x" + u32(2) + u32(7) + b"\n"


def test_opcode_table_is_read_from_the_core():
    """The assembler takes its opcodes from zorvan_core/src/opcodes.def; a
    parse that drops or misreads rows would assemble wrong bytes."""
    from gs2asm import OPCODE_NAMES, OPCODES

    assert len(OPCODES) == 124 and len(OPCODE_NAMES) == 124
    assert list(OPCODES.values()) == sorted(OPCODES.values())
    for name, byte in [("Jmp", 0x01), ("WaitFor", 0x0b), ("PushNumber", 0x14), ("Format", 0x54),
                       ("MultiDimenArray", 0x8e), ("Params", 0xbe), ("ImmFloat", 0xf6)]:
        assert OPCODES[name] == byte
