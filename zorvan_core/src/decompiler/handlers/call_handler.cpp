// Lists passed through the stack: script calls, array literals and the
// function's own parameter list, all collected by pop_array.
#include "handler_registry.h"

namespace zorvan {
namespace {

class CallHandler final : public OpcodeHandler {
 public:
  DecompileResult<ProcessedInstruction> handle_instruction(FunctionDecompilerContext& context,
                                                           const Instruction& instruction) const override {
    // Element 0 is the value pushed last: for a call, the callee.
    auto list = ZV_TRY(context.pop_array());
    switch (instruction.opcode) {
      case Opcode::Call: {
        auto call = ZV_TRY(context.built(make_call_from_array(std::move(list))));
        return context.temporary("fn_call", std::move(call));
      }
      case Opcode::EndArray:
        ZV_TRY_VOID(context.push_expression(ZV_TRY(context.built(make_array(std::move(list))))));
        return ProcessedInstruction{};
      case Opcode::EndParams: {
        ProcessedInstruction result;
        result.function_parameters = std::move(list);
        return result;
      }
      default:
        return unexpected(FunctionDecompilerError::unimplemented_opcode(instruction.opcode));
    }
  }
};

}  // namespace

const OpcodeHandler& call_handler() {
  static const CallHandler handler;
  return handler;
}

}  // namespace zorvan
