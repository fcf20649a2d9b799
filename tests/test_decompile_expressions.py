"""End to end: straight-line top-level code, one listing per construct with
the whole expected output beside it. Literals and call results go through
SSA temporaries (`lit`, `fn_call`, `builtin_fn_call`, ...) whose versions are
not printed; values a block pops without pushing them print as phis."""

from __future__ import annotations

import pytest
from e2e_helpers import PHI0, PHI1, decompile, entry_text

LITERALS = """
        PushNumber 255
        Pop
        PushNumber 0
        Pop
        PushNumber -1
        Pop
        PushNumber 70000
        Pop
        PushNumber float "1.50"
        Pop
        PushString "hi"
        Pop
        PushTrue
        Pop
        PushFalse
        Pop
        PushNull
        Ret
"""


@pytest.mark.parametrize(
    "format_hex, numbers",
    [
        (True, ["0xff", "0x0", "0xffffffff", "0x11170"]),
        (False, ["255", "0", "-1", "70000"]),
    ],
)
def test_every_literal_kind_goes_through_a_lit_temporary(format_hex, numbers):
    expected = [f"lit = {number};" for number in numbers] + [
        "lit = 1.50;",
        'lit = "hi";',
        "lit = true;",
        "lit = false;",
        "lit = null;",
        "return lit;",
    ]
    assert decompile(LITERALS, format_hex=format_hex) == entry_text(expected)


def test_string_literals_are_escaped_byte_by_byte():
    # The file holds one byte per character: \xe9 is read as U+00E9 and
    # printed as its two UTF-8 bytes.
    listing = r'''
        PushString "q\"b\\s\n\t\r'\xe9\x01\x7f~"
        Ret
    '''
    expected = [r'''lit = "q\"b\\s\n\t\r\'\xc3\xa9\x01\x7f~";''', "return lit;"]
    assert decompile(listing) == entry_text(expected)


def test_variables_and_the_fixed_name_opcodes():
    names = ["Pi", "This", "ThisO", "Player", "PlayerO", "Level", "Temp", "Params"]
    listing = 'PushVariable "y"\nPushVariable "x"\nAssign\n'
    listing += "".join(f'PushVariable "y"\n{name}\nAssign\n' for name in names)
    # A Number operand names the variable by its digits.
    listing += 'PushVariable "y"\nPushVariable 7\nAssign\nPushVariable "y"\nRet\n'
    expected = ["y = x;"] + [f"y = {name.lower()};" for name in names] + ["y = 7;", "return y;"]
    assert decompile(listing) == entry_text(expected)


@pytest.mark.parametrize(
    "opcode, spelling",
    [
        ("Add", "+"),
        ("Subtract", "-"),
        ("Multiply", "*"),
        ("Divide", "/"),
        ("Modulo", "%"),
        ("Power", "^"),
        ("Equal", "=="),
        ("NotEqual", "!="),
        ("LessThan", "<"),
        ("GreaterThan", ">"),
        ("LessThanOrEqual", "<="),
        ("GreaterThanOrEqual", ">="),
        ("BitwiseOr", "|"),
        ("BitwiseAnd", "&"),
        ("BitwiseXor", "xor"),
        ("In", "in"),
        ("ShiftLeft", "<<"),
        ("ShiftRight", ">>"),
        ("Join", "@"),
    ],
)
def test_binary_operators_keep_operand_order(opcode, spelling):
    listing = f'PushVariable "a"\nPushVariable "b"\n{opcode}\nRet\n'
    assert decompile(listing) == entry_text([f"return a {spelling} b;"])


@pytest.mark.parametrize("opcode, spelling", [("LogicalNot", "!"), ("UnarySubtract", "-"), ("BitwiseInvert", "~")])
def test_unary_operators(opcode, spelling):
    listing = f'PushVariable "a"\n{opcode}\nRet\n'
    assert decompile(listing) == entry_text([f"return {spelling}a;"])


def _pushes(names: str) -> str:
    return "".join(f'PushVariable "{name}"\n' for name in names.split())


@pytest.mark.parametrize(
    "listing, line",
    [
        (_pushes("y a b c") + "Multiply\nAdd\nAssign", "y = a + (b * c);"),
        (_pushes("y a b") + "Add\n" + _pushes("c") + "Multiply\nAssign", "y = (a + b) * c;"),
        (_pushes("y a b c d") + "Multiply\nSubtract\nAdd\nAssign", "y = a + (b - (c * d));"),
        (_pushes("z a b") + "LogicalNot\nBitwiseAnd\nAssign", "z = a & (!b);"),
        (_pushes("z a b") + "Add\nUnarySubtract\nAssign", "z = -(a + b);"),
        (_pushes("z a") + "UnarySubtract\nLogicalNot\nAssign", "z = !(-a);"),
        (_pushes("a b") + "Equal\n" + _pushes("c d") + "LessThan\nNotEqual\nRet", "return (a == b) != (c < d);"),
        # Array elements, indexes and range bounds inherit the state around them.
        (_pushes("z") + "PushArray\n" + _pushes("a b") + "Add\nEndArray\nAssign", "z = {a + b};"),
        (_pushes("z x") + "PushArray\n" + _pushes("a b") + "Add\nEndArray\nAdd\nAssign", "z = x + {(a + b)};"),
        (_pushes("z arr i j") + "Add\nArrayAccess\nAssign", "z = arr[i + j];"),
        (_pushes("z x arr i j") + "Add\nArrayAccess\nMultiply\nAssign", "z = x * arr[(i + j)];"),
        (_pushes("z x a b") + "Subtract\n" + _pushes("c") + "InRange\nAssign", "z = x in <(a - b), c>;"),
    ],
)
def test_parentheses_wrap_every_operation_below_the_top(listing, line):
    # No Ret: the top-level code runs into the end-of-module block.
    assert decompile(listing) == entry_text([line])


BUILTIN_CALLS = [
    ("a", "Sleep", "sleep(a)"),
    ("a b c", "WaitFor", "waitfor(a, b, c)"),
    ("a", "MakeVar", "makevar(a)"),
    ("o a", "ObjIndex", "o.index(a)"),
    ("o", "ObjType", "o.type()"),
    ("a", "Int", "int(a)"),
    ("a", "Abs", "abs(a)"),
    ("a b", "Random", "random(a, b)"),
    ("a", "Sin", "sin(a)"),
    ("a", "Cos", "cos(a)"),
    ("a", "ArcTan", "arctan(a)"),
    ("a b", "Min", "min(a, b)"),
    ("a b", "Max", "max(a, b)"),
    ("a b", "GetAngle", "getangle(a, b)"),
    ("a b", "GetDir", "getdir(a, b)"),
    ("a", "VecX", "vecx(a)"),
    ("a", "VecY", "vecy(a)"),
    ("o", "ObjLink", "o.link()"),
    ("a", "Char", "char(a)"),
    ("o", "ObjTrim", "o.trim()"),
    ("o", "ObjLength", "o.length()"),
    ("o a", "ObjPos", "o.pos(a)"),
    ("o a", "ObjCharAt", "o.charat(a)"),
    ("o a b", "ObjSubstring", "o.substring(a, b)"),
    ("o a", "ObjStarts", "o.starts(a)"),
    ("o a", "ObjEnds", "o.ends(a)"),
    ("o a", "ObjTokenize", "o.tokenize(a)"),
    ("a", "GetTranslation", "_(a)"),
    ("o a", "ObjPositions", "o.positions(a)"),
    ("o", "ObjSize", "o.size()"),
    ("o a b", "ObjSubArray", "o.subarray(b, a)"),
    ("o a", "ObjAddString", "o.add(a)"),
    ("o a", "ObjDeleteString", "o.delete(a)"),
    ("o a", "ObjRemoveString", "o.remove(a)"),
    ("o a b", "ObjReplaceString", "o.replace(b, a)"),
    ("o a b", "ObjInsertString", "o.insert(b, a)"),
    ("o", "ObjClear", "o.clear()"),
    # Format takes a whole argument list; without an open frame the rest of
    # the list is unknown.
    ("PushArray a f", "Format", "format(f, a)"),
    ("a", "Format", f"phi_fn_call({{format, a, ...{PHI0}}})"),
    ("", "Sleep", f"sleep({PHI0})"),
]


@pytest.mark.parametrize("pushes, opcode, call", BUILTIN_CALLS, ids=[f"{c[1]}-{c[0]}" for c in BUILTIN_CALLS])
def test_builtin_calls_and_string_methods(pushes, opcode, call):
    listing = "".join(
        "PushArray\n" if name == "PushArray" else f'PushVariable "{name}"\n' for name in pushes.split()
    )
    listing += f"{opcode}\nRet\n"
    assert decompile(listing) == entry_text([f"builtin_fn_call = {call};", "return builtin_fn_call;"])


def test_builtin_result_used_in_an_expression():
    listing = 'PushVariable "x"\nPushVariable "a"\nSin\nPushNumber 1\nAdd\nAssign\n'
    expected = ["builtin_fn_call = sin(a);", "lit = 0x1;", "x = builtin_fn_call + lit;"]
    assert decompile(listing) == entry_text(expected)


@pytest.mark.parametrize(
    "listing, expected",
    [
        # The compiler pushes the arguments in reverse and the callee last.
        (
            "PushArray\n" + _pushes("b a foo") + "Call\nRet",
            ["fn_call = foo(a, b);", "return fn_call;"],
        ),
        (
            "PushArray\n" + _pushes("x o") + "ConvertToObject\n" + _pushes("m") + "AccessMember\nCall\nPop",
            ["fn_call = o.m(x);"],
        ),
        ("PushArray\n" + _pushes("f") + "Call\nPop", ["fn_call = f();"]),
        ("PushArray\nCall\nPop", ["fn_call = fn();"]),
        # A call result inside an argument list stays a temporary.
        (
            "PushArray\nPushArray\n" + _pushes("x g") + "Call\n" + _pushes("f") + "Call\nRet",
            ["fn_call = g(x);", "fn_call = f(fn_call);", "return fn_call;"],
        ),
        # Without PushArray the list reaches back past the block's start.
        (_pushes("a f") + "Call\nPop", [f"fn_call = phi_fn_call({{f, a, ...{PHI0}}});"]),
        ("Call\nPop", [f"fn_call = phi_fn_call({{, ...{PHI0}}});"]),
    ],
)
def test_script_calls(listing, expected):
    assert decompile(listing) == entry_text(expected)


@pytest.mark.parametrize(
    "listing, expected",
    [
        ("PushArray\n" + _pushes("b a") + "EndArray\nRet", ["return {a, b};"]),
        ("PushArray\nPushArray\nEndArray\nEndArray\nRet", ["return {{}};"]),
        ("PushArray\n" + _pushes("a") + "PushArray\n" + _pushes("b") + "EndArray\nEndArray\nRet", ["return {{b}, a};"]),
        (_pushes("a") + "EndArray\nRet", [f"return {{a, ...{PHI0}}};"]),
        ("EndArray\nRet", [f"return {{, ...{PHI0}}};"]),
        (_pushes("n") + "NewUninitializedArray\nRet", ["return new [n];"]),
        (_pushes("arr i") + "ArrayAccess\nRet", ["return arr[i];"]),
        (_pushes("arr i v") + "AssignArray", ["arr[i] = v;"]),
        (_pushes("arr i j v") + "AssignMultiDimensionalArray", ["arr[i][j] = v;"]),
        (_pushes("arr i j") + "AssignMultiDimensionalArrayIndex\nRet", ["return arr[i][j];"]),
        (_pushes("x lo hi") + "InRange\nRet", ["return x in <lo, hi>;"]),
        (_pushes("lo hi") + "InRange\nRet", [f"return {PHI0} in <lo, hi>;"]),
    ],
)
def test_arrays_element_access_and_ranges(listing, expected):
    assert decompile(listing) == entry_text(expected)


@pytest.mark.parametrize(
    "listing, expected",
    [
        ("Temp\n" + _pushes("x") + "AccessMember\nRet", ["return temp.x;"]),
        ("This\n" + _pushes("obj") + "AccessMember\n" + _pushes("sub") + "AccessMember\nRet", ["return this.obj.sub;"]),
        ("Player\n" + _pushes("chat") + 'AccessMember\nPushString "hi"\nAssign', ['lit = "hi";', "player.chat = lit;"]),
        (_pushes("arg T") + "NewObject\nRet", ["new_node = new T(arg);", "return new_node;"]),
        (_pushes("e") + "New\nRet", ["zorvan_new_obj = e;", "return zorvan_new_obj;"]),
    ],
)
def test_member_access_and_object_creation(listing, expected):
    assert decompile(listing) == entry_text(expected)


@pytest.mark.parametrize(
    "listing, expected",
    [
        # An identifier or member access is stored as it is, with no statement.
        (_pushes("x") + "SetRegister 0\nPop\n" + _pushes("y") + "GetRegister 0\nAssign", ["y = x;"]),
        ("Temp\n" + _pushes("x") + "AccessMember\nSetRegister 1\nPop\nGetRegister 1\nRet", ["return temp.x;"]),
        # Any other value gets a set_register temporary.
        (
            _pushes("a b") + "Add\nSetRegister 2\nPop\n" + _pushes("y") + "GetRegister 2\nAssign",
            ["set_register = a + b;", "y = set_register;"],
        ),
        # ... and the stack keeps only that temporary, not the value too.
        (
            _pushes("a b") + "Add\nSetRegister 0\nEndArray\nRet",
            ["set_register = a + b;", f"return {{set_register, ...{PHI0}}};"],
        ),
        # Registers outlive the block that set them.
        (_pushes("x") + "SetRegister 0\nPop\nJmp @L\nL:\n" + _pushes("y") + "GetRegister 0\nAssign", ["y = x;"]),
    ],
)
def test_registers(listing, expected):
    assert decompile(listing) == entry_text(expected)


@pytest.mark.parametrize(
    "listing, expected",
    [
        (_pushes("i") + "Inc\nPop", ["i++;"]),
        (_pushes("i") + "Dec\nPop", ["i--;"]),
        ("Temp\n" + _pushes("i") + "AccessMember\nInc\nPop", ["temp.i++;"]),
        (_pushes("arr k") + "ArrayAccess\nDec\nPop", ["arr[k]--;"]),
        # temp.j = temp.i++ in the compiler's layout.
        (
            "Temp\n" + _pushes("j") + "AccessMember\nTemp\n" + _pushes("i") + "AccessMember\nInc\nAssign",
            ["temp.i++;", "temp.j = temp.i;"],
        ),
        # x += y: the written x has a new version, so no compound form.
        (_pushes("x") + "Copy\nConvertToFloat\n" + _pushes("y") + "Add\nAssign", ["x = x + y;"]),
        # temp.a -= 1: the 1 is a lit temporary, not a number literal.
        (
            "Temp\n" + _pushes("a") + "AccessMember\nCopy\nConvertToFloat\nPushNumber 1\nSubtract\nAssign",
            ["lit = 0x1;", "temp.a = temp.a - lit;"],
        ),
    ],
)
def test_increments_and_compound_assignments(listing, expected):
    assert decompile(listing) == entry_text(expected)


@pytest.mark.parametrize(
    "listing, expected",
    [
        (_pushes("a b") + "Swap\nSubtract\nRet", ["return b - a;"]),
        ("Copy\nAdd\nRet", [f"return {PHI0} + {PHI0};"]),
        # The value popped first (the right operand) gets phi index 0.
        ("Add\nRet", [f"return {PHI1} + {PHI0};"]),
        ("Assign", [f"{PHI1} = {PHI0};"]),
        # A Pop on an empty stack still uses up phi index 0.
        ("Pop\nRet", [f"return {PHI1};"]),
        # Conversions and markers leave the value alone.
        (
            _pushes("a")
            + "ConvertToString\nConvertToFloat\nConvertToObject\nConvertToVariable\n"
            + "MarkRegisterVariable\nIncreaseLoopCounter\nFunctionStart\nRet",
            ["return a;"],
        ),
        # Every block starts with an empty stack.
        (_pushes("a") + "Jmp @L\nL: Ret", [f"return {PHI0};"]),
    ],
)
def test_stack_shuffles_and_phis(listing, expected):
    assert decompile(listing) == entry_text(expected)


@pytest.mark.parametrize(
    "listing, expected",
    [
        # Ends in Ret: the end-of-module block is unreachable and dropped.
        ("PushNumber 1\nRet", ["lit = 0x1;", "return lit;"]),
        # Runs off the end into the end-of-module block.
        (_pushes("x") + "PushNumber 1\nAssign", ["lit = 0x1;", "x = lit;"]),
        # No instructions at all.
        ("", []),
    ],
)
def test_top_level_code_with_and_without_a_final_return(listing, expected):
    assert decompile(listing) == entry_text(expected)
