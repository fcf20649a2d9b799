// Helpers shared by the function decompiler tests: instruction builders and a
// runner that feeds a listing to a fresh context and prints what it left.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "decompiler/function_decompiler_context.h"
#include "emitter.h"

namespace zorvan::testing {

inline Instruction op(Opcode opcode) { return Instruction{opcode, 0, std::nullopt}; }
inline Instruction num(Opcode opcode, int32_t value) { return Instruction{opcode, 0, Operand{Operand::Number{value}}}; }
inline Instruction str(Opcode opcode, std::string text) {
  return Instruction{opcode, 0, Operand{Operand::String{std::move(text)}}};
}
inline Instruction flt(Opcode opcode, std::string text) {
  return Instruction{opcode, 0, Operand{Operand::Float{std::move(text)}}};
}
inline Instruction var(std::string name) { return str(Opcode::PushVariable, std::move(name)); }

// Printed with versions shown and decimal numbers.
inline EmitterConfig test_config() {
  EmitterConfig config;
  config.format_hex = false;
  config.show_ssa_versions = true;
  return config;
}
inline std::string print(const Expression& e) { return Emitter(test_config()).emit_expression(e).text; }
inline std::string print(const AstNode& n) { return Emitter(test_config()).emit(n).text; }

// A stack entry: the expression's text, or "[...]" for an open array frame.
inline std::vector<std::string> print_stack(const FunctionDecompilerContext& context) {
  std::vector<std::string> out;
  const auto* stack = context.current_stack();
  if (stack == nullptr) return out;
  for (const auto& entry : *stack) {
    if (const auto* frame = std::get_if<ArrayFrame>(&entry)) {
      std::string text = "[";
      for (size_t i = 0; i < frame->elements.size(); ++i) {
        if (i > 0) text += ", ";
        text += print(frame->elements[i]);
      }
      out.push_back(text + "]");
    } else {
      out.push_back(print(std::get<StandaloneNode>(entry).node));
    }
  }
  return out;
}

inline const BasicBlockId kBlock{0, BasicBlockType::Entry, 0};

struct Outcome {
  std::vector<std::string> statements;
  std::vector<std::string> stack;
  std::optional<std::string> jump;    // the last jump condition reported
  std::optional<std::string> params;  // the last parameter list, printed as an array
  std::string error;                  // display text of the first error, if any
  std::optional<FunctionDecompilerError> failure;
};

// Runs `program` as one block of a fresh context; stops at the first error.
inline Outcome run(const std::vector<Instruction>& program, ContextOptions options = {}) {
  FunctionDecompilerContext context(kBlock, options);
  context.start_block(kBlock);
  context.set_block_instructions(program);  // the block as the driver hands it over
  Outcome result;
  for (const auto& instruction : program) {
    auto processed = context.process_instruction(instruction);
    if (!processed) {
      result.error = processed.error().to_string();
      result.failure = processed.error();
      break;
    }
    if (processed->statement) result.statements.push_back(print(*processed->statement));
    if (processed->jump_condition) result.jump = print(*processed->jump_condition);
    if (processed->function_parameters) {
      auto array = make_array(*processed->function_parameters);
      result.params = array ? print(*array) : "<too deep>";
    }
  }
  result.stack = print_stack(context);
  return result;
}

inline std::string phi(int index) { return "phi<idx=" + std::to_string(index) + ", regions=()>"; }

}  // namespace zorvan::testing
