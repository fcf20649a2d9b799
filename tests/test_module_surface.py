"""The Python-visible surface of `varnline`: names, docstrings, signatures,
options, argument rules and write-only attributes."""

from __future__ import annotations

import pathlib

import pytest
import varnline


class Text(str):
    pass


class Blob(bytes):
    pass


def test_module_identity_and_member_order():
    assert varnline.__name__ == "varnline"
    assert varnline.__doc__ == "Zorvan GS2 Bytecode Decompiler for Python"
    public = [name for name in vars(varnline) if not name.startswith("__")]
    assert public == ["Decompiler", "decompile_file", "decompile_bytes", "compile_source", "decompile_readable"]
    assert isinstance(varnline.Decompiler, type)
    # A single extension module, not a package.
    assert not hasattr(varnline, "__path__")


@pytest.mark.parametrize(
    "obj, doc, signature",
    [
        (
            varnline.Decompiler,
            "Decompiler class for GS2 bytecode",
            "(minified=False, no_ssa=False, indent_style=..., format_hex=True)",
        ),
        (varnline.decompile_file, "Convenience function to decompile a GS2 bytecode file", "(filename)"),
        (varnline.decompile_bytes, "Convenience function to decompile GS2 bytecode from bytes", "(bytecode)"),
        (varnline.Decompiler.decompile_file, None, "($self, filename)"),
        (varnline.Decompiler.decompile_bytes, None, "($self, bytecode)"),
        (varnline.Decompiler.decompile_function, None, "($self, filename, function_name)"),
    ],
)
def test_docstrings_and_text_signatures(obj, doc, signature):
    assert obj.__doc__ == doc
    assert obj.__text_signature__ == signature


def test_class_defines_only_its_methods_and_setters():
    own = {name for name in vars(varnline.Decompiler) if not name.startswith("__")}
    assert own == {
        "decompile_file",
        "decompile_bytes",
        "decompile_function",
        "minified",
        "no_ssa",
        "indent_style",
        "format_hex",
    }
    assert varnline.Decompiler.__repr__ is object.__repr__
    assert varnline.Decompiler.__module__ == "varnline"


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((), {}),
        ((False, False, "allman", True), {}),
        ((True, True, "kandr", False), {}),
        ((), {"format_hex": False, "indent_style": "KandR", "no_ssa": True, "minified": True}),
        ((False,), {"no_ssa": True}),
        ((), {"indent_style": Text("kandr")}),
    ],
)
def test_constructor_accepts_positional_and_keyword_forms(args, kwargs, sample_bytes):
    # Positional arguments fill minified, no_ssa, indent_style, format_hex in
    # that order: the text equals that of a default object given the same
    # options through its setters.
    names = ["minified", "no_ssa", "indent_style", "format_hex"]
    options = dict(zip(names, args)) | kwargs
    same = varnline.Decompiler()
    for name, value in options.items():
        setattr(same, name, value)
    text = varnline.Decompiler(*args, **kwargs).decompile_bytes(sample_bytes)
    assert text == same.decompile_bytes(sample_bytes)
    kandr = str(options.get("indent_style", "allman")).lower() == "kandr"
    assert ("function onCreated() {" in text) == kandr
    assert ("0x64" in text) == options.get("format_hex", True)


@pytest.mark.parametrize(
    "call, argument, bad_values",
    [
        (lambda v: varnline.Decompiler(minified=v), "minified", [0, 1, None, "True"]),
        (lambda v: varnline.Decompiler(False, v), "no_ssa", [0, 1.0]),
        (lambda v: varnline.Decompiler(indent_style=v), "indent_style", [b"kandr", None, 1]),
        (lambda v: varnline.Decompiler(format_hex=v), "format_hex", [1, 0]),
        (lambda v: varnline.decompile_file(v), "filename", [b"x.gs2bc", pathlib.Path("x"), None]),
        (lambda v: varnline.decompile_bytes(v), "bytecode", [bytearray(b"x"), memoryview(b"x"), "x", None]),
        (lambda v: varnline.Decompiler().decompile_file(v), "filename", [b"x", pathlib.Path("x")]),
        (lambda v: varnline.Decompiler().decompile_bytes(bytecode=v), "bytecode", [bytearray(), "x"]),
        (lambda v: varnline.Decompiler().decompile_function(v, "f"), "filename", [b"x", pathlib.Path("x")]),
        (lambda v: varnline.Decompiler().decompile_function("x", v), "function_name", [b"f", None, 3]),
    ],
)
def test_wrong_argument_types_raise_type_error_naming_the_argument(call, argument, bad_values):
    for value in bad_values:
        with pytest.raises(TypeError, match=argument):
            call(value)


@pytest.mark.parametrize(
    "call",
    [
        lambda: varnline.decompile_file(),
        lambda: varnline.decompile_file("a", "b"),
        lambda: varnline.decompile_file("a", filename="a"),
        lambda: varnline.decompile_bytes(data=b""),
        lambda: varnline.Decompiler(False, False, "allman", True, True),
        lambda: varnline.Decompiler(False, minified=False),
        lambda: varnline.Decompiler(indent="kandr"),
        lambda: varnline.Decompiler().decompile_bytes(),
        lambda: varnline.Decompiler().decompile_function("x"),
        lambda: varnline.Decompiler().decompile_function("x", "f", "g"),
        lambda: varnline.Decompiler().decompile_function(filename="x", name="f"),
    ],
)
def test_missing_surplus_duplicate_and_unknown_arguments(call):
    with pytest.raises(TypeError):
        call()


def test_keyword_arguments_of_functions_and_methods(sample_bytes, sample_path):
    d = varnline.Decompiler()
    expected = varnline.decompile_bytes(sample_bytes)
    assert varnline.decompile_bytes(bytecode=sample_bytes) == expected
    assert varnline.decompile_file(filename=sample_path) == expected
    assert d.decompile_bytes(bytecode=sample_bytes) == expected
    assert d.decompile_file(filename=sample_path) == expected
    assert d.decompile_function(filename=sample_path, function_name="double") == d.decompile_function(
        sample_path, "double"
    )


def test_subclasses_of_str_and_bytes_are_accepted(sample_bytes, sample_path):
    d = varnline.Decompiler()
    expected = d.decompile_bytes(sample_bytes)
    assert d.decompile_bytes(Blob(sample_bytes)) == expected
    assert varnline.decompile_bytes(Blob(sample_bytes)) == expected
    assert d.decompile_file(Text(sample_path)) == expected
    assert varnline.decompile_file(Text(sample_path)) == expected
    assert d.decompile_function(Text(sample_path), Text("double")) == d.decompile_function(sample_path, "double")


OPTIONS = ["minified", "no_ssa", "indent_style", "format_hex"]


@pytest.mark.parametrize("name", OPTIONS)
def test_options_are_write_only(name):
    d = varnline.Decompiler()
    with pytest.raises(AttributeError) as read_error:
        getattr(d, name)
    assert "can't delete" not in str(read_error.value)
    assert name in str(read_error.value)
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(d, name)
    setattr(d, name, "kandr" if name == "indent_style" else True)
    setattr(d, name, Text("x") if name == "indent_style" else False)


@pytest.mark.parametrize(
    "name, bad_values",
    [
        ("minified", [0, 1, None, "yes"]),
        ("no_ssa", [0, 1]),
        ("format_hex", [1, 0.0]),
        ("indent_style", [b"kandr", None, 0]),
    ],
)
def test_setters_apply_the_argument_type_rules(name, bad_values):
    for value in bad_values:
        with pytest.raises(TypeError, match=name):
            setattr(varnline.Decompiler(), name, value)


def test_unknown_attributes_cannot_be_added():
    with pytest.raises(AttributeError):
        varnline.Decompiler().verbose = True


class TestOptionsInOutput:
    def test_kandr_is_chosen_by_unicode_lower_casing(self, sample_bytes):
        allman = varnline.Decompiler(indent_style="allman").decompile_bytes(sample_bytes)
        kandr = varnline.Decompiler(indent_style="kandr").decompile_bytes(sample_bytes)
        assert allman != kandr
        # "\u212a" is the Kelvin sign, which lower-cases to "k".
        for style in ["KANDR", "KandR", "kAnDr", Text("KANDR"), "\u212aandr"]:
            assert varnline.Decompiler(indent_style=style).decompile_bytes(sample_bytes) == kandr, style
        for style in ["k&r", "K&R", "allman", "anything", "", " kandr", "kandr ", "kandr\0", "\u212a&r"]:
            assert varnline.Decompiler(indent_style=style).decompile_bytes(sample_bytes) == allman, style
        assert varnline.decompile_bytes(sample_bytes) == allman

    def test_str_subclass_lower_is_not_consulted(self, sample_bytes):
        class Shouting(str):
            def lower(self):
                return "kandr"

        allman = varnline.Decompiler().decompile_bytes(sample_bytes)
        assert varnline.Decompiler(indent_style=Shouting("allman")).decompile_bytes(sample_bytes) == allman

    def test_setting_an_option_changes_the_next_call(self, sample_bytes):
        d = varnline.Decompiler()
        hex_text = d.decompile_bytes(sample_bytes)
        d.format_hex = False
        decimal_text = d.decompile_bytes(sample_bytes)
        assert "0xff" in hex_text and "255" not in hex_text
        assert "255" in decimal_text and "0xff" not in decimal_text
        assert varnline.Decompiler(format_hex=False).decompile_bytes(sample_bytes) == decimal_text
        d.indent_style = "KandR"
        assert d.decompile_bytes(sample_bytes) == varnline.Decompiler(
            indent_style="kandr", format_hex=False
        ).decompile_bytes(sample_bytes)
        d.format_hex = True
        d.indent_style = "allman"
        assert d.decompile_bytes(sample_bytes) == hex_text

    @pytest.mark.parametrize(
        "kwargs", [{"no_ssa": True}, {"minified": True}, {"minified": True, "no_ssa": True}]
    )
    def test_minified_and_no_ssa_do_not_change_output(self, kwargs, sample_bytes, sample_path):
        plain = varnline.Decompiler()
        other = varnline.Decompiler(**kwargs)
        assert other.decompile_bytes(sample_bytes) == plain.decompile_bytes(sample_bytes)
        assert other.decompile_function(sample_path, "onCreated") == plain.decompile_function(
            sample_path, "onCreated"
        )
