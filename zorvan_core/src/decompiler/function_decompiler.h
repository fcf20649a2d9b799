// Turns one Function into GS2 source: regions per block, symbolic simulation
// in reverse post-order, structure analysis, printing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../emitter.h"
#include "../function.h"
#include "call_budget.h"
#include "function_decompiler_context.h"
#include "structure_analysis/structure_analysis.h"

namespace zorvan {

struct DecompilerOptions {
  // Decode SetArray, Exp, Log, ObjIndices and MultiDimenArray, and print
  // one-region endless loops as `while (true)`. Beyond the Python module's
  // exact behaviour: the module never sets it; the command-line tool's
  // complete mode does.
  bool complete = false;
  // Limits shared with the other functions of the same call (the facade
  // sets them from the whole file; must outlive the decompiler). Without
  // one, the decompiler keeps its own: copies bounded by
  // CallBudget::copy_limit_for the function's size, nothing else bounded.
  // Snapshot bytes are spent from its output, like the text.
  CallBudget* budget = nullptr;
  // Passes of the structure analysis before it gives up.
  uint64_t max_iterations = kMaxIterations;
  // Record region-graph snapshots (see StructureOptions::snapshots).
  bool snapshots = false;
};

class FunctionDecompiler {
 public:
  explicit FunctionDecompiler(const Function& function, DecompilerOptions options = {});

  // Runs once per decompiler: create_regions, simulate_blocks,
  // drop_unreached_regions, structure, declare, print.
  Result<std::string, FunctionDecompilerError> decompile(const EmitterConfig& config);

  // DOT documents recorded by the structure analysis (snapshots enabled only).
  const std::vector<Snapshot>& snapshots() const;

 private:
  DecompileResult<void> create_regions();
  DecompileResult<void> simulate_blocks();
  DecompileResult<void> drop_unreached_regions();
  DecompileResult<void> structure();
  DecompileResult<AstNode> declare();
  DecompileResult<std::string> print(const AstNode& declaration, const EmitterConfig& config);

  DecompileResult<void> function_error(const FunctionError& error) const;
  DecompileResult<void> structure_error(const StructureAnalysisError& error) const;
  RegionId region_of(const BasicBlockId& id) const;

  const Function& function_;
  StructureAnalysis analysis_;
  DecompilerOptions options_;
  CallBudget own_budget_;  // used when options_.budget is null
  CallBudget* budget_;     // the one in use
  std::vector<RegionId> block_regions_;  // indexed by block index
  std::vector<std::vector<BasicBlockId>> successors_;  // indexed by block index
  std::vector<bool> reached_;                          // by the simulation
  std::optional<FunctionDecompilerContext> context_;
  std::optional<ArrayKind> function_parameters_;
};

}  // namespace zorvan
