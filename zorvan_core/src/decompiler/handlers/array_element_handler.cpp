// Writes to one- and two-dimensional array elements, the two-dimensional read,
// and the range test `x in <low, high>`.
#include "handler_registry.h"

namespace zorvan {
namespace {

// Operands come off in reverse push order, so the last one pushed is popped first in each case.
// Writes hand back a statement and push nothing; reads and the range test push their result and
// hand back no statement.
class ArrayElementHandler final : public OpcodeHandler {
 public:
  DecompileResult<ProcessedInstruction> handle_instruction(FunctionDecompilerContext& context,
                                                           const Instruction& instruction) const override {
    switch (instruction.opcode) {
      case Opcode::AssignArray: {
        // Pushes of a, 2 and 5 give a[2] = 5.
        auto value = ZV_TRY(context.pop_expression());
        auto index = ZV_TRY(context.pop_expression());
        auto array = ZV_TRY(context.pop_expression());
        auto target = ZV_TRY(context.built(make_array_access(std::move(array), std::move(index))));
        return assignment(context, std::move(target), std::move(value));
      }
      case Opcode::AssignMultiDimensionalArray: {
        // The value lies above the array and both indices, so it has to be popped before
        // two_level_access takes those three.
        auto value = ZV_TRY(context.pop_expression());
        auto target = ZV_TRY(two_level_access(context));
        return assignment(context, std::move(target), std::move(value));
      }
      case Opcode::AssignMultiDimensionalArrayIndex: {
        // Despite its name, a read: array[i][j] is pushed.
        ZV_TRY_VOID(context.push_expression(ZV_TRY(two_level_access(context))));
        return ProcessedInstruction{};
      }
      case Opcode::InRange: {
        // Pushes of x, 1 and 10 give x in <1, 10>; popping low before high would turn the bounds
        // round.
        auto high = ZV_TRY(context.pop_expression());
        auto low = ZV_TRY(context.pop_expression());
        auto x = ZV_TRY(context.pop_expression());
        auto range = ZV_TRY(context.built(make_range(std::move(low), std::move(high))));
        ZV_TRY_VOID(context.push_expression(
            ZV_TRY(context.built(make_binary(std::move(x), std::move(range), BinaryOperator::In)))));
        return ProcessedInstruction{};
      }
      case Opcode::MultiDimenArray:
        // Complete mode: `new[2][3]` indexes the new array by each dimension.
        if (context.complete()) {
          // Each instruction handles one dimension and pushes the access back, so the next one
          // finds it as its array: new[2] first, then new[2][3].
          auto dimension = ZV_TRY(context.pop_expression());
          auto array = ZV_TRY(context.pop_expression());
          ZV_TRY_VOID(context.push_expression(
              ZV_TRY(context.built(make_array_access(std::move(array), std::move(dimension))))));
          return ProcessedInstruction{};
        }
        // Without the complete mode nothing has been popped at this point, and the opcode is
        // reported as unimplemented.
        [[fallthrough]];
      default:
        return unexpected(FunctionDecompilerError::unimplemented_opcode(instruction.opcode));
    }
  }

 private:
  // Pops j, i and array (top first) into array[i][j].
  static DecompileResult<Expression> two_level_access(FunctionDecompilerContext& context) {
    auto j = ZV_TRY(context.pop_expression());
    auto i = ZV_TRY(context.pop_expression());
    auto array = ZV_TRY(context.pop_expression());
    // The inner access is built first and becomes the array of the outer one: a, 1 and 2 give
    // a[1], then a[1][2].
    auto row = ZV_TRY(context.built(make_array_access(std::move(array), std::move(i))));
    return context.built(make_array_access(std::move(row), std::move(j)));
  }

  static DecompileResult<ProcessedInstruction> assignment(FunctionDecompilerContext& context, Expression target,
                                                          Expression value) {
    // No new SSA version is made, even for the array's name, because an element write does not
    // redefine the variable. With ssa_id left unset, process_instruction pushes nothing
    // afterwards.
    ProcessedInstruction result;
    result.statement = ZV_TRY(context.built(make_assignment(std::move(target), std::move(value))));
    return result;
  }
};

}  // namespace

// The returned reference stays valid after the call, since the handler is a function-local static
// without state of its own.
const OpcodeHandler& array_element_handler() {
  static const ArrayElementHandler handler;
  return handler;
}

}  // namespace zorvan
