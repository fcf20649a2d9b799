// Arithmetic, comparison, bitwise, membership and join opcodes. Their results
// are pushed as they are, so nested operators form one expression tree.
#include <optional>

#include "handler_registry.h"

namespace zorvan {

// Builds operator expressions on the context's stack: a handler pops its operands, wraps them in
// one AST node and pushes that node, which a later operator can pop in turn. Two maps from opcode
// to AST operator drive this, and nullopt from either makes the handler return
// unimplemented_opcode. This map is declared in the registry header and so can be used elsewhere,
// while the unary one stays local. No statement is emitted, so the ProcessedInstruction returned
// is empty.
std::optional<BinaryOperator> binary_operator_for(Opcode op) {
  switch (op) {
    case Opcode::Add: return BinaryOperator::Add;
    case Opcode::Subtract: return BinaryOperator::Subtract;
    case Opcode::Multiply: return BinaryOperator::Multiply;
    case Opcode::Divide: return BinaryOperator::Divide;
    case Opcode::Modulo: return BinaryOperator::Modulo;
    case Opcode::BitwiseAnd: return BinaryOperator::BitwiseAnd;
    case Opcode::BitwiseOr: return BinaryOperator::BitwiseOr;
    case Opcode::BitwiseXor: return BinaryOperator::BitwiseXor;
    case Opcode::Equal: return BinaryOperator::Equal;
    case Opcode::NotEqual: return BinaryOperator::NotEqual;
    case Opcode::GreaterThan: return BinaryOperator::Greater;
    case Opcode::LessThan: return BinaryOperator::Less;
    case Opcode::GreaterThanOrEqual: return BinaryOperator::GreaterOrEqual;
    case Opcode::LessThanOrEqual: return BinaryOperator::LessOrEqual;
    case Opcode::ShiftLeft: return BinaryOperator::ShiftLeft;
    case Opcode::ShiftRight: return BinaryOperator::ShiftRight;
    case Opcode::In: return BinaryOperator::In;
    case Opcode::Join: return BinaryOperator::Join;
    case Opcode::Power: return BinaryOperator::Power;
    default: return std::nullopt;
  }
}

namespace {

// An opcode added here also needs an entry in stack_effect of the built-in call handler, or the
// lookahead for Log stops when it meets that opcode.
std::optional<UnaryOperator> unary_operator(Opcode op) {
  switch (op) {
    case Opcode::LogicalNot: return UnaryOperator::LogicalNot;
    case Opcode::BitwiseInvert: return UnaryOperator::BitwiseNot;
    case Opcode::UnarySubtract: return UnaryOperator::Negate;
    default: return std::nullopt;
  }
}


// Takes one value and leaves one, so the stack depth stays the same, as the {1, 1} entry in
// stack_effect assumes.
class UnaryOperationHandler final : public OpcodeHandler {
 public:
  DecompileResult<ProcessedInstruction> handle_instruction(FunctionDecompilerContext& context,
                                                           const Instruction& instruction) const override {
    auto operand = ZV_TRY(context.pop_expression());
    const auto op = unary_operator(instruction.opcode);
    // The operand has already left the stack when this error is returned.
    if (!op) return unexpected(FunctionDecompilerError::unimplemented_opcode(instruction.opcode));
    ZV_TRY_VOID(context.push_expression(ZV_TRY(context.built(make_unary(std::move(operand), *op)))));
    return ProcessedInstruction{};
  }
};

class BinaryOperationHandler final : public OpcodeHandler {
 public:
  DecompileResult<ProcessedInstruction> handle_instruction(FunctionDecompilerContext& context,
                                                           const Instruction& instruction) const override {
    // The right operand was pushed last and so comes off first. For 7; 2; Subtract the first pop
    // gives 2 and the second 7, which builds 7 - 2; swapping the two pops would turn it into 2 -
    // 7.
    auto rhs = ZV_TRY(context.pop_expression());
    auto lhs = ZV_TRY(context.pop_expression());
    const auto op = binary_operator_for(instruction.opcode);
    if (!op) return unexpected(FunctionDecompilerError::unimplemented_opcode(instruction.opcode));
    // Nesting follows from push order: a; b; c; Multiply; Add first leaves a and b * c, then a +
    // (b * c).
    ZV_TRY_VOID(context.push_expression(ZV_TRY(context.built(make_binary(std::move(lhs), std::move(rhs), *op)))));
    return ProcessedInstruction{};
  }
};

}  // namespace

// The handler tables store the address of the object an accessor returns, so it must be a static
// that outlives the call.
const OpcodeHandler& unary_operation_handler() {
  static const UnaryOperationHandler handler;
  return handler;
}

const OpcodeHandler& binary_operation_handler() {
  static const BinaryOperationHandler handler;
  return handler;
}

}  // namespace zorvan
