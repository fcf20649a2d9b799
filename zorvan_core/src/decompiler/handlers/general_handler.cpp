// Return, copy, allocation, the register file, and increments.
#include "handler_registry.h"

namespace zorvan {
namespace {

// Register numbers: the signed operand, sign-extended, as an unsigned key.
DecompileResult<uint64_t> register_number(const Instruction& instruction) {
  if (!instruction.operand) {
    return unexpected(FunctionDecompilerError::instruction_must_have_operand(instruction.opcode));
  }
  auto number = instruction.operand->get_number_value();
  if (!number) return unexpected(FunctionDecompilerError::from_operand_error(number.error()));
  return static_cast<uint64_t>(static_cast<int64_t>(*number));
}

class GeneralHandler final : public OpcodeHandler {
 public:
  DecompileResult<ProcessedInstruction> handle_instruction(FunctionDecompilerContext& context,
                                                           const Instruction& instruction) const override {
    switch (instruction.opcode) {
      case Opcode::Ret: {
        auto value = ZV_TRY(context.pop_expression());
        ProcessedInstruction result;
        result.statement = ZV_TRY(context.built(make_return(std::move(value))));
        return result;
      }
      case Opcode::Copy: {
        auto value = ZV_TRY(context.pop_expression());
        auto copy = ZV_TRY(context.copy_expression(value));
        ZV_TRY_VOID(context.push_expression(std::move(value)));
        ZV_TRY_VOID(context.push_expression(std::move(copy)));
        return ProcessedInstruction{};
      }
      case Opcode::NewUninitializedArray: {
        auto size = ZV_TRY(context.pop_expression());
        ZV_TRY_VOID(context.push_expression(ZV_TRY(context.built(make_new_array(std::move(size))))));
        return ProcessedInstruction{};
      }
      case Opcode::New: {
        auto value = ZV_TRY(context.pop_expression());
        const uint64_t v = context.ssa_context().new_version("zorvan_new_obj");
        ZV_TRY_VOID(context.push_expression(make_identifier("zorvan_new_obj", v)));
        ProcessedInstruction result;
        result.statement =
            ZV_TRY(context.built(make_assignment(make_identifier("zorvan_new_obj", v), std::move(value))));
        return result;
      }
      case Opcode::SetRegister: return set_register(context, instruction);
      case Opcode::GetRegister: {
        const uint64_t number = ZV_TRY(register_number(instruction));
        auto it = context.registers().find(number);
        if (it == context.registers().end()) {
          return unexpected(FunctionDecompilerError::register_not_found(number));
        }
        ZV_TRY_VOID(context.push_expression(ZV_TRY(context.copy_expression(it->second))));
        return ProcessedInstruction{};
      }
      case Opcode::Inc: return step(context, BinaryOperator::Add);
      case Opcode::Dec: return step(context, BinaryOperator::Subtract);
      default:
        return unexpected(FunctionDecompilerError::unimplemented_opcode(instruction.opcode));
    }
  }

 private:
  // A name or member access is stored as it is and stays on the stack. Any
  // other value goes into a "set_register" temporary, which is then both the
  // register's content and the one value left on the stack (the value itself
  // is not pushed back, so the stack does not grow by one).
  static DecompileResult<ProcessedInstruction> set_register(FunctionDecompilerContext& context,
                                                            const Instruction& instruction) {
    const uint64_t number = ZV_TRY(register_number(instruction));
    auto value = ZV_TRY(context.pop_expression());
    if (value.is<Identifier>() || value.is<MemberAccess>()) {
      auto stored = ZV_TRY(context.copy_expression(value));
      ZV_TRY_VOID(context.push_expression(std::move(value)));
      context.registers().insert_or_assign(number, std::move(stored));
      return ProcessedInstruction{};
    }
    auto result = ZV_TRY(context.temporary("set_register", std::move(value)));
    context.registers().insert_or_assign(number, *result.ssa_id);
    return result;
  }

  // x = x + 1 (or - 1) with a fresh version of x on both sides, which the
  // printer shows as x++ / x--; x itself stays on the stack.
  static DecompileResult<ProcessedInstruction> step(FunctionDecompilerContext& context, BinaryOperator op) {
    auto target = ZV_TRY(context.pop_expression());
    if (auto* identifier = target.as<Identifier>()) {
      identifier->ssa_version = context.ssa_context().new_version(identifier->name);
    }
    auto operand = ZV_TRY(context.copy_expression(target));
    auto sum = ZV_TRY(context.built(make_binary(std::move(operand), make_literal(LitNumber{1}), op)));
    ZV_TRY_VOID(context.push_expression(ZV_TRY(context.copy_expression(target))));
    ProcessedInstruction result;
    result.statement = ZV_TRY(context.built(make_assignment(std::move(target), std::move(sum))));
    return result;
  }
};

}  // namespace

const OpcodeHandler& general_handler() {
  static const GeneralHandler handler;
  return handler;
}

}  // namespace zorvan
