// Comments that tie a node built by a reduction to the regions it came from.
#include "../../emitter.h"
#include "structure_analysis.h"

namespace zorvan {

void StructureAnalysis::add_region_comments(AstNode& node, RegionId region) const {
  node.meta.add_comment(region.to_string());
  const Region& source = regions_[region.index];
  if (source.unresolved_nodes.empty()) return;
  node.meta.add_comment("Unresolved nodes:");
  const EmitterConfig config = EmitterConfig::starting(false, false, false, false);
  for (size_t i = 0; i < source.unresolved_nodes.size(); ++i) {
    Emitter emitter(config);
    node.meta.add_comment("idx=" + std::to_string(i) + ": " + emitter.emit(source.unresolved_nodes[i]).text);
  }
}

void StructureAnalysis::add_region_id_comment(AstNode& node, RegionId region) {
  node.meta.add_comment(region.to_string());
}

}  // namespace zorvan
