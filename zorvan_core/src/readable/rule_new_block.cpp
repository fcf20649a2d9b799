// new T(arg) { body }, new T(a, arg) { body }:
//   [a;] arg; New; Copy; Copy; Copy; PushString "T"; ConvertToString; NewObject; Assign;
//   ConvertToObject; With END; body; WithEnd; END: PushArray; Swap;
//   PushVariable "addcontrol"; Call; Pop
#include <array>

#include "readable/lifter.h"

namespace zorvan::readable {

LiftResult<bool> rule_new_block(Lifter& lifter, size_t& i, std::vector<AstNode>& out, const JumpTargets& jumps) {
  static constexpr std::array<Opcode, 9> kPrologue{Opcode::Copy, Opcode::Copy, Opcode::Copy,
                                                   Opcode::PushString, Opcode::ConvertToString, Opcode::NewObject,
                                                   Opcode::Assign, Opcode::ConvertToObject, Opcode::With};
  static constexpr std::array<Opcode, 5> kEpilogue{Opcode::PushArray, Opcode::Swap, Opcode::PushVariable,
                                                   Opcode::Call, Opcode::Pop};
  if (i + kPrologue.size() >= lifter.size()) return false;
  for (size_t k = 0; k < kPrologue.size(); ++k) {
    if (lifter.at(i + 1 + k).opcode != kPrologue[k]) return false;
  }
  const size_t with = i + kPrologue.size();
  const size_t e = lifter.target(with);
  if (e == kNone || e <= with || e + kEpilogue.size() > lifter.size()) return false;
  for (size_t k = 0; k < kEpilogue.size(); ++k) {
    if (lifter.at(e + k).opcode != kEpilogue[k]) return false;
  }
  const auto& add = lifter.at(e + 2).operand;
  if (!add || !add->is_string() || std::get<Operand::String>(add->value).text != "addcontrol") return false;
  const auto& type = lifter.at(i + 4).operand;
  if (!type || !type->is_string()) return false;

  Slot argument = ZV_TRY(lifter.pop(i));
  Expression arg = ZV_TRY(lifter.sink(std::move(argument), i));
  // `new T(a, b)`: New takes the last argument and the ones before stay on
  // the stack, made since the last statement. (`a; new T(b) {...}` with a
  // bare `a;` compiles the same.)
  auto& stack = lifter.stack();
  size_t first = stack.size();
  while (first > lifter.floor() && first > lifter.run_base() && stack[first - 1].made != kNone &&
         stack[first - 1].out_pos == out.size() && !stack[first - 1].array_mark &&
         stack[first - 1].conv != Conversion::Object) {
    --first;
  }
  std::vector<Expression> leading;
  for (size_t k = first; k < stack.size(); ++k) leading.push_back(ZV_TRY(lifter.sink(std::move(stack[k]), i)));
  stack.resize(first, Slot{make_literal(LitNull{})});
  Expression object = ZV_TRY(lifter.built(
      make_new_object_with(make_literal(LitString{std::get<Operand::String>(type->value).text}), std::move(leading),
                           std::move(arg)),
      i));
  const size_t body_end = lifter.at(e - 1).opcode == Opcode::WithEnd && e - 1 > with ? e - 1 : e;
  std::vector<AstNode> body;
  ZV_TRY_VOID(lifter.run(with + 1, body_end, body, jumps));
  out.push_back(ZV_TRY(lifter.built(make_control_flow(ControlFlowType::NewBlock, std::move(object), std::move(body)), i)));
  i = e + kEpilogue.size();
  return true;
}

}  // namespace zorvan::readable
