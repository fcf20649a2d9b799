// The GS2 opcode set, operands and the instruction record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common.h"

namespace zorvan {

// One byte; the value is the byte in the file. Exactly the 124 values of
// opcodes.def exist.
enum class Opcode : uint8_t {
#define ZV_OPCODE(name, byte, ...) name = byte,
#define ZV_BUILTIN(name, byte, ...) name = byte,
#include "opcodes.def"
};

// The opcode's name, e.g. "PushNumber".
std::string_view opcode_name(Opcode op);

struct OpcodeError {
  uint8_t byte;  // InvalidOpcode
  std::string to_string() const;  // "Invalid opcode: 200"
};

Result<Opcode, OpcodeError> opcode_from_byte(uint8_t byte);

// Jeq, Jne
constexpr bool is_conditional_jump(Opcode op) { return op == Opcode::Jeq || op == Opcode::Jne; }
// Jeq, Jne, ShortCircuitOr, ShortCircuitAnd, With, ForEach
constexpr bool is_branch(Opcode op) {
  switch (op) {
    case Opcode::Jeq:
    case Opcode::Jne:
    case Opcode::ShortCircuitOr:
    case Opcode::ShortCircuitAnd:
    case Opcode::With:
    case Opcode::ForEach: return true;
    default: return false;
  }
}
// Jmp, branches, Ret, ShortCircuitEnd, WithEnd
constexpr bool is_block_end(Opcode op) {
  switch (op) {
    case Opcode::Jmp:
    case Opcode::Ret:
    case Opcode::ShortCircuitEnd:
    case Opcode::WithEnd: return true;
    default: return is_branch(op);
  }
}
// Operand-carrying pseudo-opcodes (ImmStringByte..ImmFloat): never instructions.
constexpr bool is_operand_carrier(Opcode op) {
  const auto v = static_cast<uint8_t>(op);
  return v >= 0xf0 && v <= 0xf6;
}
// Jmp or a branch: takes its jump target from its operand.
constexpr bool takes_jump_target(Opcode op) { return op == Opcode::Jmp || is_branch(op); }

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

struct Instruction {
  Opcode opcode = Opcode::Jmp;
  uint64_t address = 0;  // position in the instruction list; carriers take none
  std::optional<Operand> operand;
};

// Where control may go after the last instruction of a block: the one rule
// behind the loader's raw block graph and every function's block graph.
struct BlockExits {
  // The jump target of Jmp or a branch with a Number operand; a negative
  // target becomes an address far past any instruction.
  std::optional<uint64_t> jump;
  // The next address, for every opcode but Jmp and Ret.
  std::optional<uint64_t> fallthrough;
};
// A jump target as an address: a negative target (only an ImmByte or ImmInt
// carrier can give one) becomes an address far past any instruction.
inline uint64_t jump_address(int32_t target) { return static_cast<uint64_t>(static_cast<int64_t>(target)); }
// Inline: the loader and the module ask it once per block.
inline BlockExits block_exits(const Instruction& last) {
  BlockExits exits;
  if (takes_jump_target(last.opcode) && last.operand) {
    if (const auto* target = std::get_if<Operand::Number>(&last.operand->value)) exits.jump = jump_address(target->value);
  }
  if (last.opcode != Opcode::Jmp && last.opcode != Opcode::Ret) exits.fallthrough = last.address + 1;
  return exits;
}

}  // namespace zorvan
