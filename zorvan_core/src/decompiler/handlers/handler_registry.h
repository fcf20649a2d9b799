// Opcode handlers: the interface, one accessor per handler kind, and the
// process-wide table that maps every opcode to its handler.
#pragma once

#include <array>

#include "../function_decompiler_context.h"

namespace zorvan {

// A stateless object that turns one instruction into stack changes and
// results for the driver.
class OpcodeHandler {
 public:
  virtual ~OpcodeHandler() = default;
  virtual DecompileResult<ProcessedInstruction> handle_instruction(FunctionDecompilerContext& context,
                                                                   const Instruction& instruction) const = 0;
};

// One instance of each kind, living for the whole process.
const OpcodeHandler& pop_handler();
const OpcodeHandler& nop_handler();
const OpcodeHandler& literal_handler();
const OpcodeHandler& variable_handler();
const OpcodeHandler& unary_operation_handler();
const OpcodeHandler& binary_operation_handler();
const OpcodeHandler& builtin_call_handler();
const OpcodeHandler& call_handler();
const OpcodeHandler& access_handler();
const OpcodeHandler& general_handler();
const OpcodeHandler& branch_handler();
const OpcodeHandler& short_circuit_handler();
const OpcodeHandler& array_element_handler();

// Whether a built-in call of opcodes.def is decoded in every mode or only in
// complete mode.
enum class BuiltinMode : uint8_t { Always, CompleteOnly };

// Indexed by opcode value; null where an opcode has no handler (Swap and
// PushArray are handled by the context itself, a few opcodes are
// unimplemented, the operand carriers never reach the decompiler). Built once,
// read-only afterwards.
using HandlerTable = std::array<const OpcodeHandler*, 256>;
const HandlerTable& handler_registry();
// The opcodes only the complete mode decodes, by the same indexing.
const HandlerTable& complete_mode_handlers();

// The handler for `op`, or null.
inline const OpcodeHandler* find_handler(Opcode op, bool complete) {
  const auto index = static_cast<uint8_t>(op);
  const OpcodeHandler* handler = handler_registry()[index];
  if (handler == nullptr && complete) handler = complete_mode_handlers()[index];
  return handler;
}

// The AST operator of a binary-operator opcode (arithmetic, comparison,
// bitwise, shift, join, `in`), or nullopt for any other opcode.
std::optional<BinaryOperator> binary_operator_for(Opcode op);

}  // namespace zorvan
