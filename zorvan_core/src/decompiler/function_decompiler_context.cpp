/*
 * Simulates the instructions of a block on a stack of AST nodes and builds the errors that stop
 * the simulation. Each instruction enters through process_instruction, which has dispatch run a
 * built-in case or a handler; these pop operands, push results and may hand back a statement. A
 * named result is then pushed by process_instruction itself. The stack starts afresh in
 * start_block, which has to run before any stack operation, while phi counts, SSA versions and
 * registers live on from block to block.
 */
#include "function_decompiler_context.h"

#include <functional>
#include <string>
#include <utility>

#include "handlers/handler_registry.h"

namespace zorvan {

// ---- Errors ---------------------------------------------------------------

namespace {
// Sets the kind alone; the factory that calls it fills the field belonging to that kind, and the
// other fields keep their defaults.
FunctionDecompilerError make(FunctionDecompilerError::Kind kind) {
  FunctionDecompilerError error;
  error.kind = kind;
  return error;
}
}  // namespace

FunctionDecompilerError FunctionDecompilerError::from_function_error(zorvan::FunctionError e) {
  auto error = make(Kind::FunctionError);
  error.function_error = std::move(e);
  return error;
}

FunctionDecompilerError FunctionDecompilerError::register_not_found(uint64_t number) {
  auto error = make(Kind::RegisterNotFound);
  error.register_number = number;
  return error;
}

FunctionDecompilerError FunctionDecompilerError::from_operand_error(zorvan::OperandError e) {
  auto error = make(Kind::OperandError);
  error.operand_error = std::move(e);
  return error;
}

FunctionDecompilerError FunctionDecompilerError::from_ast_error(zorvan::AstNodeError e) {
  if (e.kind == zorvan::AstNodeError::Kind::NestingTooDeep) {
    // Goes through other() and not limit_reached(), so call_limit stays false and only this
    // function fails.
    return other("expressions nest deeper than the limit of " + std::to_string(kNestingLimit) + " levels");
  }
  auto error = make(Kind::AstNodeError);
  error.ast_error = std::move(e);
  return error;
}

FunctionDecompilerError FunctionDecompilerError::instruction_must_have_operand(Opcode op) {
  auto error = make(Kind::InstructionMustHaveOperand);
  error.opcode = op;
  return error;
}

FunctionDecompilerError FunctionDecompilerError::unexpected_node_type(std::string expected) {
  auto error = make(Kind::UnexpectedNodeType);
  error.text = std::move(expected);
  return error;
}

FunctionDecompilerError FunctionDecompilerError::unimplemented_opcode(Opcode op) {
  auto error = make(Kind::UnimplementedOpcode);
  error.opcode = op;
  return error;
}

FunctionDecompilerError FunctionDecompilerError::from_structure_error(zorvan::StructureAnalysisError e) {
  // The limit met while folding regions into nested statements is the one
  // the simulation meets in expressions, and is reported the same way.
  if (e.kind == zorvan::StructureAnalysisError::Kind::AstNodeError && e.source &&
      e.source->kind == zorvan::AstNodeError::Kind::NestingTooDeep) {
    return other("the decompiled code nests deeper than the limit of " + std::to_string(kNestingLimit) + " levels");
  }
  auto error = make(Kind::StructureAnalysisError);
  error.structure_error = std::move(e);
  return error;
}

FunctionDecompilerError FunctionDecompilerError::structure_work_too_large(uint64_t limit) {
  return limit_reached("the structure analysis exceeds its work limit of " + std::to_string(limit) + " steps");
}

FunctionDecompilerError FunctionDecompilerError::snapshots_too_large(uint64_t limit) {
  return limit_reached("the decompiled text and region-graph snapshots exceed the limit of " + std::to_string(limit) +
                       " bytes");
}

FunctionDecompilerError FunctionDecompilerError::output_too_large(uint64_t limit) {
  return limit_reached("the decompiled text exceeds the limit of " + std::to_string(limit) + " bytes");
}

// The kind is Other, so to_string prints it like any other message; only call_limit tells the
// driver to end the whole call.
FunctionDecompilerError FunctionDecompilerError::limit_reached(std::string message) {
  auto error = other(std::move(message));
  error.call_limit = true;
  return error;
}

FunctionDecompilerError FunctionDecompilerError::other(std::string message) {
  auto error = make(Kind::Other);
  error.text = std::move(message);
  return error;
}

// A kind whose optional detail was not set prints its prefix alone, so a half-filled error can
// still be printed.
std::string FunctionDecompilerError::to_string() const {
  switch (kind) {
    case Kind::FunctionError:
      return "Encountered FunctionError while decompiling: " +
             (function_error ? function_error->to_string() : std::string());
    case Kind::RegisterNotFound:
      return "Register not found: " + std::to_string(register_number);
    case Kind::OperandError:
      return "Encountered an error while processing the operand: " +
             (operand_error ? operand_error->to_string() : std::string());
    case Kind::AstNodeError:
      return "Encountered AstNodeError while decompiling: " + (ast_error ? ast_error->to_string() : std::string());
    case Kind::InstructionMustHaveOperand:
      return "The instruction associated with opcode " + std::string(opcode_name(opcode)) + " must have an operand.";
    case Kind::UnexpectedNodeType:
      return "Unexpected AstNode sub-type on stack. Expected " + text + ".";
    case Kind::UnimplementedOpcode:
      return "Unimplemented Opcode: " + std::string(opcode_name(opcode));
    case Kind::StructureAnalysisError:
      return "A structure analysis error occurred while decompiling the function: " +
             (structure_error ? structure_error->to_string() : std::string());
    case Kind::Other:
      return "An error occurred while decompiling the function: " + text;
  }
  return {};
}

// ---- SSA ------------------------------------------------------------------

uint64_t SsaContext::new_version(const std::string& name) {
  // The counter is shared by all names, so the versions of one name may have gaps: new versions
  // for a, b and a again give 0, 1 and 2. The map keeps just the latest version of each name, here
  // a at 2 and b at 1.
  const uint64_t v = next_version++;
  versions.insert_or_assign(name, v);
  return v;
}

// A name read before any write gets a version here, and later reads return the same one until
// new_version replaces it.
uint64_t SsaContext::current_version(const std::string& name) {
  if (auto it = versions.find(name); it != versions.end()) return it->second;
  return new_version(name);
}

// ---- Context --------------------------------------------------------------

FunctionDecompilerContext::FunctionDecompilerContext(BasicBlockId entry_block, ContextOptions options)
    : options_(options), current_block_id_(entry_block) {
  current_instruction_ = Instruction{.opcode = Opcode::Jmp, .address = 0, .operand = std::nullopt};
}

void FunctionDecompilerContext::start_block(const BasicBlockId& id) {
  // The count must be saved before current_block_id_ changes, or it would be filed under the new
  // block. A block that drew two phis goes on with index 2 when entered again, so its placeholders
  // never share a number. A count of 0 is not stored, since a missing entry already reads as 0.
  if (phi_count_ != 0) phi_counters_[current_block_id_] = phi_count_;
  current_block_id_ = id;
  const auto counted = phi_counters_.find(id);
  phi_count_ = counted == phi_counters_.end() ? 0 : counted->second;
  block_stack_.clear();
  stack_ = &block_stack_;
  // Drops the span of the previous block, so set_block_instructions has to be called after
  // start_block, not before.
  block_instructions_ = {};
}

std::span<const Instruction> FunctionDecompilerContext::following_instructions() const {
  const Instruction* begin = block_instructions_.data();
  const Instruction* end = begin + block_instructions_.size();
  // std::less gives a total order even for pointers into different arrays.
  std::less<const Instruction*> before;
  // The position counts only if it points into the block's span; an instruction passed from
  // elsewhere gives an empty result. With five instructions and the one at index 1 being
  // processed, the result covers indices 2 to 4; for the last one it is empty.
  if (current_position_ == nullptr || before(current_position_, begin) || !before(current_position_, end)) return {};
  return {current_position_ + 1, end};
}

std::vector<ExecutionState>& FunctionDecompilerContext::stack() {
  // The pointer is null until the first start_block, so a stack operation before that breaks the
  // invariant.
  ZV_INVARIANT(stack_ != nullptr, "Critical error: stack should always be set for each basic block");
  return *stack_;
}

Expression FunctionDecompilerContext::new_phi() {
  // Numbers follow the order in which values are found missing: the first such pop in a block gets
  // 0, the next 1.
  const uint64_t index = phi_count_++;
  return make_phi(index);
}

DecompileResult<void> FunctionDecompilerContext::push_one_node(AstNode node) {
  auto& s = stack();
  if (!s.empty()) {
    // Only the top entry decides where a node goes. An open frame takes expressions alone, so
    // another kind of node is refused there, though it would be accepted as a standalone entry.
    if (auto* frame = std::get_if<ArrayFrame>(&s.back())) {
      auto* expression = node.as<Expression>();
      if (expression == nullptr) return unexpected(FunctionDecompilerError::unexpected_node_type("Expression"));
      frame->elements.push_back(std::move(*expression));
      return {};
    }
  }
  s.emplace_back(std::in_place_type<StandaloneNode>, std::move(node));
  return {};
}

DecompileResult<void> FunctionDecompilerContext::push_expression(Expression expression) {
  auto& s = stack();
  if (!s.empty()) {
    if (auto* frame = std::get_if<ArrayFrame>(&s.back())) {
      frame->elements.push_back(std::move(expression));
      return {};
    }
  }
  s.emplace_back(std::in_place_type<StandaloneNode>, make_expression_node(std::move(expression)));
  return {};
}

AstNode FunctionDecompilerContext::pop_one_node() {
  auto& s = stack();
  // A missing value is not an error: it becomes a fresh phi.
  if (s.empty()) return make_expression_node(new_phi());
  if (auto* frame = std::get_if<ArrayFrame>(&s.back())) {
    // An empty frame stays open and hides the entries below it. With x under an empty frame, a pop
    // yields a phi and x stays where it is.
    if (frame->elements.empty()) return make_expression_node(new_phi());
    Expression top = std::move(frame->elements.back());
    frame->elements.pop_back();
    return make_expression_node(std::move(top));
  }
  AstNode node = std::move(std::get<StandaloneNode>(s.back()).node);
  s.pop_back();
  return node;
}

DecompileResult<Expression> FunctionDecompilerContext::pop_expression() {
  // Same as pop_one_node, without wrapping frame elements and phis into
  // nodes only to unwrap them again.
  auto& s = stack();
  if (s.empty()) return new_phi();
  if (auto* frame = std::get_if<ArrayFrame>(&s.back())) {
    if (frame->elements.empty()) return new_phi();
    Expression top = std::move(frame->elements.back());
    frame->elements.pop_back();
    return top;
  }
  auto* expression = std::get<StandaloneNode>(s.back()).node.as<Expression>();
  if (expression == nullptr) {
    // The entry is removed on failure too, so the stack shrinks by one whichever way this ends.
    s.pop_back();
    return unexpected(FunctionDecompilerError::unexpected_node_type("Expression"));
  }
  // The pointer leads into the top entry, so the value must be moved out before pop_back destroys
  // it.
  Expression top = std::move(*expression);
  s.pop_back();
  return top;
}

// A frame on top is closed and becomes a literal. Otherwise all loose values of the block are
// taken as the elements that are known, with a phi standing for the rest. An empty stack gives a
// phi with no elements.
DecompileResult<ArrayKind> FunctionDecompilerContext::pop_array() {
  auto& s = stack();
  if (s.empty()) return PhiArray{new_phi(), {}};

  std::vector<Expression> elements;
  {
    // Moved into a local first, because frame and expression point into it after the stack entry
    // is gone.
    ExecutionState top = std::move(s.back());
    s.pop_back();
    if (auto* frame = std::get_if<ArrayFrame>(&top)) {
      // Elements are stored in push order but read from the top: pushes of 3, 2, 1 give the
      // literal {1, 2, 3}.
      std::vector<Expression> reversed(std::make_move_iterator(frame->elements.rbegin()),
                                       std::make_move_iterator(frame->elements.rend()));
      return ArrayLiteral{std::move(reversed)};
    }
    auto* expression = std::get<StandaloneNode>(top).node.as<Expression>();
    if (expression == nullptr) return unexpected(FunctionDecompilerError::unexpected_node_type("Expression"));
    elements.push_back(std::move(*expression));
  }
  // Drains the stack from the top, so entries a, b, c from the bottom up end as c, b, a. A frame
  // found below loose values is an error, and the entries taken by then are not put back.
  while (!s.empty()) {
    ExecutionState next = std::move(s.back());
    s.pop_back();
    if (std::holds_alternative<ArrayFrame>(next)) {
      return unexpected(FunctionDecompilerError::unexpected_node_type("StandaloneNode"));
    }
    auto* expression = std::get<StandaloneNode>(next).node.as<Expression>();
    if (expression == nullptr) return unexpected(FunctionDecompilerError::unexpected_node_type("Expression"));
    elements.push_back(std::move(*expression));
  }
  // The phi is drawn only once every entry has been accepted, so a failed call uses up no phi
  // number.
  return PhiArray{new_phi(), std::move(elements)};
}

DecompileResult<Expression> FunctionDecompilerContext::copy_expression(const Expression& expression) {
  CallBudget& spent = budget();
  // The whole subtree's size is charged before anything is copied, so a refused copy costs no
  // memory.
  if (!spent.spend_copies(expression.size)) {
    return unexpected(FunctionDecompilerError::limit_reached("copies of values exceed the limit of " +
                                                             std::to_string(spent.copy_limit) + " AST nodes"));
  }
  return expression;
}

DecompileResult<ProcessedInstruction> FunctionDecompilerContext::temporary(const std::string& name,
                                                                            Expression value) {
  // One version serves both identifiers below, so the name pushed later is the very one the
  // statement defines. The version is used up even when building the assignment fails.
  const uint64_t v = ssa_.new_version(name);
  // One named result on every path, so that it is built in the caller's place.
  DecompileResult<ProcessedInstruction> result(std::in_place);
  auto statement = make_assignment(make_identifier(name, v), std::move(value));
  if (statement) {
    result->statement.emplace(std::move(*statement));
    result->ssa_id.emplace(make_identifier(name, v));
  } else {
    result = unexpected(FunctionDecompilerError::from_ast_error(statement.error()));
  }
  return result;
}

DecompileResult<ProcessedInstruction> FunctionDecompilerContext::swap() {
  auto& s = stack();
  // Takes whole entries, so a frame comes off as one piece and not element by element as in
  // pop_expression. An empty stack supplies a phi.
  auto take = [&]() -> ExecutionState {
    if (s.empty()) return StandaloneNode{make_expression_node(new_phi())};
    ExecutionState entry = std::move(s.back());
    s.pop_back();
    return entry;
  };
  ExecutionState a = take();
  ExecutionState b = take();
  auto* frame = std::get_if<ArrayFrame>(&a);
  // Plain case: with x below y, a is y and b is x, and pushing a first leaves x on top. With x
  // alone, the result is x below a new phi.
  if (frame == nullptr) {
    s.push_back(std::move(a));
    s.push_back(std::move(b));
    return ProcessedInstruction{};
  }
  // A frame on top is not exchanged; it absorbs the entry below it, and the stack gets one entry
  // shorter. Frame {1, 2} above x becomes {1, 2, x}, and above frame {3} it becomes {1, 2, 3}.
  if (auto* inner = std::get_if<ArrayFrame>(&b)) {
    for (auto& element : inner->elements) frame->elements.push_back(std::move(element));
  } else if (auto* expression = std::get<StandaloneNode>(b).node.as<Expression>()) {
    frame->elements.push_back(std::move(*expression));
  } else {
    // Both entries are already off the stack here and are lost with the error.
    return unexpected(FunctionDecompilerError::unexpected_node_type("Expression"));
  }
  s.push_back(std::move(a));
  return ProcessedInstruction{};
}

DecompileResult<ProcessedInstruction> FunctionDecompilerContext::dispatch(const Instruction& instruction) {
  switch (instruction.opcode) {
    // Swap and PushArray work on stack entries, frames included, and so are handled here before
    // the handler lookup.
    case Opcode::Swap:
      return swap();
    case Opcode::PushArray:
      // Added directly, since a push would go into a frame already open; the new frame becomes the
      // top and collects the pushes that follow.
      stack().push_back(ArrayFrame{});
      return ProcessedInstruction{};
    default:
      break;
  }
  const OpcodeHandler* handler = find_handler(instruction.opcode, options_.complete);
  if (handler == nullptr) return unexpected(FunctionDecompilerError::unimplemented_opcode(instruction.opcode));
  return handler->handle_instruction(*this, instruction);
}

DecompileResult<ProcessedInstruction> FunctionDecompilerContext::process_instruction(const Instruction& instruction) {
  current_instruction_ = instruction;
  // Keeps the address and not a copy, because following_instructions finds its place in the block
  // from it.
  current_position_ = &instruction;
  // The result holds the statement, so it is returned as the one named
  // value on every path: built in place, never moved here.
  DecompileResult<ProcessedInstruction> result = dispatch(instruction);
  // The result keeps its own ssa_id, so the stack gets a copy, charged to the budget. If an array
  // frame is open, the name becomes its next element. When the copy or the push fails, the error
  // replaces the whole result, statement included.
  if (result && result->ssa_id) {
    auto copy = copy_expression(*result->ssa_id);
    auto pushed = copy ? push_expression(std::move(*copy)) : unexpected(std::move(copy).error());
    if (!pushed) result = unexpected(std::move(pushed).error());
  }
  return result;
}

}  // namespace zorvan
