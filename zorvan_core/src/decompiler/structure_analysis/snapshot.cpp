// Graphviz DOT documents of the region graph, for watching the analysis work.
#include <string_view>

#include "../../dot_text.h"
#include "../../emitter.h"
#include "structure_analysis.h"

namespace zorvan {

namespace {

// These strings are pasted verbatim into the DOT text, the colours, shape and fonts between double
// quotes, so none of them may contain a quote.
constexpr std::string_view kDirection = "TB";
constexpr std::string_view kEdgeColour = "#ffffff";
constexpr std::string_view kShape = "box";
constexpr std::string_view kFont = "Courier";
constexpr std::string_view kFontSize = "12";
constexpr std::string_view kFill = "#1e1e1e";
constexpr std::string_view kGreen = "#98ff64";  // highlight, Branch edges, id/type/condition rows
constexpr std::string_view kRed = "#ff6464";    // Fallthrough edges
constexpr std::string_view kYellow = "#ffd964"; // statement rows
constexpr std::string_view kIndent = "        ";

EmitterConfig label_config() { return EmitterConfig::starting(false, false, false, true); }

}  // namespace

// `region` matters only when `highlight` is set. Once one document has failed to fit, later calls
// return at once, even if a smaller document would still fit.
void StructureAnalysis::snapshot(std::string label, bool highlight, RegionId region) {
  if (!options_.snapshots || snapshots_overflowed_) return;
  std::string doc = render_region_graph(graph_, highlight ? std::optional<RegionId>(region) : std::nullopt);
  // Comparing with the room left avoids a sum that could overflow. The subtraction can't wrap
  // here, because only documents that passed this test are added to the total. With a limit of 100
  // and 70 bytes used, a document of 30 is kept and one of 31 is not.
  if (doc.size() > options_.snapshot_byte_limit - snapshot_bytes_) {
    // The driver stops at its next check; nothing more is recorded.
    snapshots_overflowed_ = true;
    return;
  }
  snapshot_bytes_ += doc.size();
  snapshots_.push_back(Snapshot{std::move(label), std::move(doc)});
}

// Works in two passes: the first writes the nodes and fills `number`, the second writes the edges
// and looks their ends up there, so the order matters.
std::string render_region_graph(const RegionGraph& graph, std::optional<RegionId> highlighted_region) {
  const RegionGraph::Edges& edges = graph.edges();
  std::string doc;
  doc += "digraph CFG {\n";
  doc += "    graph [rankdir=";
  doc += kDirection;
  doc += ", bgcolor=\"transparent\", splines=\"ortho\"];\n";
  doc += "    edge [color=\"";
  doc += kEdgeColour;
  doc += "\"]; \n";
  doc += "    node [shape=\"";
  doc += kShape;
  doc += "\", fontname=\"";
  doc += kFont;
  doc += "\", fontsize=\"";
  doc += kFontSize;
  doc += "\"]; \n";

  // Nodes are numbered by their position among the graph's live nodes.
  std::vector<uint32_t> number(edges.node_bound(), kNoIndex);
  uint32_t next_number = 0;
  for (NodeIndex n = 0; n < edges.node_bound(); ++n) {
    if (!edges.contains_node(n)) continue;
    const RegionId id = edges.node_weight(n);
    // Guards the unchecked index in `graph.node`. A node skipped here keeps `kNoIndex`, which
    // makes the edge pass leave out its edges too.
    if (id.index >= graph.region_count()) continue;
    // Live nodes 0, 2 and 5 become N0, N1 and N2. A region's N number can therefore change between
    // snapshots once another is removed; the RegionId row is what identifies it.
    const uint32_t N = next_number++;
    number[n] = N;
    const Region& region = graph.node(static_cast<NodeIndex>(id.index));
    const bool highlighted = highlighted_region == id;

    doc += "    N" + std::to_string(N) + " [style=filled, fillcolor=\"";
    doc += kFill;
    doc += "\", color=\"";
    doc += highlighted ? kGreen : std::string_view("none");
    doc += "\"";
    if (highlighted) doc += ", penwidth=2";
    doc += ", label=<\n";

    doc += kIndent;
    doc += "<TABLE BORDER=\"0\" CELLBORDER=\"0\" CELLSPACING=\"0\" CELLPADDING=\"0\">\n";
    // Inserts `text` as it stands into the HTML-like label, so emitted code must be escaped before
    // it gets here.
    auto row = [&](std::string_view colour, std::string_view text, bool spacer) {
      doc += kIndent;
      doc += "<TR><TD ALIGN=\"LEFT\"><FONT COLOR=\"";
      doc += colour;
      doc += "\">";
      doc += text;
      doc += "</FONT></TD></TR>";
      if (spacer) doc += "<TR><TD> </TD></TR>";
      doc += "\n";
    };
    row(kGreen, dot_html_escape(id.to_string()), true);
    row(kGreen, std::string("RegionType: ") + region_type_name(region.region_type), true);
    // Goes through the graph because a region's statements may still lie in separate pieces during
    // the analysis; `region.statements` alone could be incomplete.
    graph.for_each_statement(static_cast<NodeIndex>(id.index), [&](const AstNode& statement) {
      Emitter emitter(label_config());
      const std::string text = emitter.emit(statement).text;
      size_t start = 0;
      // One row per line: "if (x) {\n}" gives a row for 0 to 8, then one from 9 to the end. Empty
      // text still yields one empty row.
      for (;;) {
        const size_t end = text.find('\n', start);
        row(kYellow, dot_html_escape(std::string_view(text).substr(start, end - start)), false);
        if (end == std::string::npos) break;
        start = end + 1;
      }
    });
    if (region.jump_expr) {
      Emitter emitter(label_config());
      const std::string text = dot_html_escape(emitter.emit_expression(*region.jump_expr).text);
      doc += kIndent;
      doc += "    <TR><TD> </TD></TR><TR>\n";
      doc += kIndent;
      doc += "        <TD ALIGN=\"LEFT\"><FONT COLOR=\"";
      doc += kGreen;
      doc += "\">JumpExpr: " + text + "</FONT></TD>\n";
      doc += kIndent;
      doc += "    </TR>\n";
    }
    doc += kIndent;
    doc += "</TABLE>\n";
    doc += "\n";
    doc += "    >];\n";
  }

  for (EdgeIndex e = 0; e < edges.edge_bound(); ++e) {
    if (!edges.contains_edge(e)) continue;
    const NodeIndex from = edges.source(e);
    const NodeIndex to = edges.target(e);
    if (number[from] == kNoIndex || number[to] == kNoIndex) continue;
    // The colour of the first edge from the source to the target.
    const EdgeIndex first = graph.find_edge(from, to);
    std::string_view colour = kYellow;
    if (first != kNoIndex) {
      // Any type other than Fallthrough is drawn green.
      colour = edges.edge_weight(first) == ControlFlowEdgeType::Fallthrough ? kRed : kGreen;
    }
    doc += "    N" + std::to_string(number[from]) + " -> N" + std::to_string(number[to]) + " [color=\"";
    doc += colour;
    doc += "\"]; \n";
  }
  doc += "}\n";
  return doc;
}

}  // namespace zorvan
