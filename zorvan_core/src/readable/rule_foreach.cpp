// for (v : array) body:
//   v; array; ConvertToObject; PushNumber 0; TOP: ForEach END; IncreaseLoopCounter;
//   body; CONT: Inc; Jmp TOP; END: Pop
#include "readable/lifter.h"

namespace zorvan::readable {

LiftResult<bool> rule_foreach(Lifter& lifter, size_t& i, std::vector<AstNode>& out, const JumpTargets& jumps) {
  const size_t e = lifter.target(i);
  if (e == kNone || e < i + 3 || e >= lifter.size()) return false;
  if (lifter.at(e).opcode != Opcode::Pop || lifter.at(e - 1).opcode != Opcode::Jmp || lifter.target(e - 1) != i ||
      lifter.at(e - 2).opcode != Opcode::Inc) {
    return false;
  }
  auto& stack = lifter.stack();
  if (stack.size() < 3) return false;
  const auto* zero = stack.back().expr.as<Literal>();
  if (!zero || !std::holds_alternative<LitNumber>(*zero) || std::get<LitNumber>(*zero).value != 0) return false;
  ZV_TRY(lifter.pop(i));
  Slot array = ZV_TRY(lifter.pop(i));
  Slot variable = ZV_TRY(lifter.pop(i));
  std::vector<AstNode> body;
  bool unbraced = false;
  // A while in the body keeps the labels of an if around the loop.
  ZV_TRY_VOID(lifter.run(i + 1, e - 2, body, JumpTargets{e, e - 2, jumps.if_false}, &unbraced));
  Expression header = ZV_TRY(lifter.built(
      make_binary(Lifter::operand(std::move(variable)), Lifter::operand(std::move(array)), BinaryOperator::Colon), i));
  out.push_back(ZV_TRY(lifter.built(make_control_flow(ControlFlowType::ForEach, std::move(header), std::move(body)), i)));
  out.back().as<ControlFlow>()->unbraced = unbraced;
  i = e + 1;
  return true;
}

}  // namespace zorvan::readable
