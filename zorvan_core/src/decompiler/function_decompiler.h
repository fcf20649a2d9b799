// Turns one Function into GS2 source: regions per block, symbolic simulation
// in reverse post-order, structure analysis, printing.
#pragma once

#include <cstdint>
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

  // ... private state declared by the implementation.
};

}  // namespace zorvan
