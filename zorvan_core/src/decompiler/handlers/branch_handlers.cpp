// Conditional control flow is rebuilt by the structure analysis; these
// handlers only record the condition that decides how a block leaves.
#include "handler_registry.h"

namespace zorvan {
namespace {

class BranchHandler final : public OpcodeHandler {
 public:
  DecompileResult<ProcessedInstruction> handle_instruction(FunctionDecompilerContext& context,
                                                           const Instruction& instruction) const override {
    ProcessedInstruction result;
    switch (instruction.opcode) {
      case Opcode::Jne:
      case Opcode::With:
        result.jump_condition = ZV_TRY(context.pop_expression());
        return result;
      case Opcode::Jeq: {
        auto condition = ZV_TRY(context.pop_expression());
        result.jump_condition = ZV_TRY(context.built(make_unary(std::move(condition), UnaryOperator::LogicalNot)));
        return result;
      }
      case Opcode::ForEach: {
        // The loop keeps its variable, collection and index on the stack.
        auto a = ZV_TRY(context.pop_expression());
        auto b = ZV_TRY(context.pop_expression());
        ZV_TRY_VOID(context.push_expression(ZV_TRY(context.copy_expression(b))));
        ZV_TRY_VOID(context.push_expression(ZV_TRY(context.copy_expression(a))));
        result.jump_condition = ZV_TRY(context.built(make_binary(std::move(a), std::move(b), BinaryOperator::Colon)));
        return result;
      }
      default:
        return unexpected(FunctionDecompilerError::unimplemented_opcode(instruction.opcode));
    }
  }
};

// The tested value stays on the stack; whether it was && or || is read from
// the region's branch opcode later.
class ShortCircuitHandler final : public OpcodeHandler {
 public:
  DecompileResult<ProcessedInstruction> handle_instruction(FunctionDecompilerContext& context,
                                                           const Instruction& instruction) const override {
    auto value = ZV_TRY(context.pop_expression());
    ZV_TRY_VOID(context.push_expression(ZV_TRY(context.copy_expression(value))));
    if (instruction.opcode != Opcode::ShortCircuitOr && instruction.opcode != Opcode::ShortCircuitAnd) {
      return unexpected(FunctionDecompilerError::unimplemented_opcode(instruction.opcode));
    }
    ProcessedInstruction result;
    result.jump_condition = std::move(value);
    return result;
  }
};

}  // namespace

const OpcodeHandler& branch_handler() {
  static const BranchHandler handler;
  return handler;
}

const OpcodeHandler& short_circuit_handler() {
  static const ShortCircuitHandler handler;
  return handler;
}

}  // namespace zorvan
