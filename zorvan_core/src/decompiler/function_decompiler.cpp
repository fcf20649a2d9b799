#include "function_decompiler.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace zorvan {

FunctionDecompiler::FunctionDecompiler(const Function& function, DecompilerOptions options)
    : function_(function),
      analysis_(StructureOptions{
          .max_iterations = options.max_iterations,
          .snapshots = options.snapshots,
          .snapshot_byte_limit = options.budget ? options.budget->output_left() : UINT64_MAX,
          .endless_loops = options.complete,
          .work_limit = options.budget ? options.budget->structure_left() : UINT64_MAX}),
      options_(options) {}

const std::vector<std::string>& FunctionDecompiler::snapshots() const { return analysis_.snapshots(); }

FunctionDecompilerError FunctionDecompiler::with_snapshot(FunctionDecompilerError error) const {
  if (context_) return context_->fail(std::move(error));
  error.context = std::make_shared<const ErrorContext>(
      ErrorContext{{}, Instruction{}, function_.get_entry_basic_block().id});
  return error;
}

Result<std::string, FunctionDecompilerError> FunctionDecompiler::decompile(const EmitterConfig& config) {
  auto function_error = [this](const FunctionError& e) {
    return unexpected(with_snapshot(FunctionDecompilerError::from_function_error(e)));
  };
  auto structure_error = [this](const StructureAnalysisError& e) {
    return unexpected(with_snapshot(FunctionDecompilerError::from_structure_error(e)));
  };

  // 1. One region per block, in block order: block k is region k.
  const auto& blocks = function_.blocks();
  std::vector<std::vector<BasicBlockId>> successors(blocks.size());
  uint64_t instruction_count = 0;
  block_regions_.clear();
  block_regions_.reserve(blocks.size());
  for (const auto& block : blocks) {
    auto next = function_.get_successors(block.id);
    if (!next) return function_error(next.error());
    block_regions_.push_back(analysis_.add_region(next->empty() ? RegionType::Tail : RegionType::Linear));
    successors[block.id.index] = std::move(*next);
    instruction_count += block.instructions.size();
  }
  auto region_of = [this](const BasicBlockId& id) {
    ZV_INVARIANT(id.index < block_regions_.size(), "every block has a region");
    return block_regions_[id.index];
  };

  // 2. The simulation context, starting at the entry block.
  const BasicBlockId entry = function_.get_entry_basic_block().id;
  context_.emplace(entry, ContextOptions{.complete = options_.complete,
                                         .copy_budget = copy_budget(instruction_count),
                                         .call_budget = options_.budget});
  auto& context = *context_;

  // 3. Only blocks the entry reaches are simulated.
  auto order = function_.get_reverse_post_order(entry);
  if (!order) return function_error(order.error());

  // 4. Simulate each block and wire its region into the region graph.
  std::vector<bool> reached(blocks.size(), false);
  for (const BasicBlockId& id : *order) {
    ZV_INVARIANT(id.index < blocks.size(), "every reached block belongs to the function");
    reached[id.index] = true;
    const RegionId region = region_of(id);
    context.start_block(id);

    auto predecessors = function_.get_predecessors(id);
    if (!predecessors) return function_error(predecessors.error());
    for (const BasicBlockId& from : *predecessors) {
      auto source = function_.get_basic_block_by_id(from);
      if (!source) return function_error(source.error());
      // Only blocks with instructions have outgoing edges.
      ZV_INVARIANT(!(*source)->instructions.empty(), "a predecessor block has instructions");
      const bool falls_through = (*source)->instructions.back().address + 1 == id.address;
      auto connected = analysis_.connect_regions(
          region_of(from), region, falls_through ? ControlFlowEdgeType::Fallthrough : ControlFlowEdgeType::Branch);
      if (!connected) return structure_error(connected.error());
    }

    auto block = function_.get_basic_block_by_id(id);
    if (!block) return function_error(block.error());
    for (const Instruction& instruction : (*block)->instructions) {
      auto result = context.process_instruction(instruction);
      if (!result) return unexpected(std::move(result).error());
      ProcessedInstruction& processed = *result;
      if (processed.statement) analysis_.push_statement(region, std::move(*processed.statement));
      if (processed.function_parameters) function_parameters_ = std::move(processed.function_parameters);
      if (processed.jump_condition) {
        // A conditional jump to the very next instruction leaves one way out.
        auto targets = successors[id.index];
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        Region& r = analysis_.region(region);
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

  // Regions of unreached blocks could never be reduced: take them out of
  // the graph (their ids stay reserved).
  for (const auto& block : blocks) {
    if (reached[block.id.index]) continue;
    auto removed = analysis_.remove_region(region_of(block.id));
    if (!removed) return structure_error(removed.error());
  }

  // 6. Fold the region graph; the entry region then holds the whole body.
  auto analyzed = analysis_.analyze();
  if (options_.budget) {
    options_.budget->add_structure_work(analysis_.work_done());
    const bool spent = options_.budget->spend_output(analysis_.snapshot_bytes());
    ZV_INVARIANT(spent, "snapshots recorded within the budget fit it");
  }
  if (!analyzed) {
    using Limit = StructureAnalysisError::Limit;
    if (analyzed.error().limit == Limit::Work && options_.budget) {
      return unexpected(with_snapshot(FunctionDecompilerError::structure_work_too_large(options_.budget->structure_limit)));
    }
    if (analyzed.error().limit == Limit::Snapshots && options_.budget) {
      return unexpected(with_snapshot(FunctionDecompilerError::snapshots_too_large(options_.budget->output_limit)));
    }
    return structure_error(analyzed.error());
  }
  std::vector<AstNode> body = std::move(analysis_.region(region_of(entry)).statements);

  // 8. The function node: parameters, body, name (absent for the entry code).
  ArrayKind params = function_parameters_ ? std::move(*function_parameters_) : ArrayKind{ArrayLiteral{}};
  auto declaration = make_function_decl(std::move(params), std::move(body), function_.id().name);
  if (!declaration) return unexpected(with_snapshot(FunctionDecompilerError::from_ast_error(declaration.error())));

  // 9. Print within what is left of the call's output; the comments
  // gathered for the function node itself are dropped.
  CallBudget* budget = options_.budget;
  Emitter emitter(config, budget ? budget->output_left() : Emitter::kNoLimit);
  EmitResult printed = emitter.emit(*declaration);
  if (budget == nullptr) return std::move(printed.text);
  if (printed.stopped) {
    // No stack in the snapshot: the simulation is over.
    auto error = FunctionDecompilerError::output_too_large(budget->output_limit);
    error.context = std::make_shared<const ErrorContext>(ErrorContext{{}, Instruction{}, entry});
    return unexpected(std::move(error));
  }
  const bool spent = budget->spend_output(printed.text.size());
  ZV_INVARIANT(spent, "a text printed within the budget fits it");
  return std::move(printed.text);
}

}  // namespace zorvan
