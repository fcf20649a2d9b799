// Built-in functions and string/object methods that have opcodes of their
// own. Each call is stored in a "builtin_fn_call" temporary.
#include <algorithm>
#include <optional>
#include <vector>

#include "handler_registry.h"

namespace zorvan {
namespace {

// How the popped values become arguments.
enum class Order : uint8_t {
  Natural,   // the value pushed first is the first argument
  Reversed,  // the value on top is the first argument
};

enum class Shape : uint8_t {
  Function,           // name(...)
  Method,             // obj.name(...), the object pushed first
  MethodObjectOnTop,  // obj.name(...), the object pushed last
};

struct Builtin {
  const char* name;
  Shape shape;
  uint8_t pops;  // values taken from the stack, the object included
  Order order;
  BuiltinMode mode;
};

// The call shapes of opcodes.def.
std::optional<Builtin> builtin(Opcode op) {
  switch (op) {
#define ZV_OPCODE(...)
#define ZV_BUILTIN(name, byte, mode, text, shape, pops, order) \
  case Opcode::name:                                           \
    return Builtin{text, Shape::shape, pops, Order::order, BuiltinMode::mode};
#include "opcodes.def"
    default: return std::nullopt;
  }
}

class BuiltinCallHandler final : public OpcodeHandler {
 public:
  DecompileResult<ProcessedInstruction> handle_instruction(FunctionDecompilerContext& context,
                                                           const Instruction& instruction) const override {
    if (instruction.opcode == Opcode::Format) return format(context);
    const auto call = builtin(instruction.opcode);
    if (!call || (call->mode == BuiltinMode::CompleteOnly && !context.complete())) {
      return unexpected(FunctionDecompilerError::unimplemented_opcode(instruction.opcode));
    }

    // popped[0] is the value that was on top.
    std::vector<Expression> popped;
    popped.reserve(call->pops);
    for (uint8_t i = 0; i < call->pops; ++i) popped.push_back(ZV_TRY(context.pop_expression()));

    std::optional<Expression> object;
    if (call->shape != Shape::Function) {
      auto at = call->shape == Shape::MethodObjectOnTop ? popped.begin() : popped.end() - 1;
      object = std::move(*at);
      popped.erase(at);
    }
    if (call->order == Order::Natural) std::reverse(popped.begin(), popped.end());

    Expression callee = make_identifier(call->name);
    if (object) {
      callee = ZV_TRY(context.built(make_member_access(std::move(*object), std::move(callee))));
    }
    auto value = ZV_TRY(context.built(make_call(std::move(callee), std::move(popped))));
    return context.temporary("builtin_fn_call", std::move(value));
  }

 private:
  // format(list): the popped list keeps its kind, with "format" in front.
  static DecompileResult<ProcessedInstruction> format(FunctionDecompilerContext& context) {
    auto list = ZV_TRY(context.pop_array());
    auto& elements = array_elements(list);
    elements.insert(elements.begin(), make_identifier("format"));
    auto value = ZV_TRY(context.built(make_call_from_array(std::move(list))));
    return context.temporary("builtin_fn_call", std::move(value));
  }
};

}  // namespace

const OpcodeHandler& builtin_call_handler() {
  static const BuiltinCallHandler handler;
  return handler;
}

}  // namespace zorvan
