// Structure analysis of one function: the region graph and the reductions
// that fold it into structured statements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../../ast/ast.h"
#include "../../common.h"
#include "../../graph.h"
#include "../../instruction.h"
#include "region.h"

namespace zorvan {

struct StructureAnalysisError {
  enum class Kind : uint8_t {
    RegionNotFound, EntryRegionNotFound, MaxIterationsReached, ExpectedConditionNotFound, AstNodeError, Other
  };
  Kind kind;
  RegionId region_id;             // RegionNotFound
  uint64_t max_iterations = 0;    // MaxIterationsReached
  std::optional<zorvan::AstNodeError> source;  // AstNodeError
  std::string message;            // Other
  Backtrace backtrace = Backtrace::capture();
  std::string to_string() const;
};

template <class T>
using SaResult = Result<T, StructureAnalysisError>;

// Options beyond the decompiler's defaults; the Python module never sets them.
struct StructureOptions {
  // A region whose only successor is itself becomes `while (true) {...}`
  // ending the flow (a Tail) instead of failing.
  bool endless_loops = false;
};

class StructureAnalysis {
 public:
  StructureAnalysis(uint64_t max_iterations, bool snapshots_enabled, StructureOptions options = {});

  RegionId add_region(RegionType type);
  void push_statement(RegionId id, AstNode node);
  SaResult<void> connect_regions(RegionId from, RegionId to, ControlFlowEdgeType edge_type);
  SaResult<void> remove_region(RegionId id);

  // Direct access by list position (the driver sets type, condition, opcode).
  Region& region(RegionId id);
  const Region& region(RegionId id) const;
  size_t region_count() const;

  // Reduces the region graph until one region is left; its statements are
  // then the function body.
  SaResult<void> analyze();

  // Recorded DOT documents, oldest first (empty unless snapshots are enabled).
  const std::vector<std::string>& snapshots() const;

  // ... queries, mutations and reductions are declared by the implementation.
};

}  // namespace zorvan
