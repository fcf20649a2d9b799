// with (obj) body:   obj; ConvertToObject; With END; body; WithEnd; END:
// A body that ends in return leaves its WithEnd unreachable (not loaded).
#include "readable/lifter.h"

namespace zorvan::readable {

LiftResult<bool> rule_with(Lifter& lifter, size_t& i, std::vector<AstNode>& out, const JumpTargets& jumps) {
  const size_t e = lifter.target(i);
  if (e == kNone || e <= i || e > lifter.size()) return false;
  Slot object = ZV_TRY(lifter.pop(i));
  const size_t body_end = e - 1 > i && lifter.at(e - 1).opcode == Opcode::WithEnd ? e - 1 : e;
  std::vector<AstNode> body;
  bool unbraced = false;
  ZV_TRY_VOID(lifter.run(i + 1, body_end, body, jumps, &unbraced));
  out.push_back(ZV_TRY(lifter.built(
      make_control_flow(ControlFlowType::With, Lifter::operand(std::move(object)), std::move(body)), i)));
  out.back().as<ControlFlow>()->unbraced = unbraced;
  i = e;
  return true;
}

}  // namespace zorvan::readable
