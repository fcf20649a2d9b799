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
#include "function_decompiler_context.h"
#include "structure_analysis/structure_analysis.h"

namespace zorvan {

// Options beyond the Python module's exact behaviour. The module never sets
// them; the command-line tool's complete mode does.
struct DecompilerOptions {
  // Decode SetArray, Exp, Log, ObjIndices and MultiDimenArray, and print
  // one-region endless loops as `while (true)`.
  bool complete = false;
};

class FunctionDecompiler {
 public:
  FunctionDecompiler(const Function& function, uint64_t max_iterations, bool snapshots_enabled,
                     DecompilerOptions options = {});

  // Runs once per decompiler.
  Result<std::string, FunctionDecompilerError> decompile(const EmitterConfig& config);

  // DOT documents recorded by the structure analysis (snapshots enabled only).
  const std::vector<std::string>& snapshots() const;

  // Budget of AST envelopes that copies may create: proportional to the
  // function's size, with a floor generous enough for any real script.
  static uint64_t copy_budget(uint64_t instruction_count);

 private:
  FunctionDecompilerError with_snapshot(FunctionDecompilerError error) const;

  const Function& function_;
  StructureAnalysis analysis_;
  DecompilerOptions options_;
  std::vector<RegionId> block_regions_;  // indexed by block index
  std::optional<FunctionDecompilerContext> context_;
  std::optional<ArrayKind> function_parameters_;
};

}  // namespace zorvan
