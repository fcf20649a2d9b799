/*
 * Turns one function's basic blocks into source text through a graph of regions. Each block gets a
 * region, simulating the blocks in reachable order fills those regions with statements and edges,
 * and structure analysis then folds the graph until the entry region holds the body, which is
 * wrapped in a function node and printed. The steps share the region graph and one budget, and
 * each relies on what the previous one left behind, so their order is fixed and the first error
 * ends the run.
 */
#include "function_decompiler.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace zorvan {

// The analysis gets its limits as numbers here, from what the budget has left at construction:
// with an output limit of 100 and 40 spent, snapshots may take 60 bytes. Later spending on the
// budget does not change them. Without a caller's budget, budget_ points into this object, so it
// is tied to this object's address.
FunctionDecompiler::FunctionDecompiler(const Function& function, DecompilerOptions options)
    : function_(function),
      analysis_(StructureOptions{
          .max_iterations = options.max_iterations,
          .snapshots = options.snapshots,
          .snapshot_byte_limit = options.budget ? options.budget->output_left() : UINT64_MAX,
          .endless_loops = options.complete,
          .work_limit = options.budget ? options.budget->structure_left() : UINT64_MAX}),
      options_(options),
      budget_(options.budget ? options.budget : &own_budget_) {}

const std::vector<Snapshot>& FunctionDecompiler::snapshots() const { return analysis_.snapshots(); }

// Meant to run once per object: create_regions adds to the graph without clearing it, and declare
// moves the body out of the entry region.
Result<std::string, FunctionDecompilerError> FunctionDecompiler::decompile(const EmitterConfig& config) {
  ZV_TRY_VOID(create_regions());
  ZV_TRY_VOID(simulate_blocks());
  ZV_TRY_VOID(drop_unreached_regions());
  ZV_TRY_VOID(structure());
  auto declaration = ZV_TRY(declare());
  return print(declaration, config);
}

DecompileResult<void> FunctionDecompiler::function_error(const FunctionError& error) const {
  return unexpected(FunctionDecompilerError::from_function_error(error));
}

DecompileResult<void> FunctionDecompiler::structure_error(const StructureAnalysisError& error) const {
  return unexpected(FunctionDecompilerError::from_structure_error(error));
}

// Usable only once create_regions has filled the table.
RegionId FunctionDecompiler::region_of(const BasicBlockId& id) const {
  ZV_INVARIANT(id.index < block_regions_.size(), "every block has a region");
  return block_regions_[id.index];
}

// One region per block, in block order: block k is region k. The context
// starts at the entry block.
DecompileResult<void> FunctionDecompiler::create_regions() {
  const auto& blocks = function_.blocks();
  successors_.assign(blocks.size(), {});
  uint64_t instruction_count = 0;
  block_regions_.clear();
  block_regions_.reserve(blocks.size());
  for (const auto& block : blocks) {
    auto next = function_.get_successors(block.id);
    if (!next) return function_error(next.error());
    block_regions_.push_back(analysis_.graph().add_region(next->empty() ? RegionType::Tail : RegionType::Linear));
    // Stored by block index while block_regions_ grows by position, so a block's index has to
    // equal its place in blocks().
    successors_[block.id.index] = std::move(*next);
    instruction_count += block.instructions.size();
  }
  // With no shared budget only copies are bounded, by this function's own size: 1,000 instructions
  // give 4,000, raised to the floor of 2,000,000, while 600,000 give 2,400,000.
  if (options_.budget == nullptr) own_budget_.copy_limit = CallBudget::copy_limit_for(instruction_count);
  context_.emplace(function_.get_entry_basic_block().id,
                   ContextOptions{.complete = options_.complete, .budget = budget_});
  return {};
}

// Simulates the blocks the entry reaches, in reverse post-order, filling
// each block's region and wiring it to its predecessors' regions.
DecompileResult<void> FunctionDecompiler::simulate_blocks() {
  const auto& blocks = function_.blocks();
  auto& context = *context_;
  auto order = function_.get_reverse_post_order(function_.get_entry_basic_block().id);
  if (!order) return function_error(order.error());

  reached_.assign(blocks.size(), false);
  for (const BasicBlockId& id : *order) {
    ZV_INVARIANT(id.index < blocks.size(), "every reached block belongs to the function");
    reached_[id.index] = true;
    const RegionId region = region_of(id);
    context.start_block(id);

    auto predecessors = function_.get_predecessors(id);
    if (!predecessors) return function_error(predecessors.error());
    for (const BasicBlockId& from : *predecessors) {
      auto source = function_.get_basic_block_by_id(from);
      if (!source) return function_error(source.error());
      // Only blocks with instructions have outgoing edges.
      ZV_INVARIANT(!(*source)->instructions.empty(), "a predecessor block has instructions");
      // An edge counts as fallthrough by address alone: a predecessor ending at 7 falls through
      // into a block at 8, even if its last instruction is a jump there.
      const bool falls_through = (*source)->instructions.back().address + 1 == id.address;
      auto connected = analysis_.graph().connect_regions(
          region_of(from), region, falls_through ? ControlFlowEdgeType::Fallthrough : ControlFlowEdgeType::Branch);
      if (!connected) return structure_error(connected.error());
    }

    auto block = function_.get_basic_block_by_id(id);
    if (!block) return function_error(block.error());
    context.set_block_instructions((*block)->instructions);
    for (const Instruction& instruction : (*block)->instructions) {
      auto result = context.process_instruction(instruction);
      if (!result) return unexpected(std::move(result).error());
      ProcessedInstruction& processed = *result;
      if (processed.statement) analysis_.graph().push_statement(region, std::move(*processed.statement));
      // If several instructions yield parameters, the last one processed wins.
      if (processed.function_parameters) function_parameters_ = std::move(processed.function_parameters);
      if (processed.jump_condition) {
        // A conditional jump to the very next instruction leaves one way out.
        auto targets = successors_[id.index];
        // Works on a copy, so successors_ keeps both entries. Targets {8, 8} shrink to {8}, and
        // the condition is then not stored; {8, 12} stays a two-way branch.
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        Region& r = analysis_.graph().region(region);
        if (targets.size() == 1) {
          r.region_type = RegionType::Linear;
        } else {
          r.jump_expr = std::move(processed.jump_condition);
          r.region_type = RegionType::ControlFlow;
          r.branch_opcode = instruction.opcode;
        }
      }
    }
  }
  return {};
}

// Regions of unreached blocks could never be reduced: they leave the graph
// (their ids stay reserved).
DecompileResult<void> FunctionDecompiler::drop_unreached_regions() {
  for (const auto& block : function_.blocks()) {
    // reached_ is filled by simulate_blocks, so this step has to come after it.
    if (reached_[block.id.index]) continue;
    auto removed = analysis_.graph().remove_region(region_of(block.id));
    if (!removed) return structure_error(removed.error());
  }
  return {};
}

// Folds the region graph; the entry region then holds the whole body. The
// work and the snapshots' bytes are spent from the call's budget.
DecompileResult<void> FunctionDecompiler::structure() {
  auto analyzed = analysis_.analyze();
  // Charged before the result is checked, so a failed analysis still counts against the functions
  // that follow under the same budget.
  budget_->add_structure_work(analysis_.work_done());
  const bool spent = budget_->spend_output(analysis_.snapshot_bytes());
  // Holds because the snapshot limit was the output left at construction; nothing else may spend
  // output from this budget in between.
  ZV_INVARIANT(spent, "snapshots recorded within the budget fit it");
  if (analyzed) return {};
  using Limit = StructureAnalysisError::Limit;
  // The message names the limit of the whole call, not the smaller remainder this function was
  // given.
  if (analyzed.error().limit == Limit::Work) {
    return unexpected(FunctionDecompilerError::structure_work_too_large(budget_->structure_limit));
  }
  if (analyzed.error().limit == Limit::Snapshots) {
    return unexpected(FunctionDecompilerError::snapshots_too_large(budget_->output_limit));
  }
  return structure_error(analyzed.error());
}

// The function node: parameters, body, name (absent for the entry code).
DecompileResult<AstNode> FunctionDecompiler::declare() {
  const BasicBlockId entry = function_.get_entry_basic_block().id;
  // Empties the entry region, so its statements cannot be read from the graph afterwards.
  std::vector<AstNode> body = std::move(analysis_.graph().region(region_of(entry)).statements);
  // A function that set no parameters gets an empty list.
  ArrayKind params = function_parameters_ ? std::move(*function_parameters_) : ArrayKind{ArrayLiteral{}};
  auto declaration = make_function_decl(std::move(params), std::move(body), function_.id().name);
  if (!declaration) return unexpected(FunctionDecompilerError::from_ast_error(declaration.error()));
  return std::move(*declaration);
}

// Prints within what is left of the call's output; the comments gathered
// for the function node itself are dropped.
DecompileResult<std::string> FunctionDecompiler::print(const AstNode& declaration, const EmitterConfig& config) {
  CallBudget* budget = budget_;
  Emitter emitter(config, budget->output_left());
  EmitResult printed = emitter.emit(declaration);
  // Text cut off at the limit is discarded and nothing is charged for it.
  if (printed.stopped) return unexpected(FunctionDecompilerError::output_too_large(budget->output_limit));
  const bool spent = budget->spend_output(printed.text.size());
  ZV_INVARIANT(spent, "a text printed within the budget fits it");
  return std::move(printed.text);
}

}  // namespace zorvan
