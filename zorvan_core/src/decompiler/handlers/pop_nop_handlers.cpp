// Pop drops the top value; the no-op handler serves opcodes that only matter
// as block ends or leave no trace in the source.
#include "handler_registry.h"

namespace zorvan {
namespace {

class PopHandler final : public OpcodeHandler {
 public:
  DecompileResult<ProcessedInstruction> handle_instruction(FunctionDecompilerContext& context,
                                                           const Instruction& instruction) const override {
    if (instruction.opcode != Opcode::Pop) {
      return unexpected(FunctionDecompilerError::unimplemented_opcode(instruction.opcode));
    }
    // Any node is accepted; on an empty stack the phi made for it is dropped
    // too, but the block's phi counter has moved on.
    (void)context.pop_one_node();
    return ProcessedInstruction{};
  }
};

// Conversions leave their operand as it is; Jmp, ShortCircuitEnd and WithEnd
// only end blocks; FunctionStart, IncreaseLoopCounter and
// MarkRegisterVariable leave nothing behind.
class NopHandler final : public OpcodeHandler {
 public:
  DecompileResult<ProcessedInstruction> handle_instruction(FunctionDecompilerContext&,
                                                           const Instruction&) const override {
    return ProcessedInstruction{};
  }
};

}  // namespace

const OpcodeHandler& pop_handler() {
  static const PopHandler handler;
  return handler;
}

const OpcodeHandler& nop_handler() {
  static const NopHandler handler;
  return handler;
}

}  // namespace zorvan
