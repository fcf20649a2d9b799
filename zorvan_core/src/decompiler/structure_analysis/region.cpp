/*
 * Turns region and edge types into fixed names; a value outside the enums reads as "Inactive" or
 * "Fallthrough" instead of failing.
 */
#include "region.h"

namespace zorvan {

const char* region_type_name(RegionType t) {
  switch (t) {
    case RegionType::Linear: return "Linear";
    case RegionType::ControlFlow: return "ControlFlow";
    case RegionType::Tail: return "Tail";
    case RegionType::Inactive: return "Inactive";
  }
  return "Inactive";
}

const char* edge_type_name(ControlFlowEdgeType t) {
  return t == ControlFlowEdgeType::Branch ? "Branch" : "Fallthrough";
}

}  // namespace zorvan
