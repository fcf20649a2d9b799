// Built-in functions and methods with opcodes of their own, as the compiler
// lays them out: which values they pop, in which order, and whether they
// leave a value.
#pragma once

#include <vector>

#include "instruction.h"
#include "readable/lifter.h"

namespace zorvan::readable {

enum class BuiltinShape : uint8_t {
  Function,           // name(args)
  Method,             // obj.name(args), the object pushed first
  MethodObjectOnTop,  // obj.name(args), the object pushed last
};

struct Builtin {
  const char* name;
  BuiltinShape shape;
  uint8_t pops;        // values taken, the object included (the most; see apply_builtin)
  bool reversed;       // the value on top is the first argument
  bool leaves_value;   // false: a statement of its own (no Pop follows it)
};

const Builtin* builtin_of(Opcode op);
// Pops the builtin's operands and pushes its call, or appends it to `out`
// when it leaves no value.
LiftResult<void> apply_builtin(Lifter& lifter, const Builtin& builtin, size_t i, std::vector<AstNode>* out);

}  // namespace zorvan::readable
