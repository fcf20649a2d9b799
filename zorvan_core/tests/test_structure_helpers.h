// Region graphs built by hand for the structure analysis tests.
//
// Region k holds the statement `sk = k;`; a ControlFlow region k gets the
// condition `ck` and the branch opcode Jne unless a test says otherwise.
// Results are compared as the GS2 text of a region's statements (K&R braces,
// decimal numbers, region comments printed as `//` lines).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "decompiler/structure_analysis/structure_analysis.h"
#include "emitter.h"

namespace zorvan::testing_structure {

constexpr auto B = ControlFlowEdgeType::Branch;
constexpr auto F = ControlFlowEdgeType::Fallthrough;
constexpr auto L = RegionType::Linear;
constexpr auto C = RegionType::ControlFlow;
constexpr auto T = RegionType::Tail;

inline RegionId R(uint64_t index) { return RegionId{index}; }

inline AstNode marker(uint64_t k) {
  return make_assignment(make_identifier("s" + std::to_string(k)), make_literal(LitNumber{static_cast<int32_t>(k)}))
      .value();
}

struct Edge {
  uint64_t from, to;
  ControlFlowEdgeType label;
};

// Adds one region per type, then the edges in the order given.
inline void build(StructureAnalysis& sa, const std::vector<RegionType>& types, const std::vector<Edge>& edges) {
  for (RegionType type : types) {
    const RegionId id = sa.graph().add_region(type);
    sa.graph().push_statement(id, marker(id.index));
    if (type == RegionType::ControlFlow) {
      sa.graph().region(id).jump_expr = make_identifier("c" + std::to_string(id.index));
      sa.graph().region(id).branch_opcode = Opcode::Jne;
    }
  }
  for (const Edge& e : edges) ASSERT_TRUE(sa.graph().connect_regions(R(e.from), R(e.to), e.label).has_value());
}

inline EmitterConfig text_config() {
  EmitterConfig config;
  config.format_hex = false;
  config.kandr = true;
  return config;
}

// The statements as the entry code of a module prints them.
inline std::string text(const std::vector<AstNode>& statements) {
  AstNode decl = make_function_decl(ArrayLiteral{}, statements, std::nullopt).value();
  return Emitter(text_config()).emit(decl).text;
}

inline std::string text(const StructureAnalysis& sa, uint64_t region) {
  return text(sa.graph().region(R(region)).statements);
}

inline std::string expr_text(const Expression& e) { return Emitter(text_config()).emit_expression(e).text; }

// Successors as "target:B" / "target:F", newest edge first.
inline std::string successor_list(const StructureAnalysis& sa, uint64_t region) {
  auto succ = sa.graph().successors(R(region));
  if (!succ) return "error: " + succ.error().to_string();
  std::string out;
  for (const auto& [id, label] : *succ) {
    if (!out.empty()) out += " ";
    out += std::to_string(id.index) + (label == ControlFlowEdgeType::Branch ? ":B" : ":F");
  }
  return out;
}

inline std::string error_text(const auto& result) {
  if (result.has_value()) return "no error";
  return result.error().to_string();
}

}  // namespace zorvan::testing_structure
