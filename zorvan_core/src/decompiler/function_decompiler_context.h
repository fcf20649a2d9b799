// The symbolic simulation state of one function: per-block stacks, array
// frames, phis, SSA versions and registers.
//
// GS2 is a stack machine; here the stack holds AST nodes describing how each
// value was computed. Every block starts with an empty stack, and a value a
// block pops without having pushed it becomes a Phi placeholder numbered per
// block.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "../ast/ast.h"
#include "../common.h"
#include "../function.h"
#include "../instruction.h"
#include "call_budget.h"
#include "structure_analysis/structure_analysis.h"

namespace zorvan {

// One entry of a block stack.
struct StandaloneNode {
  AstNode node;
};
// An array still being collected (opened by PushArray); pushes go into it and
// pops come out of it while it is the top entry. Elements in push order.
struct ArrayFrame {
  std::vector<Expression> elements;
};
using ExecutionState = std::variant<StandaloneNode, ArrayFrame>;

struct FunctionDecompilerError {
  enum class Kind : uint8_t {
    FunctionError, RegisterNotFound, OperandError, AstNodeError, InstructionMustHaveOperand,
    UnexpectedNodeType, UnimplementedOpcode,
    StructureAnalysisError, Other
  };
  Kind kind = Kind::Other;
  std::optional<zorvan::FunctionError> function_error;                    // FunctionError
  uint64_t register_number = 0;                                           // RegisterNotFound
  std::optional<zorvan::OperandError> operand_error;                      // OperandError
  std::optional<zorvan::AstNodeError> ast_error;                          // AstNodeError
  Opcode opcode = Opcode::Jmp;  // InstructionMustHaveOperand, UnimplementedOpcode
  std::string text;             // UnexpectedNodeType: expected sub-type; Other: message
  std::optional<zorvan::StructureAnalysisError> structure_error;         // StructureAnalysisError
  // A limit of the whole call (work, output, copies) was reached: the call
  // ends, where other errors end only this function.
  bool call_limit = false;

  static FunctionDecompilerError from_function_error(zorvan::FunctionError e);
  static FunctionDecompilerError register_not_found(uint64_t number);
  static FunctionDecompilerError from_operand_error(zorvan::OperandError e);
  // NestingTooDeep becomes Other naming the limit; the rest stay AstNodeError.
  static FunctionDecompilerError from_ast_error(zorvan::AstNodeError e);
  static FunctionDecompilerError instruction_must_have_operand(Opcode op);
  static FunctionDecompilerError unexpected_node_type(std::string expected);
  static FunctionDecompilerError unimplemented_opcode(Opcode op);
  // NestingTooDeep met while structuring becomes Other naming the limit too.
  static FunctionDecompilerError from_structure_error(zorvan::StructureAnalysisError e);
  // Other: the printed text would pass `limit` bytes.
  static FunctionDecompilerError output_too_large(uint64_t limit);
  // Other: the region-graph snapshots would pass the call's output `limit`.
  static FunctionDecompilerError snapshots_too_large(uint64_t limit);
  // The call spent its steps of structure analysis (see CallBudget).
  static FunctionDecompilerError structure_work_too_large(uint64_t limit);
  static FunctionDecompilerError other(std::string message);
  // Other, with call_limit set.
  static FunctionDecompilerError limit_reached(std::string message);

  std::string to_string() const;
};

template <class T>
using DecompileResult = Result<T, FunctionDecompilerError>;

// What one instruction hands back to the driver. All parts absent by default.
struct ProcessedInstruction {
  std::optional<ArrayKind> function_parameters;  // EndParams
  std::optional<AstNode> statement;              // appended to the block's region
  std::optional<Expression> jump_condition;      // the block's branch condition
  std::optional<Expression> ssa_id;              // already pushed by process_instruction
};

// SSA versioning: one counter for every name of the function.
struct SsaContext {
  std::unordered_map<std::string, uint64_t> versions;
  uint64_t next_version = 0;

  uint64_t new_version(const std::string& name);
  // The name's version, allocating one the first time the name is seen.
  uint64_t current_version(const std::string& name);
};

struct ContextOptions {
  // Decode the opcodes only the complete mode knows (SetArray, Exp, Log,
  // ObjIndices, MultiDimenArray).
  bool complete = false;
  // Copies of values are spent from this budget (CallBudget::copy_limit):
  // Copy duplicates a whole subtree, so a few bytes of input could otherwise
  // ask for an exponential amount of memory. Must outlive the context;
  // without one, copies are not bounded.
  CallBudget* budget = nullptr;
};

class FunctionDecompilerContext {
 public:
  explicit FunctionDecompilerContext(BasicBlockId entry_block, ContextOptions options = {});

  // Makes `id` current and gives it a fresh, empty stack.
  void start_block(const BasicBlockId& id);
  // The instructions of the current block, for handlers that look ahead
  // (process_instruction is then given references into this span).
  void set_block_instructions(std::span<const Instruction> instructions) { block_instructions_ = instructions; }
  // The instructions of the current block after the one being processed;
  // empty when the block's instructions are not known.
  std::span<const Instruction> following_instructions() const;
  DecompileResult<ProcessedInstruction> process_instruction(const Instruction& instruction);

  // Stack operations on the current block.
  DecompileResult<void> push_one_node(AstNode node);
  DecompileResult<void> push_expression(Expression expression);
  AstNode pop_one_node();
  DecompileResult<Expression> pop_expression();
  DecompileResult<ArrayKind> pop_array();
  Expression new_phi();

  SsaContext& ssa_context() { return ssa_; }
  std::unordered_map<uint64_t, Expression>& registers() { return registers_; }

  // A deep copy of a value, counted against the copy budget.
  DecompileResult<Expression> copy_expression(const Expression& expression);

  // Unwraps a builder result, turning its error into ours.
  template <class T>
  DecompileResult<T> built(AstResult<T> result) const {
    if (!result) return unexpected(FunctionDecompilerError::from_ast_error(result.error()));
    return std::move(*result);
  }

  // The SSA temporary pattern: `name = value` as a statement, the versioned
  // name as the ssa_id that process_instruction pushes.
  DecompileResult<ProcessedInstruction> temporary(const std::string& name, Expression value);

  const Instruction& current_instruction() const { return current_instruction_; }
  const BasicBlockId& current_block_id() const { return current_block_id_; }
  bool complete() const { return options_.complete; }
  // Weight copied so far from the budget in use (the call's, when shared).
  uint64_t copied_nodes() const { return budget().copies; }
  // The current block's stack, bottom first (null before its start_block).
  const std::vector<ExecutionState>* current_stack() const { return stack_; }

 private:
  std::vector<ExecutionState>& stack();
  DecompileResult<ProcessedInstruction> swap();
  // The handler (or built-in case) for the current instruction.
  DecompileResult<ProcessedInstruction> dispatch(const Instruction& instruction);
  CallBudget& budget() { return options_.budget ? *options_.budget : own_budget_; }
  const CallBudget& budget() const { return options_.budget ? *options_.budget : own_budget_; }

  ContextOptions options_;
  Instruction current_instruction_{};
  BasicBlockId current_block_id_;
  // A block's stack starts empty each time the block is entered and nothing
  // reads the stack of another block, so one vector serves every block;
  // `stack_` points at it once a block has started.
  std::vector<ExecutionState> block_stack_;
  std::vector<ExecutionState>* stack_ = nullptr;
  std::span<const Instruction> block_instructions_;
  const Instruction* current_position_ = nullptr;  // the instruction being processed, as passed in
  // Phi numbering goes on where it stopped when a block is entered again.
  // Only the blocks left after drawing phis are kept (most draw none);
  // the current block's count is `phi_count_`.
  std::unordered_map<BasicBlockId, uint64_t, BasicBlockIdHash> phi_counters_;
  uint64_t phi_count_ = 0;
  SsaContext ssa_;
  std::unordered_map<uint64_t, Expression> registers_;
  CallBudget own_budget_;  // used when no call budget is shared
};

}  // namespace zorvan
