// Each handler family: a listing run on one fresh block, with the statements,
// the stack left behind and the jump condition printed (versions shown,
// decimal numbers).
#include <gtest/gtest.h>

#include "decompiler/handlers/handler_registry.h"
#include "test_decompiler_support.h"

namespace zorvan::testing {
namespace {

using O = Opcode;
using Strings = std::vector<std::string>;

// The last two columns have defaults, so a row that ends after the stack demands both that no jump
// condition was set and that no error came back. Rows that expect an error have to spell out
// std::nullopt to reach the last column.
struct Case {
  const char* name;
  std::vector<Instruction> program;
  Strings statements;
  Strings stack;
  std::optional<std::string> jump = std::nullopt;
  std::string error = "";
};

// Runs each row from scratch, so versions and phis start at 0 in each. Statements and stack are
// compared after a failure too, which pins what a refused instruction leaves behind.
void check(const std::vector<Case>& cases, ContextOptions options = {}) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run(c.program, options);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.statements, c.statements);
    EXPECT_EQ(r.stack, c.stack);
    EXPECT_EQ(r.jump, c.jump);
  }
}

TEST(DecompilerHandlers, LiteralsAndVariables) {
  // A literal takes a new lit version, emits its assignment and leaves the name on the stack,
  // whereas a variable read emits nothing and repeats the name's current version. That is why the
  // second Player in fixed_names prints player#0 again although seven other names were read in
  // between.
  check({
      {"number", {num(O::PushNumber, 255)}, {"lit#0 = 255;"}, {"lit#0"}},
      {"float_text_kept", {flt(O::PushNumber, "1.50")}, {"lit#0 = 1.50;"}, {"lit#0"}},
      {"string", {str(O::PushString, "hi")}, {"lit#0 = \"hi\";"}, {"lit#0"}},
      {"string_from_float_operand", {flt(O::PushString, "2.5")}, {"lit#0 = \"2.5\";"}, {"lit#0"}},
      {"constants_ignore_operands",
       {num(O::PushTrue, 9), op(O::PushFalse), op(O::PushNull)},
       {"lit#0 = true;", "lit#1 = false;", "lit#2 = null;"},
       {"lit#0", "lit#1", "lit#2"}},
      {"variable_reads_share_a_version", {var("x"), var("x")}, {}, {"x#0", "x#0"}},
      {"numeric_variable_name", {num(O::PushVariable, 7)}, {}, {"7#0"}},
      {"fixed_names",
       {op(O::Player), op(O::Pi), op(O::This), op(O::ThisO), op(O::PlayerO), op(O::Level), op(O::Temp),
        op(O::Params), op(O::Player)},
       {},
       {"player#0", "pi#1", "this#2", "thiso#3", "playero#4", "level#5", "temp#6", "params#7", "player#0"}},
      {"literals_and_reads_share_the_counter", {var("x"), num(O::PushNumber, 1), var("y")},
       {"lit#1 = 1;"}, {"x#0", "lit#1", "y#2"}},
      {"number_without_operand", {op(O::PushNumber)}, {}, {}, std::nullopt,
       "The instruction associated with opcode PushNumber must have an operand."},
      {"string_without_operand", {op(O::PushString)}, {}, {}, std::nullopt,
       "The instruction associated with opcode PushString must have an operand."},
      {"variable_without_operand", {op(O::PushVariable)}, {}, {}, std::nullopt,
       "The instruction associated with opcode PushVariable must have an operand."},
      {"string_with_number_operand", {num(O::PushString, 5)}, {}, {}, std::nullopt,
       "Encountered an error while processing the operand: Attempted to convert Number operand to a String"},
      {"number_with_string_operand", {str(O::PushNumber, "abc")}, {}, {}, std::nullopt,
       "An error occurred while decompiling the function: Invalid operand type for PushNumber: String(\"abc\")"},
  });
}

TEST(DecompilerHandlers, FailedLiteralAllocatesNoVersion) {
  FunctionDecompilerContext context(kBlock);
  context.start_block(kBlock);
  // The missing operand has to be noticed before a version is drawn; otherwise the literal pushed
  // next would come out as lit#1.
  ASSERT_FALSE(context.process_instruction(op(O::PushNumber)));
  ASSERT_TRUE(context.process_instruction(num(O::PushNumber, 1)));
  EXPECT_EQ(print_stack(context), Strings{"lit#0"});
}

TEST(DecompilerHandlers, Operators) {
  // The spelling is the printed operator, which is not always the C one: Power prints ^, so
  // BitwiseXor prints as the word xor, and Join prints @.
  const std::vector<std::pair<O, const char*>> binary = {
      {O::Add, "+"}, {O::Subtract, "-"}, {O::Multiply, "*"}, {O::Divide, "/"}, {O::Modulo, "%"},
      {O::Power, "^"}, {O::Equal, "=="}, {O::NotEqual, "!="}, {O::LessThan, "<"}, {O::GreaterThan, ">"},
      {O::LessThanOrEqual, "<="}, {O::GreaterThanOrEqual, ">="}, {O::BitwiseOr, "|"}, {O::BitwiseAnd, "&"},
      {O::BitwiseXor, "xor"}, {O::In, "in"}, {O::ShiftLeft, "<<"}, {O::ShiftRight, ">>"}, {O::Join, "@"},
  };
  std::vector<Case> cases;
  for (const auto& [opcode, spelling] : binary) {
    // a is pushed first and becomes the left side: the handler pops the right operand, b, before
    // the left one.
    cases.push_back({"binary", {var("a"), var("b"), op(opcode)}, {}, {std::string("a#0 ") + spelling + " b#1"}});
  }
  cases.push_back({"not", {var("a"), op(O::LogicalNot)}, {}, {"!a#0"}});
  cases.push_back({"invert", {var("a"), op(O::BitwiseInvert)}, {}, {"~a#0"}});
  cases.push_back({"negate", {var("a"), op(O::UnarySubtract)}, {}, {"-a#0"}});
  cases.push_back({"not_of_string_lit", {str(O::PushString, "s"), op(O::LogicalNot)}, {"lit#0 = \"s\";"}, {"!lit#0"}});
  cases.push_back({"join_of_strings", {str(O::PushString, "a"), str(O::PushString, "b"), op(O::Join)},
                   {"lit#0 = \"a\";", "lit#1 = \"b\";"}, {"lit#0 @ lit#1"}});
  // An operation used as an operand is printed in parentheses, so the text shows the grouping
  // without relying on precedence: b * c is computed first and then added to a.
  cases.push_back({"nested", {var("a"), var("b"), var("c"), op(O::Multiply), op(O::Add)}, {}, {"a#0 + (b#1 * c#2)"}});
  // The one value present is popped first and so becomes the right side; the left side is the
  // missing one and gets phi 0.
  cases.push_back({"operands_from_phis", {var("a"), op(O::Subtract)}, {}, {phi(0) + " - a#0"}});
  // Conversions are no-ops.
  cases.push_back({"conversion_between", {var("a"), op(O::ConvertToString), var("b"), op(O::ConvertToFloat), op(O::Add)},
                   {}, {"a#0 + b#1"}});
  check(cases);
}

TEST(DecompilerHandlers, NoOpsLeaveEverythingAlone) {
  // Jmp belongs here because it tests no value: where it leads is already held by the edges
  // between blocks. The instruction runs between two reads, so y printing as y#1 shows that it
  // drew no version, and x#0 below shows that it popped nothing.
  for (O opcode : {O::Jmp, O::IncreaseLoopCounter, O::FunctionStart, O::ConvertToFloat, O::ConvertToString,
                   O::ConvertToObject, O::ConvertToVariable, O::ShortCircuitEnd, O::MarkRegisterVariable,
                   O::WithEnd}) {
    SCOPED_TRACE(std::string(opcode_name(opcode)));
    const Outcome r = run({var("x"), op(opcode), var("y")});
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.stack, (Strings{"x#0", "y#1"}));  // no version was spent either
    EXPECT_EQ(r.statements, Strings{});
  }
}

// Each builtin runs on a stack a#0, b#1, c#2; the call lands in
// builtin_fn_call#3, and what it did not pop stays below it.
struct BuiltinCase {
  O opcode;
  // How many of the three values the builtin takes from the top. It has to stay within 0 to 3,
  // since it is subtracted from the end of a three-element list.
  int pops;
  const char* call;
};

void check_builtins(const std::vector<BuiltinCase>& cases, ContextOptions options) {
  const Strings values = {"a#0", "b#1", "c#2"};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(opcode_name(c.opcode)));
    const Outcome r = run({var("a"), var("b"), var("c"), op(c.opcode)}, options);
    EXPECT_EQ(r.error, "");
    // The call has to be the one statement emitted, and its version is 3 because the three reads
    // took 0 to 2.
    EXPECT_EQ(r.statements, Strings{std::string("builtin_fn_call#3 = ") + c.call + ";"});
    // Keeps the values below the popped ones. With pops = 2 that leaves a#0, and the call result
    // goes on top of it.
    Strings stack(values.begin(), values.end() - c.pops);
    stack.push_back("builtin_fn_call#3");
    EXPECT_EQ(r.stack, stack);
  }
}

TEST(DecompilerHandlers, BuiltinCalls) {
  // For a method call the receiver is the deepest of the popped values: ObjPos prints
  // b#1.pos(c#2). Arguments mostly keep their push order, as in a#0.substring(b#1, c#2), but
  // ObjSubArray, ObjReplaceString and ObjInsertString take the top of the stack as first argument
  // and print a#0.subarray(c#2, b#1). A change to the shared popping code has to preserve both
  // orders.
  check_builtins({
      {O::Sleep, 1, "sleep(c#2)"},
      {O::WaitFor, 3, "waitfor(a#0, b#1, c#2)"},
      {O::MakeVar, 1, "makevar(c#2)"},
      {O::ObjIndex, 2, "b#1.index(c#2)"},
      {O::ObjType, 1, "c#2.type()"},
      {O::Int, 1, "int(c#2)"},
      {O::Abs, 1, "abs(c#2)"},
      {O::Random, 2, "random(b#1, c#2)"},
      {O::Sin, 1, "sin(c#2)"},
      {O::Cos, 1, "cos(c#2)"},
      {O::ArcTan, 1, "arctan(c#2)"},
      {O::Min, 2, "min(b#1, c#2)"},
      {O::Max, 2, "max(b#1, c#2)"},
      {O::GetAngle, 2, "getangle(b#1, c#2)"},
      {O::GetDir, 2, "getdir(b#1, c#2)"},
      {O::VecX, 1, "vecx(c#2)"},
      {O::VecY, 1, "vecy(c#2)"},
      {O::ObjLink, 1, "c#2.link()"},
      {O::Char, 1, "char(c#2)"},
      {O::ObjTrim, 1, "c#2.trim()"},
      {O::ObjLength, 1, "c#2.length()"},
      {O::ObjPos, 2, "b#1.pos(c#2)"},
      {O::ObjCharAt, 2, "b#1.charat(c#2)"},
      {O::ObjSubstring, 3, "a#0.substring(b#1, c#2)"},
      {O::ObjStarts, 2, "b#1.starts(c#2)"},
      {O::ObjEnds, 2, "b#1.ends(c#2)"},
      {O::ObjTokenize, 2, "b#1.tokenize(c#2)"},
      {O::GetTranslation, 1, "_(c#2)"},
      {O::ObjPositions, 2, "b#1.positions(c#2)"},
      {O::ObjSize, 1, "c#2.size()"},
      {O::ObjSubArray, 3, "a#0.subarray(c#2, b#1)"},
      {O::ObjAddString, 2, "b#1.add(c#2)"},
      {O::ObjDeleteString, 2, "b#1.delete(c#2)"},
      {O::ObjRemoveString, 2, "b#1.remove(c#2)"},
      {O::ObjReplaceString, 3, "a#0.replace(c#2, b#1)"},
      {O::ObjInsertString, 3, "a#0.insert(c#2, b#1)"},
      {O::ObjClear, 1, "c#2.clear()"},
  }, {});
}

TEST(DecompilerHandlers, FormatAndBuiltinEdges) {
  // Format takes a whole list instead of a fixed number of values. With no frame open the list's
  // length is unknown, so the call is printed as phi_fn_call with the name format as first element
  // and a phi for the rest. A builtin with a fixed count, such as sleep, takes a phi for the
  // missing operand and keeps its normal form.
  check({
      // pop_array returns a frame's elements last-pushed first.
      {"format_from_frame", {op(O::PushArray), var("f"), var("x"), op(O::Format)},
       {"builtin_fn_call#2 = format(x#1, f#0);"}, {"builtin_fn_call#2"}},
      {"format_unknown_list", {op(O::Format)},
       {"builtin_fn_call#0 = phi_fn_call({format, ..." + phi(0) + "});"}, {"builtin_fn_call#0"}},
      {"sleep_on_empty_stack", {op(O::Sleep)}, {"builtin_fn_call#0 = sleep(" + phi(0) + ");"}, {"builtin_fn_call#0"}},
      {"consecutive_calls_take_consecutive_versions", {var("t"), op(O::Sleep), op(O::Sleep)},
       {"builtin_fn_call#1 = sleep(t#0);", "builtin_fn_call#2 = sleep(builtin_fn_call#1);"},
       {"builtin_fn_call#2"}},
  });
}

TEST(DecompilerHandlers, CompleteModeOpcodes) {
  const ContextOptions complete{.complete = true};
  check_builtins({
      {O::Exp, 1, "exp(c#2)"},
      {O::Log, 1, "log(c#2)"},  // nothing after it needs a second operand
      {O::ObjIndices, 1, "c#2.indices()"},
  }, complete);
  // The setarray row still draws version 3 for builtin_fn_call, although that name is not pushed;
  // x#0 shows that just the two operands were taken. The array row emits no statement at all,
  // since the indexed value stays on the stack as an expression.
  check({
      // new[2][3]: the new array indexed by each further dimension
      {"multi_dimen_array", {var("a"), var("d"), op(O::MultiDimenArray)}, {}, {"a#0[d#1]"}},
      // setarray(arr, n) is a statement: no value is left behind
      {"set_array", {var("x"), var("a"), var("n"), op(O::SetArray)}, {"builtin_fn_call#3 = setarray(a#1, n#2);"},
       {"x#0"}},
  }, complete);
}

// log(x) is `x; Log`, log(a, b) is `b; a; Log`: the second operand is taken
// only when the rest of the block would otherwise leave a value behind.
TEST(DecompilerHandlers, LogTakesTheOperandsTheStackNeeds) {
  const ContextOptions complete{.complete = true};
  // Wraps a value into "temp.t = value". The target stays on the stack under the value until
  // Assign takes both, so a wrong operand count for Log leaves something behind. Its two names
  // take versions 0 and 1, which is why the values start at 2.
  auto assign_t = [](std::vector<Instruction> value) {
    std::vector<Instruction> program = {op(O::Temp), var("t"), op(O::AccessMember)};
    program.insert(program.end(), value.begin(), value.end());
    program.push_back(op(O::Assign));
    return program;
  };
  auto with = [](std::vector<Instruction> program, std::vector<Instruction> more) {
    program.insert(program.end(), more.begin(), more.end());
    return program;
  };
  const std::vector<Instruction> return_zero = {num(O::PushNumber, 0), op(O::Ret)};
  // In two_operands the stack before Log is temp.t, b, a. Taking one operand would leave temp.t,
  // b, log(a), and Assign would then use b as its target and strand temp.t, so Log must take both.
  // In one_operand temp.t, x becomes temp.t, log(x), which Assign clears. In operand_of_a_sum the
  // Add needs y, so Log must leave it alone.
  check({
      // temp.t = log(a, b); return 0;
      {"two_operands", with(assign_t({var("b"), var("a"), op(O::Log)}), return_zero),
       {"builtin_fn_call#4 = log(a#3, b#2);", "temp.t = builtin_fn_call#4;", "lit#5 = 0;", "return lit#5;"}, {}},
      // temp.t = log(x); return 0;
      {"one_operand", with(assign_t({var("x"), op(O::Log)}), return_zero),
       {"builtin_fn_call#3 = log(x#2);", "temp.t = builtin_fn_call#3;", "lit#4 = 0;", "return lit#4;"}, {}},
      // temp.t = y + log(x);
      {"operand_of_a_sum", assign_t({var("y"), var("x"), op(O::Log), op(O::Add)}),
       {"builtin_fn_call#4 = log(x#3);", "temp.t = y#2 + builtin_fn_call#4;"}, {}},
      // return log(a, b);
      {"returned", {var("b"), var("a"), op(O::Log), op(O::Ret)},
       {"builtin_fn_call#2 = log(a#1, b#0);", "return builtin_fn_call#2;"}, {}},
      // foo(log(x), y): inside a list every count balances, so one operand
      {"call_argument",
       {op(O::PushArray), var("y"), var("x"), op(O::Log), var("foo"), op(O::Call), op(O::Pop)},
       {"builtin_fn_call#2 = log(x#1);", "fn_call#4 = foo#3(builtin_fn_call#2, y#0);"}, {}},
      // temp.t = log(a, b) with a list after it: the list is one stack entry
      {"list_after",
       with(assign_t({var("b"), var("a"), op(O::Log)}),
            {op(O::PushArray), var("v"), var("g"), op(O::Call), op(O::Pop)}),
       {"builtin_fn_call#4 = log(a#3, b#2);", "temp.t = builtin_fn_call#4;", "fn_call#7 = g#6(v#5);"}, {}},
  }, complete);
}

TEST(DecompilerHandlers, CompleteModeOpcodesStayOffByDefault) {
  // Off by default: the five stay unimplemented, with the stack untouched.
  for (O opcode : {O::SetArray, O::Exp, O::Log, O::ObjIndices, O::MultiDimenArray}) {
    const Outcome r = run({var("a"), var("b"), op(opcode)});
    EXPECT_EQ(r.error, "Unimplemented Opcode: " + std::string(opcode_name(opcode)));
    EXPECT_EQ(r.stack, (Strings{"a#0", "b#1"}));
  }
}

TEST(DecompilerHandlers, CallsArraysAndParameters) {
  // Arguments are pushed last first and the callee on top of them, so a2, a1, f prints as f(a1,
  // a2). In the nested row the call to g uses up the inner frame and puts its result into the
  // outer one, where it becomes the argument of f.
  check({
      {"call", {op(O::PushArray), var("a2"), var("a1"), var("f"), op(O::Call)},
       {"fn_call#3 = f#2(a1#1, a2#0);"}, {"fn_call#3"}},
      {"call_without_arguments", {op(O::PushArray), var("f"), op(O::Call)}, {"fn_call#1 = f#0();"}, {"fn_call#1"}},
      {"call_result_inside_outer_frame",
       {op(O::PushArray), op(O::PushArray), var("g"), op(O::Call), var("f"), op(O::Call)},
       {"fn_call#1 = g#0();", "fn_call#3 = f#2(fn_call#1);"}, {"fn_call#3"}},
      {"empty_array", {op(O::PushArray), op(O::EndArray)}, {}, {"{}"}},
      {"array_in_array", {op(O::PushArray), var("b"), op(O::PushArray), var("a"), op(O::EndArray), op(O::EndArray)},
       {}, {"{{a#1}, b#0}"}},
  });
  const Outcome params = run({op(O::PushArray), var("b"), var("a"), op(O::EndParams), op(O::PushArray), var("c"),
                          op(O::EndParams)});
  // c carries version 2 because the names of the first list, replaced by now, have already used 0
  // and 1.
  EXPECT_EQ(params.params, "{c#2}");  // the later list is the one reported last
  // EndParams records the list on the context and pushes nothing, unlike EndArray, which leaves an
  // array on the stack.
  EXPECT_EQ(params.stack, Strings{});
  const Outcome unknown = run({var("a"), op(O::EndParams)});
  // Without a PushArray the start of the list is unknown, so the stack's contents are followed by
  // a phi for whatever else it may hold.
  EXPECT_EQ(unknown.params, "{a#0, ..." + phi(0) + "}");
}

TEST(DecompilerHandlers, AccessesAssignmentsAndObjects) {
  // Assigning to a plain variable gives it a new version: x is read twice as x#0, lit takes 1, and
  // the target prints as x#2. The entry pushed earlier still reads x#0, so a value from before the
  // assignment stays distinct from one after it. Members and elements draw no version when
  // assigned, which is why y gets 3 right after lit#2 in assign_to_member.
  check({
      {"member_access_drops_versions", {op(O::Player), var("x"), op(O::AccessMember)}, {}, {"player.x"}},
      {"array_access_keeps_versions", {var("arr"), var("i"), op(O::ArrayAccess)}, {}, {"arr#0[i#1]"}},
      {"assign_gives_new_version",
       {var("x"), var("x"), num(O::PushNumber, 5), op(O::Assign), var("x")},
       {"lit#1 = 5;", "x#2 = lit#1;"}, {"x#0", "x#2"}},
      {"assign_to_member",
       {op(O::Player), var("x"), op(O::AccessMember), num(O::PushNumber, 1), op(O::Assign), var("y")},
       {"lit#2 = 1;", "player.x = lit#2;"}, {"y#3"}},
      {"assign_to_element", {var("a"), var("i"), op(O::ArrayAccess), var("v"), op(O::Assign)},
       {"a#0[i#1] = v#2;"}, {}},
      {"assign_on_empty_stack", {op(O::Assign)}, {phi(1) + " = " + phi(0) + ";"}, {}},
      {"new_object", {var("a"), var("T"), op(O::NewObject)}, {"new_node#2 = new T#1(a#0);"}, {"new_node#2"}},
  });
}

TEST(DecompilerHandlers, ReturnCopyRegistersAndIncrements) {
  // SetRegister leaves one value on the stack and remembers it. A computed value is first given a
  // name, set_register#2, so that reading the register twice does not repeat the sum. In
  // register_of_call_result the Pop drops the stack's entry, and GetRegister then brings back
  // fn_call#1 without a second call. Inc draws a new version and leaves that on the stack, so x#0
  // becomes x#1. A register number of -1 turns into 2^64 - 1 when made unsigned.
  check({
      {"return", {var("x"), op(O::Ret)}, {"return x#0;"}, {}},
      {"copy", {var("x"), op(O::Copy)}, {}, {"x#0", "x#0"}},
      {"copy_on_empty_stack", {op(O::Copy)}, {}, {phi(0), phi(0)}},
      {"new_array", {var("n"), op(O::NewUninitializedArray)}, {}, {"new [n#0]"}},
      {"new", {var("e"), op(O::New)}, {"zorvan_new_obj#1 = e#0;"}, {"zorvan_new_obj#1"}},
      // A name is stored as it is and stays on the stack.
      {"register_of_call_result",
       {op(O::PushArray), var("f"), op(O::Call), num(O::SetRegister, 0), op(O::Pop), num(O::GetRegister, 0)},
       {"fn_call#1 = f#0();"}, {"fn_call#1"}},
      {"register_of_member", {op(O::Player), var("x"), op(O::AccessMember), num(O::SetRegister, 2),
                              num(O::GetRegister, 2)}, {}, {"player.x", "player.x"}},
      // A computed value becomes a set_register temporary, the one value left.
      {"register_of_computed_value",
       {var("a"), var("b"), op(O::Add), num(O::SetRegister, 0), num(O::GetRegister, 0)},
       {"set_register#2 = a#0 + b#1;"}, {"set_register#2", "set_register#2"}},
      {"register_replaced", {var("a"), num(O::SetRegister, 1), var("b"), num(O::SetRegister, 1),
                             num(O::GetRegister, 1)}, {}, {"a#0", "b#1", "b#1"}},
      {"increment", {var("x"), op(O::Inc)}, {"x#1++;"}, {"x#1"}},
      {"decrement", {var("x"), op(O::Dec)}, {"x#1--;"}, {"x#1"}},
      {"increment_member", {op(O::Player), var("x"), op(O::AccessMember), op(O::Inc)}, {"player.x++;"}, {"player.x"}},
      {"unset_register", {num(O::GetRegister, 3)}, {}, {}, std::nullopt, "Register not found: 3"},
      {"negative_register", {num(O::GetRegister, -1)}, {}, {}, std::nullopt,
       "Register not found: 18446744073709551615"},
      {"set_register_without_operand", {var("a"), op(O::SetRegister)}, {}, {"a#0"}, std::nullopt,
       "The instruction associated with opcode SetRegister must have an operand."},
      {"get_register_without_operand", {op(O::GetRegister)}, {}, {}, std::nullopt,
       "The instruction associated with opcode GetRegister must have an operand."},
      {"register_operand_not_a_number", {var("a"), str(O::SetRegister, "r")}, {}, {"a#0"}, std::nullopt,
       "Encountered an error while processing the operand: Attempted to convert String/Float operand to a Number"},
  });
}

TEST(DecompilerHandlers, RegistersOutliveBlocks) {
  FunctionDecompilerContext context(kBlock);
  context.start_block(kBlock);
  ASSERT_TRUE(context.process_instruction(var("a")));
  ASSERT_TRUE(context.process_instruction(num(O::SetRegister, 4)));
  // Starting another block gives it an empty stack, so the a#0 found at the end can come from
  // nowhere but register 4.
  context.start_block(BasicBlockId{1, BasicBlockType::Normal, 3});
  ASSERT_TRUE(context.process_instruction(num(O::GetRegister, 4)));
  EXPECT_EQ(print_stack(context), Strings{"a#0"});
}

TEST(DecompilerHandlers, BranchesAndShortCircuits) {
  // The condition describes the path that falls through: Jne jumps away when x is false, so it
  // reports x, while Jeq reports !x. Jne, Jeq and With use up the value they test. ForEach and the
  // two short-circuit opcodes leave the stack as it is, because the code after them still needs
  // those values.
  check({
      {"jne_on_empty_stack", {op(O::Jne)}, {}, {}, phi(0)},
      {"jne", {var("x"), op(O::Jne)}, {}, {}, "x#0"},
      {"jeq_negates", {var("x"), op(O::Jeq)}, {}, {}, "!x#0"},
      {"with", {var("o"), op(O::With)}, {}, {}, "o#0"},
      {"for_each_keeps_stack", {var("v"), var("arr"), op(O::ForEach)}, {}, {"v#0", "arr#1"}, "arr#1 : v#0"},
      {"short_circuit_and", {var("x"), op(O::ShortCircuitAnd)}, {}, {"x#0"}, "x#0"},
      {"short_circuit_or", {var("a"), var("b"), op(O::Equal), op(O::ShortCircuitOr)}, {}, {"a#0 == b#1"},
       "a#0 == b#1"},
  });
}

TEST(DecompilerHandlers, ArrayElementsAndRanges) {
  // Operands are pushed in reading order, target before index before value.
  // AssignMultiDimensionalArrayIndex is a read despite its name: it emits no statement and leaves
  // the element on the stack. InRange pops the upper bound, then the lower one, then the tested
  // value, so with two literals present it is the tested value that becomes phi 0.
  check({
      {"assign_element", {var("arr"), var("i"), var("v"), op(O::AssignArray)}, {"arr#0[i#1] = v#2;"}, {}},
      {"read_two_levels", {var("arr"), var("i"), var("j"), op(O::AssignMultiDimensionalArrayIndex)}, {},
       {"arr#0[i#1][j#2]"}},
      {"assign_two_levels", {var("arr"), var("i"), var("j"), var("v"), op(O::AssignMultiDimensionalArray)},
       {"arr#0[i#1][j#2] = v#3;"}, {}},
      {"in_range", {var("x"), num(O::PushNumber, 1), num(O::PushNumber, 10), op(O::InRange)},
       {"lit#1 = 1;", "lit#2 = 10;"}, {"x#0 in <lit#1, lit#2>"}},
      {"in_range_short_of_values", {num(O::PushNumber, 1), num(O::PushNumber, 10), op(O::InRange)},
       {"lit#0 = 1;", "lit#1 = 10;"}, {phi(0) + " in <lit#0, lit#1>"}},
  });
}

TEST(DecompilerHandlers, OpcodesWithoutHandler) {
  for (O opcode : {O::SetArray, O::Exp, O::Log, O::ObjIndices, O::MultiDimenArray, O::ImmByte, O::ImmFloat}) {
    const Outcome r = run({op(opcode)});
    EXPECT_EQ(r.error, "Unimplemented Opcode: " + std::string(opcode_name(opcode)));
  }
}

// Through the registry a handler only sees its own opcodes; called directly
// with another, each kind refuses it, and the ones that check first leave the
// stack alone.
TEST(DecompilerHandlers, HandlersRefuseForeignOpcodes) {
  struct Kind {
    const char* name;
    const OpcodeHandler& handler;
    // True for the kinds that look at the opcode before touching the stack. The others may have
    // popped operands by the time they refuse, so their stack is not compared.
    bool checks_first;
  };
  const std::vector<Kind> kinds = {
      {"pop", pop_handler(), true},
      {"literal", literal_handler(), true},
      {"access", access_handler(), true},
      {"general", general_handler(), true},
      {"branch", branch_handler(), true},
      {"array_element", array_element_handler(), true},
      {"builtin", builtin_call_handler(), true},
      {"unary", unary_operation_handler(), false},
      {"binary", binary_operation_handler(), false},
      {"call", call_handler(), false},
      {"short_circuit", short_circuit_handler(), false},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    FunctionDecompilerContext context(kBlock);
    context.start_block(kBlock);
    // Two values, so that a handler which pops before checking the opcode would change what is
    // printed.
    ASSERT_TRUE(context.process_instruction(var("a")));
    ASSERT_TRUE(context.process_instruction(var("b")));
    // Swap suits each of these handlers as a foreign opcode: the registry has no handler for it,
    // although a context accepts it through process_instruction. Calling the handler directly goes
    // around that lookup.
    auto result = kind.handler.handle_instruction(context, op(O::Swap));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "Unimplemented Opcode: Swap");
    if (kind.checks_first) {
      EXPECT_EQ(print_stack(context), (Strings{"a#0", "b#1"}));
    }
  }
}

TEST(DecompilerHandlers, RegistryCoversExactlyTheHandledOpcodes) {
  size_t handled = 0;
  for (const auto* handler : handler_registry()) handled += handler != nullptr;
  // Counts the filled slots of the table, so adding or dropping a handler has to be matched by a
  // change here.
  EXPECT_EQ(handled, 110u);
  // Two different reasons for having no handler: Swap and PushArray run through the context
  // without one, while the other five are held back until complete mode is asked for.
  for (O opcode : {O::Swap, O::PushArray, O::SetArray, O::Exp, O::Log, O::ObjIndices, O::MultiDimenArray}) {
    EXPECT_EQ(find_handler(opcode, false), nullptr) << opcode_name(opcode);
  }
  // Compares addresses, so the registry has to hold the very object the accessor returns and not
  // another instance of the same kind.
  EXPECT_EQ(find_handler(O::Pop, false), &pop_handler());
  EXPECT_EQ(find_handler(O::Format, false), &builtin_call_handler());
  EXPECT_EQ(find_handler(O::Log, true), &builtin_call_handler());
  EXPECT_EQ(find_handler(O::MultiDimenArray, true), &array_element_handler());
  // Complete mode adds no handler for Swap; the context goes on dealing with it.
  EXPECT_EQ(find_handler(O::Swap, true), nullptr);
}

}  // namespace
}  // namespace zorvan::testing
