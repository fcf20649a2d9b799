#include "readable/builtins.h"

#include <algorithm>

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
    // log(x) or log(a, b): one value when the next instruction assigns it to
    // the only other value there is.
    const bool assigns = i + 1 < lifter.size() && lifter.at(i + 1).opcode == Opcode::Assign;
    pops = available >= 2 && !(assigns && available == 2) ? 2 : 1;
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
  // Operands the builtin converts itself lose their conversion; others keep it.
  std::vector<Expression> args;
  for (Slot& s : popped) {
    if (s.conv == Conversion::Float && (op == Opcode::SetArray || op == Opcode::WaitFor)) {
      args.push_back(ZV_TRY(lifter.sink(std::move(s), i)));
    } else {
      args.push_back(Lifter::operand(std::move(s)));
    }
  }
  Expression callee = make_identifier(b.name);
  if (object) {
    if (op == Opcode::ObjSize && object->conv == Conversion::Float) {
      // arraylen(x) converts its operand to a number, x.size() to an object.
      callee = make_identifier("arraylen");
      args.insert(args.begin(), Lifter::operand(std::move(*object)));
      object.reset();
    } else {
      callee = ZV_TRY(lifter.built(make_member_access(Lifter::operand(std::move(*object)), std::move(callee)), i));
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
