/*
 * Builds the text of a DOT digraph in three passes: a table node for each block that has
 * instructions, then nested clusters for the constructs, then the edges. A block's position in
 * address order is its node name in all three passes, so that order must stay fixed once it is
 * set. Cluster nesting comes from a stack of open spans, walked once to assign blocks and once to
 * write the braces. Text taken from the function or its title is escaped on its way into the
 * document.
 */
#include "readable/picture.h"

#include <algorithm>

#include "dot_text.h"

namespace zorvan::readable {

namespace {

constexpr std::string_view kFill = "#1e1e1e";
constexpr std::string_view kGreen = "#98ff64";   // block headers, jump edges
constexpr std::string_view kRed = "#ff6464";     // fallthrough edges
constexpr std::string_view kYellow = "#ffd964";  // instructions
constexpr std::string_view kBlue = "#64b4ff";    // construct boxes

// Text for a quoted DOT string: entities for the HTML characters, and
// backslashes doubled so that none escapes the closing quote.
std::string quoted_text(std::string_view text) {
  std::string out;
  for (char c : dot_html_escape(text)) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Returns plain text; `row` in append_block escapes the whole line once, so escaping here as well
// would show entities in the picture.
std::string instruction_text(const Instruction& ins) {
  std::string text = std::to_string(ins.address);
  text += "  ";
  text += opcode_name(ins.opcode);
  if (ins.operand) {
    text += ' ';
    text += ins.operand->debug_string();
  }
  return text;
}

void append_block(std::string& doc, size_t number, const BasicBlock& block) {
  doc += "    B" + std::to_string(number) + " [style=filled, fillcolor=\"" + std::string(kFill) +
         "\", color=\"none\", label=<\n        <TABLE BORDER=\"0\" CELLBORDER=\"0\" CELLSPACING=\"0\" CELLPADDING=\"0\">\n";
  auto row = [&](std::string_view colour, const std::string& text) {
    doc += "        <TR><TD ALIGN=\"LEFT\"><FONT COLOR=\"" + std::string(colour) + "\">" + dot_html_escape(text) +
           "</FONT></TD></TR>\n";
  };
  // front() needs a block with at least one instruction; the caller filters out empty ones.
  row(kGreen, "block at " + std::to_string(block.instructions.front().address));
  for (const Instruction& ins : block.instructions) row(kYellow, instruction_text(ins));
  doc += "        </TABLE>\n    >];\n";
}

}  // namespace

std::string render_readable_picture(const Function& function, const std::vector<ConstructSpan>& constructs,
                                    std::string_view title) {
  // Blocks with instructions, in address order; `number` names them B0, B1...
  std::vector<const BasicBlock*> blocks;
  for (const BasicBlock& block : function.blocks()) {
    if (!block.instructions.empty()) blocks.push_back(&block);
  }
  std::stable_sort(blocks.begin(), blocks.end(), [](const BasicBlock* a, const BasicBlock* b) {
    return a->instructions.front().address < b->instructions.front().address;
  });
  // Maps a block id's index to its place in `blocks`, with SIZE_MAX for a block left out as empty.
  // Ids 0, 1, 2 with 1 empty, in address order, give 0, SIZE_MAX, 1.
  std::vector<size_t> number(function.blocks().size(), SIZE_MAX);
  for (size_t k = 0; k < blocks.size(); ++k) number[blocks[k]->id.index] = k;

  std::string doc = "digraph CFG {\n    graph [rankdir=TB, bgcolor=\"transparent\", fontname=\"Courier\"];\n";
  doc += "    label=\"" + quoted_text(title) + "\"; labelloc=\"t\"; fontcolor=\"#ffffff\";\n";
  doc += "    edge [color=\"#ffffff\"];\n    node [shape=\"box\", fontname=\"Courier\", fontsize=\"12\"];\n";
  for (size_t k = 0; k < blocks.size(); ++k) append_block(doc, k, *blocks[k]);

  // Constructs nest: outer ones first, each box closed before the next one
  // that it does not contain is opened. A block goes into the innermost
  // construct that holds its last instruction (an if's test block ends in
  // its Jne, though it may begin with earlier statements).
  std::vector<ConstructSpan> spans = constructs;
  // On an equal start the longer span comes first, so 2-20 precedes 2-8 and encloses it. Identical
  // spans keep the caller's order, the later one ending up inside.
  std::stable_sort(spans.begin(), spans.end(), [](const ConstructSpan& a, const ConstructSpan& b) {
    return a.first != b.first ? a.first < b.first : a.last > b.last;
  });
  std::vector<std::vector<size_t>> members(spans.size());
  std::vector<size_t> top_level;
  {
    std::vector<size_t> open;
    size_t next = 0;
    for (size_t k = 0; k < blocks.size(); ++k) {
      const uint64_t at = blocks[k]->instructions.back().address;
      // With spans 0-30, 4-10, 14-20, a block ending at 16 opens all three in turn; 14-20 pushes
      // out 4-10 because 10 < 20, and takes the block. A block ending at 25 then drops 14-20 and
      // lands in 0-30.
      while (next < spans.size() && spans[next].first <= at) {
        while (!open.empty() && spans[open.back()].last < spans[next].last) open.pop_back();
        open.push_back(next++);
      }
      while (!open.empty() && spans[open.back()].last < at) open.pop_back();
      (open.empty() ? top_level : members[open.back()]).push_back(k);
    }
  }
  std::vector<size_t> open;
  for (size_t s = 0; s < spans.size(); ++s) {
    // The same closing test as in the pass above, so the braces nest just as the blocks were
    // assigned.
    while (!open.empty() && spans[open.back()].last < spans[s].last) {
      doc += "    }\n";
      open.pop_back();
    }
    open.push_back(s);
    // Graphviz draws a box only around subgraphs whose name begins with "cluster".
    doc += "    subgraph cluster_" + std::to_string(s) + " {\n        label=\"" + quoted_text(spans[s].kind) + " (" +
           std::to_string(spans[s].first) + "-" + std::to_string(spans[s].last) + ")\"; color=\"" + std::string(kBlue) +
           "\"; fontcolor=\"" + std::string(kBlue) + "\";\n";
    for (size_t k : members[s]) doc += "        B" + std::to_string(k) + ";\n";
  }
  for (; !open.empty(); open.pop_back()) doc += "    }\n";

  for (size_t k = 0; k < blocks.size(); ++k) {
    const BasicBlock& block = *blocks[k];
    const BlockExits exits = block_exits(block.instructions.back());
    auto successors = function.get_successors(block.id);
    if (!successors) continue;
    for (const BasicBlockId& to : *successors) {
      // Naming an undeclared node in an edge would make Graphviz create it, so edges to blocks
      // without a node are dropped.
      if (to.index >= number.size() || number[to.index] == SIZE_MAX) continue;
      const bool jump = exits.jump && *exits.jump == to.address;
      doc += "    B" + std::to_string(k) + " -> B" + std::to_string(number[to.index]) + " [color=\"" +
             std::string(jump ? kGreen : kRed) + "\"];\n";
    }
  }
  doc += "}\n";
  return doc;
}

}  // namespace zorvan::readable
