// Leaves of every expression: constants go through a "lit" temporary,
// variables are pushed as identifiers carrying their current SSA version.
#include <cctype>
#include <string>

#include "handler_registry.h"

namespace zorvan {
namespace {

// Turns instructions that load a constant or a name into results whose ssa_id stands for the
// loaded value; neither handler pushes onto the stack itself. A constant is first built as a
// Literal by build and then handed to context.temporary, while a name only gets its version looked
// up in the SSA context and yields no statement. The handlers hold no state of their own, so one
// static instance of each is enough, and whatever changes between calls lives in the context.
class LiteralHandler final : public OpcodeHandler {
 public:
  DecompileResult<ProcessedInstruction> handle_instruction(FunctionDecompilerContext& context,
                                                           const Instruction& instruction) const override {
    auto literal = ZV_TRY(build(instruction));
    return context.temporary("lit", make_literal(std::move(literal)));
  }

 private:
  // Everything is checked before a version is allocated.
  static DecompileResult<Literal> build(const Instruction& instruction) {
    switch (instruction.opcode) {
      case Opcode::PushTrue: return Literal{LitBool{true}};
      case Opcode::PushFalse: return Literal{LitBool{false}};
      case Opcode::PushNull: return Literal{LitNull{}};
      case Opcode::PushString: {
        if (!instruction.operand) {
          return unexpected(FunctionDecompilerError::instruction_must_have_operand(instruction.opcode));
        }
        auto text = instruction.operand->get_string_value();
        if (!text) return unexpected(FunctionDecompilerError::from_operand_error(text.error()));
        return Literal{LitString{std::move(*text)}};
      }
      case Opcode::PushNumber: {
        if (!instruction.operand) {
          return unexpected(FunctionDecompilerError::instruction_must_have_operand(instruction.opcode));
        }
        const Operand& operand = *instruction.operand;
        // A float keeps its text instead of being converted, so no digits are lost to rounding; a
        // number is copied by value. A string operand matches neither test and ends in the error
        // below.
        if (const auto* number = std::get_if<Operand::Number>(&operand.value)) return Literal{LitNumber{number->value}};
        if (const auto* real = std::get_if<Operand::Float>(&operand.value)) return Literal{LitFloat{real->text}};
        return unexpected(
            FunctionDecompilerError::other("Invalid operand type for PushNumber: " + operand.debug_string()));
      }
      default:
        return unexpected(FunctionDecompilerError::unimplemented_opcode(instruction.opcode));
    }
  }
};

class VariableHandler final : public OpcodeHandler {
 public:
  DecompileResult<ProcessedInstruction> handle_instruction(FunctionDecompilerContext& context,
                                                           const Instruction& instruction) const override {
    std::string name;
    if (instruction.opcode == Opcode::PushVariable) {
      if (!instruction.operand) {
        return unexpected(FunctionDecompilerError::instruction_must_have_operand(instruction.opcode));
      }
      const Operand& operand = *instruction.operand;
      if (const auto* number = std::get_if<Operand::Number>(&operand.value)) {
        // A numeric operand becomes a name made of its decimal digits, so 7 gives the identifier
        // "7".
        name = std::to_string(number->value);
      } else if (const auto* text = std::get_if<Operand::String>(&operand.value)) {
        name = text->text;
      } else {
        // std::get throws if the operand holds another alternative, so a further operand kind
        // would need its own branch before this one.
        name = std::get<Operand::Float>(operand.value).text;
      }
    } else {
      // This, Player, Pi, ...: the opcode's name in lower case.
      for (char c : opcode_name(instruction.opcode)) {
        // The cast to unsigned char matters because std::tolower is undefined for negative values
        // other than EOF, which a signed char can hold.
        name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      }
    }
    // The lookup has to come before the name is moved into the identifier below. Reading a
    // variable reuses its current version; new_version is for writes, as in the general handler's
    // step.
    const uint64_t version = context.ssa_context().current_version(name);
    ProcessedInstruction result;
    result.ssa_id = make_identifier(std::move(name), version);
    return result;
  }
};

}  // namespace

const OpcodeHandler& literal_handler() {
  static const LiteralHandler handler;
  return handler;
}

const OpcodeHandler& variable_handler() {
  static const VariableHandler handler;
  return handler;
}

}  // namespace zorvan
