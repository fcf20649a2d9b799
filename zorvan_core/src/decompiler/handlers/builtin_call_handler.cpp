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

struct Builtin {
  const char* name;
  bool method;         // obj.name(...) rather than name(...)
  uint8_t pops;        // values taken from the stack, the object included
  Order order = Order::Natural;
  bool object_on_top = false;  // the object is the top value, not the deepest
  bool complete_only = false;  // decoded only in complete mode
  bool statement = false;      // leaves nothing on the stack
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
    // setarray(arr, n) is `arr; ConvertToObject; n; SetArray` and no value follows.
    case Opcode::SetArray: return Builtin{"setarray", false, 2, O::Natural, false, true, true};
    case Opcode::Exp: return Builtin{"exp", false, 1, O::Natural, false, true};
    // log(x) is `x; Log`, log(a, b) is `b; a; Log`: how many operands is
    // decided per instruction (log_operands).
    case Opcode::Log: return Builtin{"log", false, 1, O::Reversed, false, true};
    case Opcode::ObjIndices: return Builtin{"indices", true, 1, O::Natural, false, true};
    default: return std::nullopt;
  }
}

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
    return StackEffect{call->pops, static_cast<uint8_t>(call->statement ? 0 : 1)};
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
    if (!call || (call->complete_only && !context.complete())) {
      return unexpected(context.fail(FunctionDecompilerError::unimplemented_opcode(instruction.opcode)));
    }

    const uint8_t pops = instruction.opcode == Opcode::Log ? log_operands(context) : call->pops;
    // popped[0] is the value that was on top.
    std::vector<Expression> popped;
    popped.reserve(pops);
    for (uint8_t i = 0; i < pops; ++i) popped.push_back(ZV_TRY(context.pop_expression()));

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
    auto result = context.temporary("builtin_fn_call", std::move(value));
    // A call that gives no value is only a statement: nothing is pushed.
    if (result && call->statement) result->ssa_id.reset();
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
