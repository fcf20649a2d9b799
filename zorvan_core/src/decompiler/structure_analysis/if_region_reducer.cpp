// Comments that tie a node built by a reduction to the regions it came from.
#include "../../emitter.h"
#include "rules.h"

namespace zorvan {

void add_region_comments(const RegionGraph& graph, AstNode& node, RegionId region) {
  node.meta.add_comment(region.to_string());
  const Region& source = graph.node(static_cast<NodeIndex>(region.index));
  if (source.unresolved_nodes.empty()) return;
  node.meta.add_comment("Unresolved nodes:");
  const EmitterConfig config = EmitterConfig::starting(false, false, false, false);
  for (size_t i = 0; i < source.unresolved_nodes.size(); ++i) {
    Emitter emitter(config);
    node.meta.add_comment("idx=" + std::to_string(i) + ": " + emitter.emit(source.unresolved_nodes[i]).text);
  }
}

void add_region_id_comment(AstNode& node, RegionId region) {
  node.meta.add_comment(region.to_string());
}

}  // namespace zorvan
