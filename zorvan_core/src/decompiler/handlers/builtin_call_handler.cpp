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

struct Builtin {
  const char* name;
  bool method;         // obj.name(...) rather than name(...)
  uint8_t pops;        // values taken from the stack, the object included
  Order order = Order::Natural;
  bool object_on_top = false;  // the object is the top value, not the deepest
  bool complete_only = false;  // decoded only in complete mode
};

std::optional<Builtin> builtin(Opcode op) {
  using O = Order;
  switch (op) {
    case Opcode::Sleep: return Builtin{"sleep", false, 1};
    case Opcode::WaitFor: return Builtin{"waitfor", false, 3};
    case Opcode::MakeVar: return Builtin{"makevar", false, 1};
    case Opcode::ObjIndex: return Builtin{"index", true, 2};
    case Opcode::ObjType: return Builtin{"type", true, 1};
    case Opcode::Int: return Builtin{"int", false, 1};
    case Opcode::Abs: return Builtin{"abs", false, 1};
    case Opcode::Random: return Builtin{"random", false, 2};
    case Opcode::Sin: return Builtin{"sin", false, 1};
    case Opcode::Cos: return Builtin{"cos", false, 1};
    case Opcode::ArcTan: return Builtin{"arctan", false, 1};
    case Opcode::Min: return Builtin{"min", false, 2};
    case Opcode::Max: return Builtin{"max", false, 2};
    case Opcode::GetAngle: return Builtin{"getangle", false, 2};
    case Opcode::GetDir: return Builtin{"getdir", false, 2};
    case Opcode::VecX: return Builtin{"vecx", false, 1};
    case Opcode::VecY: return Builtin{"vecy", false, 1};
    case Opcode::ObjLink: return Builtin{"link", true, 1};
    case Opcode::Char: return Builtin{"char", false, 1};
    case Opcode::ObjTrim: return Builtin{"trim", true, 1};
    case Opcode::ObjLength: return Builtin{"length", true, 1};
    case Opcode::ObjPos: return Builtin{"pos", true, 2};
    case Opcode::ObjCharAt: return Builtin{"charat", true, 2};
    case Opcode::ObjSubstring: return Builtin{"substring", true, 3};
    case Opcode::ObjStarts: return Builtin{"starts", true, 2};
    case Opcode::ObjEnds: return Builtin{"ends", true, 2};
    case Opcode::ObjTokenize: return Builtin{"tokenize", true, 2};
    case Opcode::GetTranslation: return Builtin{"_", false, 1};
    case Opcode::ObjPositions: return Builtin{"positions", true, 2};
    case Opcode::ObjSize: return Builtin{"size", true, 1};
    case Opcode::ObjSubArray: return Builtin{"subarray", true, 3, O::Reversed};
    case Opcode::ObjAddString: return Builtin{"add", true, 2};
    case Opcode::ObjDeleteString: return Builtin{"delete", true, 2};
    case Opcode::ObjRemoveString: return Builtin{"remove", true, 2};
    case Opcode::ObjReplaceString: return Builtin{"replace", true, 3, O::Reversed};
    case Opcode::ObjInsertString: return Builtin{"insert", true, 3, O::Reversed};
    case Opcode::ObjClear: return Builtin{"clear", true, 1};
    // Complete mode only.
    case Opcode::SetArray: return Builtin{"setarray", false, 2, O::Natural, false, true};
    case Opcode::Exp: return Builtin{"exp", false, 1, O::Natural, false, true};
    case Opcode::Log: return Builtin{"log", false, 2, O::Reversed, false, true};
    case Opcode::ObjIndices: return Builtin{"indices", true, 2, O::Natural, true, true};
    default: return std::nullopt;
  }
}

class BuiltinCallHandler final : public OpcodeHandler {
 public:
  DecompileResult<ProcessedInstruction> handle_instruction(FunctionDecompilerContext& context,
                                                           const Instruction& instruction) const override {
    if (instruction.opcode == Opcode::Format) return format(context);
    const auto call = builtin(instruction.opcode);
    if (!call || (call->complete_only && !context.complete())) {
      return unexpected(context.fail(FunctionDecompilerError::unimplemented_opcode(instruction.opcode)));
    }

    // popped[0] is the value that was on top.
    std::vector<Expression> popped;
    popped.reserve(call->pops);
    for (uint8_t i = 0; i < call->pops; ++i) popped.push_back(ZV_TRY(context.pop_expression()));

    std::optional<Expression> object;
    if (call->method) {
      auto at = call->object_on_top ? popped.begin() : popped.end() - 1;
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
