#include "readable/builtins.h"

#include <algorithm>

#include "decompiler/handlers/handler_registry.h"

namespace zorvan::readable {

const Builtin* builtin_of(Opcode op) {
  using S = BuiltinShape;
  static const Builtin kSin{"sin", S::Function, 1, false, true}, kCos{"cos", S::Function, 1, false, true},
      kArcTan{"arctan", S::Function, 1, false, true}, kAbs{"abs", S::Function, 1, false, true},
      kExp{"exp", S::Function, 1, false, true}, kVecX{"vecx", S::Function, 1, false, true},
      kVecY{"vecy", S::Function, 1, false, true}, kChar{"char", S::Function, 1, false, true},
      kLog{"log", S::Function, 2, true, true}, kMin{"min", S::Function, 2, true, true},
      kMax{"max", S::Function, 2, true, true}, kRandom{"random", S::Function, 2, true, true},
      kGetAngle{"getangle", S::Function, 2, false, true}, kGetDir{"getdir", S::Function, 2, false, true},
      kSetArray{"setarray", S::Function, 2, false, false}, kSleep{"sleep", S::Function, 1, false, false},
      kWaitFor{"waitfor", S::Function, 3, false, true}, kMakeVar{"makevar", S::Function, 1, false, true},
      kInt{"int", S::Function, 1, false, true}, kTranslation{"_", S::Function, 1, false, true},
      kLength{"length", S::Method, 1, false, true}, kTrim{"trim", S::Method, 1, false, true},
      kPos{"pos", S::Method, 2, false, true}, kCharAt{"charat", S::Method, 2, false, true},
      kStarts{"starts", S::Method, 2, false, true}, kEnds{"ends", S::Method, 2, false, true},
      kPositions{"positions", S::Method, 2, false, true}, kSubstring{"substring", S::Method, 3, false, true},
      kTokenize{"tokenize", S::Method, 2, false, true}, kSize{"size", S::Method, 1, false, true},
      kType{"type", S::Method, 1, false, true}, kIndices{"indices", S::Method, 1, false, true},
      kLink{"link", S::Method, 1, false, true}, kIndex{"index", S::Method, 2, false, true},
      kAdd{"add", S::Method, 2, false, false}, kDelete{"delete", S::Method, 2, false, false},
      kRemove{"remove", S::Method, 2, false, false}, kInsert{"insert", S::Method, 3, true, false},
      kReplace{"replace", S::Method, 3, true, false}, kClear{"clear", S::Method, 1, false, false},
      kSubArray{"subarray", S::MethodObjectOnTop, 3, true, true};
  switch (op) {
    case Opcode::Sin: return &kSin;
    case Opcode::Cos: return &kCos;
    case Opcode::ArcTan: return &kArcTan;
    case Opcode::Abs: return &kAbs;
    case Opcode::Exp: return &kExp;
    case Opcode::VecX: return &kVecX;
    case Opcode::VecY: return &kVecY;
    case Opcode::Char: return &kChar;
    case Opcode::Log: return &kLog;
    case Opcode::Min: return &kMin;
    case Opcode::Max: return &kMax;
    case Opcode::Random: return &kRandom;
    case Opcode::GetAngle: return &kGetAngle;
    case Opcode::GetDir: return &kGetDir;
    case Opcode::SetArray: return &kSetArray;
    case Opcode::Sleep: return &kSleep;
    case Opcode::WaitFor: return &kWaitFor;
    case Opcode::MakeVar: return &kMakeVar;
    case Opcode::Int: return &kInt;
    case Opcode::GetTranslation: return &kTranslation;
    case Opcode::ObjLength: return &kLength;
    case Opcode::ObjTrim: return &kTrim;
    case Opcode::ObjPos: return &kPos;
    case Opcode::ObjCharAt: return &kCharAt;
    case Opcode::ObjStarts: return &kStarts;
    case Opcode::ObjEnds: return &kEnds;
    case Opcode::ObjPositions: return &kPositions;
    case Opcode::ObjSubstring: return &kSubstring;
    case Opcode::ObjTokenize: return &kTokenize;
    case Opcode::ObjSize: return &kSize;
    case Opcode::ObjType: return &kType;
    case Opcode::ObjIndices: return &kIndices;
    case Opcode::ObjLink: return &kLink;
    case Opcode::ObjIndex: return &kIndex;
    case Opcode::ObjAddString: return &kAdd;
    case Opcode::ObjDeleteString: return &kDelete;
    case Opcode::ObjRemoveString: return &kRemove;
    case Opcode::ObjInsertString: return &kInsert;
    case Opcode::ObjReplaceString: return &kReplace;
    case Opcode::ObjClear: return &kClear;
    case Opcode::ObjSubArray: return &kSubArray;
    default: return nullptr;
  }
}

namespace {

// The conversion the compiler gives an argument or object of a builtin on
// its own: to a number unless it is one, to a string unless it is one, or
// always one kind (Always*). Any other conversion there was written.
enum class ArgConv : uint8_t { None, Number, String, AlwaysString, AlwaysObject };

ArgConv argument_conversion(Opcode op, size_t k) {
  switch (op) {
    case Opcode::Sin: case Opcode::Cos: case Opcode::ArcTan: case Opcode::Abs: case Opcode::Exp:
    case Opcode::VecX: case Opcode::VecY: case Opcode::Char: case Opcode::Log: case Opcode::Min:
    case Opcode::Max: case Opcode::Random: case Opcode::GetAngle: case Opcode::GetDir: case Opcode::Sleep:
    case Opcode::Int: case Opcode::ObjSubstring:
      return ArgConv::Number;
    case Opcode::GetTranslation: return ArgConv::String;
    case Opcode::WaitFor: return k == 0 ? ArgConv::String : ArgConv::None;
    case Opcode::MakeVar: return ArgConv::AlwaysString;
    case Opcode::SetArray: return k == 0 ? ArgConv::AlwaysObject : ArgConv::None;
    default: return ArgConv::None;
  }
}

ArgConv object_conversion(Opcode op) {
  switch (op) {
    case Opcode::ObjLength: case Opcode::ObjTrim: case Opcode::ObjPos: case Opcode::ObjCharAt:
    case Opcode::ObjStarts: case Opcode::ObjEnds: case Opcode::ObjPositions: case Opcode::ObjSubstring:
    case Opcode::ObjTokenize:
      return ArgConv::AlwaysString;
    case Opcode::ObjIndices: case Opcode::ObjLink: case Opcode::ObjSubArray: return ArgConv::None;
    default: return ArgConv::AlwaysObject;
  }
}

LiftResult<Expression> converted(Lifter& lifter, Slot&& slot, ArgConv conv, size_t i) {
  switch (conv) {
    case ArgConv::Number: return lifter.number_operand(std::move(slot), i);
    case ArgConv::String: return lifter.string_operand(std::move(slot), i);
    case ArgConv::AlwaysString:
      if (slot.conv == Conversion::String) return Lifter::operand(std::move(slot));
      return lifter.sink(std::move(slot), i);
    case ArgConv::AlwaysObject:
      if (slot.conv == Conversion::Object) return Lifter::operand(std::move(slot));
      return lifter.sink(std::move(slot), i);
    case ArgConv::None: break;
  }
  return lifter.sink(std::move(slot), i);
}

// Values on the stack of the statement being read: above its run's base and
// above the latest list start.
size_t statement_values(Lifter& lifter) {
  auto& stack = lifter.stack();
  size_t n = 0;
  for (size_t k = stack.size(); k > lifter.run_base() && !stack[k - 1].array_mark; --k) ++n;
  return n;
}

// Whether the simple instructions from `from` end the statement with the
// values it needs (an Assign two, a Jne, Ret or Pop one), given `depth`
// values there. Stops undecided (false) at anything else.
bool balances(Lifter& lifter, size_t from, size_t depth) {
  for (size_t j = from; j < lifter.size() && j < from + 64; ++j) {
    const Opcode op = lifter.at(j).opcode;
    switch (op) {
      case Opcode::PushNumber: case Opcode::PushString: case Opcode::PushVariable: case Opcode::PushTrue:
      case Opcode::PushFalse: case Opcode::PushNull: case Opcode::This: case Opcode::ThisO: case Opcode::Player:
      case Opcode::PlayerO: case Opcode::Level: case Opcode::Temp: case Opcode::Pi:
        ++depth;
        continue;
      case Opcode::ConvertToFloat: case Opcode::ConvertToString: case Opcode::ConvertToObject:
      case Opcode::LogicalNot: case Opcode::UnarySubtract: case Opcode::BitwiseInvert:
        continue;
      case Opcode::AccessMember: case Opcode::ArrayAccess:
        if (depth < 2) return false;
        --depth;
        continue;
      case Opcode::Assign: return depth == 2;
      case Opcode::Jne: case Opcode::Jeq: case Opcode::Ret: case Opcode::Pop: return depth == 1;
      default:
        if (binary_operator_for(op)) {
          if (depth < 2) return false;
          --depth;
          continue;
        }
        return false;
    }
  }
  return false;
}

// Values above the floor, not counting list starts.
size_t values_above(Lifter& lifter, size_t floor_hint) {
  size_t n = 0;
  auto& stack = lifter.stack();
  for (size_t k = stack.size(); k > floor_hint && !stack[k - 1].array_mark; --k) ++n;
  return n;
}

}  // namespace

LiftResult<void> apply_builtin(Lifter& lifter, const Builtin& b, size_t i, std::vector<AstNode>* out) {
  const Opcode op = lifter.at(i).opcode;
  size_t pops = b.pops;
  auto& stack = lifter.stack();
  const size_t available = values_above(lifter, 0);
  if (op == Opcode::ObjSubstring) {
    // s.substring(a) or s.substring(a, b): the object is the value the
    // compiler converted to a string, its arguments are numbers.
    pops = available >= 3 && stack[stack.size() - 3].conv == Conversion::String &&
                   stack[stack.size() - 2].conv != Conversion::String
               ? 3
               : 2;
  } else if (op == Opcode::ObjSubArray) {
    // a.subarray(i) or a.subarray(i, n): the object on top, the arguments
    // as they are. One argument when what the next instruction assigns to
    // is then complete: the only other value for Assign, an object and its
    // index for AssignArray (an index is never converted to an object).
    const Opcode next = i + 1 < lifter.size() ? lifter.at(i + 1).opcode : Opcode::Ret;
    const bool one = (next == Opcode::Assign && available == 3) ||
                     (next == Opcode::AssignArray && available >= 4 &&
                      stack[stack.size() - 4].conv == Conversion::Object && !stack[stack.size() - 4].array_mark);
    pops = one ? 2 : 3;
  } else if (op == Opcode::Log) {
    // log(x) or log(a, b): the reading with which the rest of the statement
    // balances; failing that, one value when the next instruction assigns it
    // to the only other value there is.
    const size_t statement = statement_values(lifter);
    const bool one = statement >= 1 && balances(lifter, i + 1, statement);
    const bool two = statement >= 2 && balances(lifter, i + 1, statement - 1);
    if (one != two) {
      pops = one ? 1 : 2;
    } else {
      const bool assigns = i + 1 < lifter.size() && lifter.at(i + 1).opcode == Opcode::Assign;
      pops = available >= 2 && !(assigns && available == 2) ? 2 : 1;
    }
  }
  std::vector<Slot> popped;  // top first
  for (size_t k = 0; k < pops; ++k) popped.push_back(ZV_TRY(lifter.pop(i)));
  std::optional<Slot> object;
  if (b.shape == BuiltinShape::Method) {
    object = std::move(popped.back());
    popped.pop_back();
  } else if (b.shape == BuiltinShape::MethodObjectOnTop) {
    object = std::move(popped.front());
    popped.erase(popped.begin());
  }
  if (!b.reversed) std::reverse(popped.begin(), popped.end());
  // Operands the builtin converts itself lose that conversion; others keep it.
  std::vector<Expression> args;
  for (size_t k = 0; k < popped.size(); ++k) {
    args.push_back(ZV_TRY(converted(lifter, std::move(popped[k]), argument_conversion(op, k), i)));
  }
  Expression callee = make_identifier(b.name);
  if (object) {
    if (op == Opcode::ObjSize && object->conv == Conversion::Float) {
      // arraylen(x) converts its operand to a number, x.size() to an object.
      callee = make_identifier("arraylen");
      args.insert(args.begin(), Lifter::operand(std::move(*object)));
      object.reset();
    } else {
      Expression self = ZV_TRY(converted(lifter, std::move(*object), object_conversion(op), i));
      callee = ZV_TRY(lifter.built(make_member_access(std::move(self), std::move(callee)), i));
    }
  }
  if (op == Opcode::ObjTokenize && args.size() == 1) {
    // The default separator is pushed as if written.
    if (const auto* l = args[0].as<Literal>(); l && std::holds_alternative<LitString>(*l) &&
                                                 std::get<LitString>(*l).value == " ,") {
      args.clear();
    }
  }
  Expression call = ZV_TRY(lifter.built(make_call(std::move(callee), std::move(args)), i));
  if (b.leaves_value) {
    lifter.push(std::move(call));
    return {};
  }
  if (out == nullptr) return unexpected(lifter.fail(std::string(b.name) + " used as a value", i));
  out->push_back(ZV_TRY(lifter.built(make_expression_statement(std::move(call)), i)));
  return {};
}

}  // namespace zorvan::readable
