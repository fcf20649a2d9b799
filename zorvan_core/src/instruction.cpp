/*
 * Turns opcodes and operands into text and checked values. Both opcode functions expand the list
 * in `opcodes.def` into switch cases, so an entry added there reaches the name table and the byte
 * check together. The operand getters return an error value when the stored kind doesn't fit.
 */
#include "instruction.h"

namespace zorvan {

std::string_view opcode_name(Opcode op) {
  switch (op) {
#define ZV_OPCODE(name, ...) \
  case Opcode::name:         \
    return #name;
#define ZV_BUILTIN(name, ...) ZV_OPCODE(name)
#include "opcodes.def"
  }
  // Reached for a value outside the list, such as one cast from an unchecked byte.
  return "?";
}

std::string OpcodeError::to_string() const { return "Invalid opcode: " + std::to_string(byte); }

Result<Opcode, OpcodeError> opcode_from_byte(uint8_t byte) {
  switch (byte) {
#define ZV_OPCODE(name, byte, ...) case byte:
#define ZV_BUILTIN(name, byte, ...) case byte:
#include "opcodes.def"
      // All listed bytes share this return; the cast holds because each enumerator's value is its
      // byte.
      return static_cast<Opcode>(byte);
    default:
      return unexpected(OpcodeError{byte});
  }
}

OperandError OperandError::invalid_conversion(std::string from, std::string to) {
  return OperandError{Kind::InvalidConversion, std::move(from), std::move(to), 0};
}

OperandError OperandError::invalid_jump_target(uint64_t address) {
  return OperandError{Kind::InvalidJumpTarget, {}, {}, address};
}

std::string OperandError::to_string() const {
  if (kind == Kind::InvalidJumpTarget) return "Invalid jump target: " + std::to_string(address);
  return "Attempted to convert " + from + " operand to a " + to;
}

// A Float is refused too, not parsed or rounded.
Result<int32_t, OperandError> Operand::get_number_value() const {
  if (const auto* n = std::get_if<Number>(&value)) return n->value;
  return unexpected(OperandError::invalid_conversion("String/Float", "Number"));
}

Result<std::string, OperandError> Operand::get_string_value() const {
  if (const auto* s = std::get_if<String>(&value)) return s->text;
  // A float's text comes back as stored, so "1.50" keeps its final zero.
  if (const auto* f = std::get_if<Float>(&value)) return f->text;
  return unexpected(OperandError::invalid_conversion("Number", "String"));
}

std::string Operand::debug_string() const {
  if (const auto* s = std::get_if<String>(&value)) return "String(" + quoted(s->text, QuoteStyle::Debug) + ")";
  if (const auto* f = std::get_if<Float>(&value)) return "Float(" + quoted(f->text, QuoteStyle::Debug) + ")";
  return "Number(" + std::to_string(std::get<Number>(value).value) + ")";
}

}  // namespace zorvan
