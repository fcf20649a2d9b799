#include <gtest/gtest.h>

#include <map>
#include <string>

#include "instruction.h"

namespace zorvan {
namespace {

using O = Opcode;

// Every opcode byte of the GS2 instruction set with its name.
const std::map<uint8_t, std::string> kOpcodes = {
      {0x01, "Jmp"}, {0x02, "Jeq"}, {0x03, "ShortCircuitOr"}, {0x04, "Jne"}, {0x05, "ShortCircuitAnd"},
      {0x06, "Call"}, {0x07, "Ret"}, {0x08, "Sleep"}, {0x09, "IncreaseLoopCounter"}, {0x0a, "FunctionStart"},
      {0x0b, "WaitFor"}, {0x14, "PushNumber"}, {0x15, "PushString"}, {0x16, "PushVariable"}, {0x17, "PushArray"},
      {0x18, "PushTrue"}, {0x19, "PushFalse"}, {0x1a, "PushNull"}, {0x1b, "Pi"}, {0x1e, "Copy"}, {0x1f, "Swap"},
      {0x20, "Pop"}, {0x21, "ConvertToFloat"}, {0x22, "ConvertToString"}, {0x23, "AccessMember"},
      {0x24, "ConvertToObject"}, {0x25, "EndArray"}, {0x26, "NewUninitializedArray"}, {0x27, "SetArray"},
      {0x28, "New"}, {0x29, "MakeVar"}, {0x2a, "NewObject"}, {0x2b, "ConvertToVariable"},
      {0x2c, "ShortCircuitEnd"}, {0x2d, "SetRegister"}, {0x2e, "GetRegister"}, {0x2f, "MarkRegisterVariable"},
      {0x32, "Assign"}, {0x33, "EndParams"}, {0x34, "Inc"}, {0x35, "Dec"}, {0x3c, "Add"}, {0x3d, "Subtract"},
      {0x3e, "Multiply"}, {0x3f, "Divide"}, {0x40, "Modulo"}, {0x41, "Power"}, {0x44, "LogicalNot"},
      {0x45, "UnarySubtract"}, {0x46, "Equal"}, {0x47, "NotEqual"}, {0x48, "LessThan"}, {0x49, "GreaterThan"},
      {0x4a, "LessThanOrEqual"}, {0x4b, "GreaterThanOrEqual"}, {0x4c, "BitwiseOr"}, {0x4d, "BitwiseAnd"},
      {0x4e, "BitwiseXor"}, {0x4f, "BitwiseInvert"}, {0x50, "InRange"}, {0x51, "In"}, {0x52, "ObjIndex"},
      {0x53, "ObjType"}, {0x54, "Format"}, {0x55, "Int"}, {0x56, "Abs"}, {0x57, "Random"}, {0x58, "Sin"},
      {0x59, "Cos"}, {0x5a, "ArcTan"}, {0x5b, "Exp"}, {0x5c, "Log"}, {0x5d, "Min"}, {0x5e, "Max"},
      {0x5f, "GetAngle"}, {0x60, "GetDir"}, {0x61, "VecX"}, {0x62, "VecY"}, {0x63, "ObjIndices"},
      {0x64, "ObjLink"}, {0x65, "ShiftLeft"}, {0x66, "ShiftRight"}, {0x67, "Char"}, {0x6e, "ObjTrim"},
      {0x6f, "ObjLength"}, {0x70, "ObjPos"}, {0x71, "Join"}, {0x72, "ObjCharAt"}, {0x73, "ObjSubstring"},
      {0x74, "ObjStarts"}, {0x75, "ObjEnds"}, {0x76, "ObjTokenize"}, {0x77, "GetTranslation"},
      {0x78, "ObjPositions"}, {0x82, "ObjSize"}, {0x83, "ArrayAccess"}, {0x84, "AssignArray"},
      {0x85, "AssignMultiDimensionalArrayIndex"}, {0x86, "AssignMultiDimensionalArray"}, {0x87, "ObjSubArray"},
      {0x88, "ObjAddString"}, {0x89, "ObjDeleteString"}, {0x8a, "ObjRemoveString"}, {0x8b, "ObjReplaceString"},
      {0x8c, "ObjInsertString"}, {0x8d, "ObjClear"}, {0x8e, "MultiDimenArray"}, {0x96, "With"}, {0x97, "WithEnd"},
      {0xa3, "ForEach"}, {0xb4, "This"}, {0xb5, "ThisO"}, {0xb6, "Player"}, {0xb7, "PlayerO"}, {0xb8, "Level"},
      {0xbd, "Temp"}, {0xbe, "Params"}, {0xf0, "ImmStringByte"}, {0xf1, "ImmStringShort"}, {0xf2, "ImmStringInt"},
      {0xf3, "ImmByte"}, {0xf4, "ImmShort"}, {0xf5, "ImmInt"}, {0xf6, "ImmFloat"},
};

TEST(Opcode, EveryByteDecodesToItsOpcodeOrFails) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    auto op = opcode_from_byte(byte);
    auto known = kOpcodes.find(byte);
    if (known == kOpcodes.end()) {
      ASSERT_FALSE(op.has_value()) << b;
      EXPECT_EQ(op.error().to_string(), "Invalid opcode: " + std::to_string(b));
    } else {
      ASSERT_TRUE(op.has_value()) << b;
      EXPECT_EQ(static_cast<uint8_t>(*op), byte);
      EXPECT_EQ(opcode_name(*op), known->second);
      EXPECT_EQ(is_operand_carrier(*op), byte >= 0xf0) << known->second;
    }
  }
  EXPECT_EQ(opcode_from_byte(200).error().to_string(), "Invalid opcode: 200");
}

TEST(Opcode, Classes) {
  struct Flags {
    bool conditional, branch, block_end;
  };
  const std::map<O, Flags> special = {
      {O::Jmp, {false, false, true}},
      {O::Jeq, {true, true, true}},
      {O::Jne, {true, true, true}},
      {O::ShortCircuitOr, {false, true, true}},
      {O::ShortCircuitAnd, {false, true, true}},
      {O::With, {false, true, true}},
      {O::ForEach, {false, true, true}},
      {O::Ret, {false, false, true}},
      {O::ShortCircuitEnd, {false, false, true}},
      {O::WithEnd, {false, false, true}},
  };
  for (const auto& [byte, name] : kOpcodes) {
    const O op = static_cast<O>(byte);
    auto it = special.find(op);
    const Flags expected = it == special.end() ? Flags{false, false, false} : it->second;
    EXPECT_EQ(is_conditional_jump(op), expected.conditional) << name;
    EXPECT_EQ(is_branch(op), expected.branch) << name;
    EXPECT_EQ(is_block_end(op), expected.block_end) << name;
    EXPECT_EQ(takes_jump_target(op), op == O::Jmp || expected.branch) << name;
  }
}

TEST(Operand, Conversions) {
  const Operand number{Operand::Number{-5}};
  const Operand text{Operand::String{"abc"}};
  const Operand fl{Operand::Float{"3.50"}};
  EXPECT_EQ(number.get_number_value().value(), -5);
  EXPECT_EQ(text.get_string_value().value(), "abc");
  EXPECT_EQ(fl.get_string_value().value(), "3.50");  // digits as written
  for (const Operand* o : {&text, &fl}) {
    EXPECT_EQ(o->get_number_value().error().to_string(), "Attempted to convert String/Float operand to a Number");
  }
  EXPECT_EQ(Operand{Operand::Number{5}}.get_string_value().error().to_string(),
            "Attempted to convert Number operand to a String");
  EXPECT_EQ(OperandError::invalid_jump_target(10).to_string(), "Invalid jump target: 10");
  EXPECT_TRUE(number.is_number() && text.is_string() && fl.is_float());
  EXPECT_EQ(number.value.index(), 2u);
  EXPECT_EQ(fl.value.index(), 1u);
  EXPECT_EQ(text.value.index(), 0u);
}

TEST(Operand, DebugForm) {
  EXPECT_EQ(Operand{Operand::String{"a\"b\\c\n"}}.debug_string(), "String(\"a\\\"b\\\\c\\n\")");
  EXPECT_EQ(Operand{Operand::Float{"1.5"}}.debug_string(), "Float(\"1.5\")");
  EXPECT_EQ(Operand{Operand::Number{-3}}.debug_string(), "Number(-3)");
}

}  // namespace
}  // namespace zorvan
