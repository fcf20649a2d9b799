// The GS2 opcode set, operands and the instruction record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common.h"

namespace zorvan {

// One byte; the value is the byte in the file. Exactly these 124 values exist.
enum class Opcode : uint8_t {
  Jmp = 0x01,
  Jeq = 0x02,
  ShortCircuitOr = 0x03,
  Jne = 0x04,
  ShortCircuitAnd = 0x05,
  Call = 0x06,
  Ret = 0x07,
  Sleep = 0x08,
  IncreaseLoopCounter = 0x09,
  FunctionStart = 0x0a,
  WaitFor = 0x0b,
  PushNumber = 0x14,
  PushString = 0x15,
  PushVariable = 0x16,
  PushArray = 0x17,
  PushTrue = 0x18,
  PushFalse = 0x19,
  PushNull = 0x1a,
  Pi = 0x1b,
  Copy = 0x1e,
  Swap = 0x1f,
  Pop = 0x20,
  ConvertToFloat = 0x21,
  ConvertToString = 0x22,
  AccessMember = 0x23,
  ConvertToObject = 0x24,
  EndArray = 0x25,
  NewUninitializedArray = 0x26,
  SetArray = 0x27,
  New = 0x28,
  MakeVar = 0x29,
  NewObject = 0x2a,
  ConvertToVariable = 0x2b,
  ShortCircuitEnd = 0x2c,
  SetRegister = 0x2d,
  GetRegister = 0x2e,
  MarkRegisterVariable = 0x2f,
  Assign = 0x32,
  EndParams = 0x33,
  Inc = 0x34,
  Dec = 0x35,
  Add = 0x3c,
  Subtract = 0x3d,
  Multiply = 0x3e,
  Divide = 0x3f,
  Modulo = 0x40,
  Power = 0x41,
  LogicalNot = 0x44,
  UnarySubtract = 0x45,
  Equal = 0x46,
  NotEqual = 0x47,
  LessThan = 0x48,
  GreaterThan = 0x49,
  LessThanOrEqual = 0x4a,
  GreaterThanOrEqual = 0x4b,
  BitwiseOr = 0x4c,
  BitwiseAnd = 0x4d,
  BitwiseXor = 0x4e,
  BitwiseInvert = 0x4f,
  InRange = 0x50,
  In = 0x51,
  ObjIndex = 0x52,
  ObjType = 0x53,
  Format = 0x54,
  Int = 0x55,
  Abs = 0x56,
  Random = 0x57,
  Sin = 0x58,
  Cos = 0x59,
  ArcTan = 0x5a,
  Exp = 0x5b,
  Log = 0x5c,
  Min = 0x5d,
  Max = 0x5e,
  GetAngle = 0x5f,
  GetDir = 0x60,
  VecX = 0x61,
  VecY = 0x62,
  ObjIndices = 0x63,
  ObjLink = 0x64,
  ShiftLeft = 0x65,
  ShiftRight = 0x66,
  Char = 0x67,
  ObjTrim = 0x6e,
  ObjLength = 0x6f,
  ObjPos = 0x70,
  Join = 0x71,
  ObjCharAt = 0x72,
  ObjSubstring = 0x73,
  ObjStarts = 0x74,
  ObjEnds = 0x75,
  ObjTokenize = 0x76,
  GetTranslation = 0x77,
  ObjPositions = 0x78,
  ObjSize = 0x82,
  ArrayAccess = 0x83,
  AssignArray = 0x84,
  AssignMultiDimensionalArrayIndex = 0x85,
  AssignMultiDimensionalArray = 0x86,
  ObjSubArray = 0x87,
  ObjAddString = 0x88,
  ObjDeleteString = 0x89,
  ObjRemoveString = 0x8a,
  ObjReplaceString = 0x8b,
  ObjInsertString = 0x8c,
  ObjClear = 0x8d,
  MultiDimenArray = 0x8e,
  With = 0x96,
  WithEnd = 0x97,
  ForEach = 0xa3,
  This = 0xb4,
  ThisO = 0xb5,
  Player = 0xb6,
  PlayerO = 0xb7,
  Level = 0xb8,
  Temp = 0xbd,
  Params = 0xbe,
  ImmStringByte = 0xf0,
  ImmStringShort = 0xf1,
  ImmStringInt = 0xf2,
  ImmByte = 0xf3,
  ImmShort = 0xf4,
  ImmInt = 0xf5,
  ImmFloat = 0xf6,
};

// The opcode's name, e.g. "PushNumber".
std::string_view opcode_name(Opcode op);

struct OpcodeError {
  uint8_t byte;  // InvalidOpcode
  std::string to_string() const;  // "Invalid opcode: 200"
};

Result<Opcode, OpcodeError> opcode_from_byte(uint8_t byte);

bool is_conditional_jump(Opcode op);  // Jeq, Jne
bool is_branch(Opcode op);            // Jeq, Jne, ShortCircuitOr, ShortCircuitAnd, With, ForEach
bool is_block_end(Opcode op);         // Jmp, branches, Ret, ShortCircuitEnd, WithEnd
// Operand-carrying pseudo-opcodes (ImmStringByte..ImmFloat): never instructions.
bool is_operand_carrier(Opcode op);
// Jmp or a branch: takes its jump target from its operand.
inline bool takes_jump_target(Opcode op) { return op == Opcode::Jmp || is_branch(op); }

struct OperandError {
  enum class Kind : uint8_t { InvalidConversion, InvalidJumpTarget };
  Kind kind;
  std::string from;      // InvalidConversion
  std::string to;        // InvalidConversion
  uint64_t address = 0;  // InvalidJumpTarget
  static OperandError invalid_conversion(std::string from, std::string to);
  static OperandError invalid_jump_target(uint64_t address);
  std::string to_string() const;
};

// Tag 0 String (a string-table entry), 1 Float (the number's text exactly as
// written), 2 Number (signed 32-bit).
struct Operand {
  struct String { std::string text; bool operator==(const String&) const = default; };
  struct Float { std::string text; bool operator==(const Float&) const = default; };
  struct Number { int32_t value; bool operator==(const Number&) const = default; };
  std::variant<String, Float, Number> value;

  bool operator==(const Operand&) const = default;
  bool is_string() const { return std::holds_alternative<String>(value); }
  bool is_float() const { return std::holds_alternative<Float>(value); }
  bool is_number() const { return std::holds_alternative<Number>(value); }
  Result<int32_t, OperandError> get_number_value() const;
  Result<std::string, OperandError> get_string_value() const;
  // Debug form, e.g. String("abc"), Float("1.5"), Number(3).
  std::string debug_string() const;
};

// Debug form of a text: double-quoted, with quotes, backslashes and control
// characters escaped (\n, \t, \u{1}, ...).
std::string debug_quote(std::string_view text);

struct Instruction {
  Opcode opcode = Opcode::Jmp;
  uint64_t address = 0;  // position in the instruction list; carriers take none
  std::optional<Operand> operand;
};

}  // namespace zorvan
