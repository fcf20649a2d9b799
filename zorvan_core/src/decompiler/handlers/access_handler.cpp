// Member and array accesses, assignments (where variables get new SSA
// versions) and object creation.
#include "handler_registry.h"

namespace zorvan {
namespace {

void drop_version(Expression& expression) {
  if (auto* identifier = expression.as<Identifier>()) identifier->ssa_version.reset();
}

class AccessHandler final : public OpcodeHandler {
 public:
  DecompileResult<ProcessedInstruction> handle_instruction(FunctionDecompilerContext& context,
                                                           const Instruction& instruction) const override {
    switch (instruction.opcode) {
      case Opcode::AccessMember: {
        // The member was pushed last and comes off first; the object lies below it.
        auto member = ZV_TRY(context.pop_expression());
        auto object = ZV_TRY(context.pop_expression());
        // Names inside a member access never carry versions.
        drop_version(object);
        drop_version(member);
        ZV_TRY_VOID(context.push_expression(
            ZV_TRY(context.built(make_member_access(std::move(object), std::move(member))))));
        return ProcessedInstruction{};
      }
      case Opcode::ArrayAccess: {
        auto index = ZV_TRY(context.pop_expression());
        auto array = ZV_TRY(context.pop_expression());
        ZV_TRY_VOID(context.push_expression(
            ZV_TRY(context.built(make_array_access(std::move(array), std::move(index))))));
        return ProcessedInstruction{};
      }
      case Opcode::NewObject: {
        // The type name lies on top and the constructor argument below it.
        auto type_name = ZV_TRY(context.pop_expression());
        auto argument = ZV_TRY(context.pop_expression());
        auto value = ZV_TRY(context.built(make_new_object(std::move(type_name), std::move(argument))));
        // The object is bound to a versioned temporary, so later uses refer to that name and do
        // not repeat the creation.
        return context.temporary("new_node", std::move(value));
      }
      case Opcode::Assign: {
        auto value = ZV_TRY(context.pop_expression());
        // The value is popped first, so the target must have been pushed before it.
        auto target = ZV_TRY(context.pop_expression());
        // A write to a plain variable is its next SSA definition.
        if (auto* identifier = target.as<Identifier>()) {
          // Only the target is renumbered: names inside the value keep their versions, so in x = x
          // + 1 the two sides stay distinct. Member and array targets get no version.
          identifier->ssa_version = context.ssa_context().new_version(identifier->name);
        }
        ProcessedInstruction result;
        result.statement = ZV_TRY(context.built(make_assignment(std::move(target), std::move(value))));
        return result;
      }
      default:
        return unexpected(FunctionDecompilerError::unimplemented_opcode(instruction.opcode));
    }
  }
};

}  // namespace

// The handler has no fields, so one instance, built on the first call, serves every context.
const OpcodeHandler& access_handler() {
  static const AccessHandler handler;
  return handler;
}

}  // namespace zorvan
