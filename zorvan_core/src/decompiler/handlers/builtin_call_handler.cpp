// Built-in functions and string/object methods that have opcodes of their
// own. Each call is stored in a "builtin_fn_call" temporary.
#include <algorithm>
#include <optional>
#include <span>
#include <variant>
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

// setarray(arr, n) is `arr; ConvertToObject; n; SetArray` and no value
// follows: the call is only a statement.
bool leaves_no_value(Opcode op) { return op == Opcode::SetArray; }

// What an instruction does to the block's stack, as seen from outside any
// list it opens: values taken and values left. Only for the lookahead of
// log_operands; nullopt where it is not known, which ends the lookahead.
struct StackEffect {
  uint8_t pops;
  uint8_t pushes;
};

std::optional<StackEffect> stack_effect(Opcode op) {
  using O = Opcode;
  if (auto call = builtin(op)) {
    if (op == O::Log) return StackEffect{1, 1};  // a later log: its own lookahead decides
    return StackEffect{call->pops, static_cast<uint8_t>(leaves_no_value(op) ? 0 : 1)};
  }
  switch (op) {
    case O::Jmp: case O::IncreaseLoopCounter: case O::FunctionStart: case O::ConvertToFloat:
    case O::ConvertToString: case O::ConvertToObject: case O::ConvertToVariable: case O::ShortCircuitEnd:
    case O::MarkRegisterVariable: case O::WithEnd:
      return StackEffect{0, 0};
    case O::PushNumber: case O::PushString: case O::PushTrue: case O::PushFalse: case O::PushNull:
    case O::PushVariable: case O::Pi: case O::This: case O::ThisO: case O::Player: case O::PlayerO:
    case O::Level: case O::Temp: case O::Params: case O::GetRegister:
      return StackEffect{0, 1};
    case O::LogicalNot: case O::UnarySubtract: case O::BitwiseInvert: case O::NewUninitializedArray: case O::New:
    case O::SetRegister: case O::Inc: case O::Dec: case O::ShortCircuitOr: case O::ShortCircuitAnd:
      return StackEffect{1, 1};
    case O::Add: case O::Subtract: case O::Multiply: case O::Divide: case O::Modulo: case O::Power: case O::Equal:
    case O::NotEqual: case O::LessThan: case O::GreaterThan: case O::LessThanOrEqual: case O::GreaterThanOrEqual:
    case O::BitwiseOr: case O::BitwiseAnd: case O::BitwiseXor: case O::In: case O::ShiftLeft: case O::ShiftRight:
    case O::Join: case O::AccessMember: case O::ArrayAccess: case O::NewObject: case O::MultiDimenArray:
      return StackEffect{2, 1};
    case O::Pop: case O::Ret: case O::Jeq: case O::Jne: case O::With:
      return StackEffect{1, 0};
    case O::Copy: return StackEffect{1, 2};
    case O::Assign: return StackEffect{2, 0};
    case O::Swap: case O::ForEach: return StackEffect{2, 2};
    case O::InRange: case O::AssignMultiDimensionalArrayIndex: return StackEffect{3, 1};
    case O::AssignArray: return StackEffect{3, 0};
    case O::AssignMultiDimensionalArray: return StackEffect{4, 0};
    default: return std::nullopt;
  }
}

bool closes_list(Opcode op) {
  return op == Opcode::Call || op == Opcode::EndArray || op == Opcode::EndParams || op == Opcode::Format;
}

// Log has one operand or two and the bytecode does not say which. The
// compiler leaves nothing on the stack between statements, so the second
// operand is taken only when the stack of the rest of the block needs it
// to balance: with one operand, a value would stay below everything that
// follows (e.g. `temp.l = log(2, 8);` is `Temp; PushVariable l;
// AccessMember; PushNumber 8; PushNumber 2; Log; Assign`, which with one
// operand would assign log(2) to 8 and leave temp.l behind).
uint8_t log_operands(const FunctionDecompilerContext& context) {
  const std::vector<ExecutionState>* stack = context.current_stack();
  // Inside a list (script call arguments) any count of values balances:
  // the operands are then the list's elements, one taken.
  if (stack == nullptr || stack->size() < 2 || !std::holds_alternative<StandaloneNode>(stack->back()) ||
      !std::holds_alternative<StandaloneNode>((*stack)[stack->size() - 2])) {
    return 1;
  }
  std::span<const Instruction> rest = context.following_instructions();
  // A block that ends in && or || hands its values on to the next block.
  if (rest.empty() || rest.back().opcode == Opcode::ShortCircuitOr || rest.back().opcode == Opcode::ShortCircuitAnd) {
    return 1;
  }
  // The lookahead ends where the stack empties (one operand balances) or
  // after a bounded stretch, so that a block of many Logs stays linear.
  constexpr size_t kLookahead = 512;
  size_t depth = stack->size();  // after Log with one operand
  size_t lowest = depth;
  size_t open_lists = 0;  // lists opened after the Log, not yet closed
  for (const Instruction& next : rest.first(std::min(rest.size(), kLookahead))) {
    if (lowest == 0) break;
    if (next.opcode == Opcode::PushArray) {
      if (open_lists++ == 0) ++depth;  // the list is one entry of the stack
      continue;
    }
    if (open_lists > 0) {
      // Values inside a list never reach below it; its closing leaves a
      // value in its place (no value for a parameter list).
      if (closes_list(next.opcode) && --open_lists == 0 && next.opcode == Opcode::EndParams) {
        lowest = std::min(lowest, --depth);
      }
      continue;
    }
    auto effect = stack_effect(next.opcode);
    if (!effect || closes_list(next.opcode)) return 1;
    depth = depth > effect->pops ? depth - effect->pops : 0;  // an empty stack pops placeholders
    lowest = std::min(lowest, depth);
    depth += effect->pushes;
  }
  return lowest == 1 ? 2 : 1;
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
    // log(x) is `x; Log`, log(a, b) is `b; a; Log`: how many operands is
    // decided per instruction.
    const uint8_t pops = instruction.opcode == Opcode::Log ? log_operands(context) : call->pops;
    popped.reserve(pops);
    for (uint8_t i = 0; i < pops; ++i) popped.push_back(ZV_TRY(context.pop_expression()));

    std::optional<Expression> object;
    if (call->shape != Shape::Function) {
      auto at = popped.end() - 1;
      object = std::move(*at);
      popped.erase(at);
    }
    if (call->order == Order::Natural) std::reverse(popped.begin(), popped.end());

    Expression callee = make_identifier(call->name);
    if (object) {
      callee = ZV_TRY(context.built(make_member_access(std::move(*object), std::move(callee))));
    }
    auto value = ZV_TRY(context.built(make_call(std::move(callee), std::move(popped))));
    auto result = context.temporary("builtin_fn_call", std::move(value));
    // A call that gives no value is only a statement: nothing is pushed.
    if (result && leaves_no_value(instruction.opcode)) result->ssa_id.reset();
    return result;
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
