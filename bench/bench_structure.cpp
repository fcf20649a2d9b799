// Times StructureAnalysis::analyze on region graphs built directly, shaped
// like compiled GS2 code, at about 1k, 10k and 100k regions.
//
//   [BENCH_SIZE=n] [BENCH_WORK_LIMIT=steps] bench_structure [shape ...]
//
// Shapes: chain, nested_ifs, if_else, loops, deep_nesting, early_returns,
// breaks. The last two are the worst cases: every `if (c) return;` and every
// `if (c) break;` needs passes of its own (tail reductions and goto cuts run
// only when nothing else applies, one per pass), so their time grows with
// passes x regions. Sequential early returns nest each rest of the function
// into an else, so past 2048 of them the nesting limit ends the analysis;
// beyond max_iterations (10000) passes any function fails.
//
// steps is the analysis' own count of its work (StructureAnalysis::work_done,
// what StructureOptions::work_limit bounds); ns/step shows how well a step
// stands for a fixed amount of time across the shapes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "decompiler/structure_analysis/structure_analysis.h"

using namespace zorvan;

namespace {

constexpr auto B = ControlFlowEdgeType::Branch;
constexpr auto F = ControlFlowEdgeType::Fallthrough;

// Builds regions the way the function decompiler does: one per block, each
// with a statement, conditions on two-way regions.
struct Builder {
  StructureAnalysis& sa;
  RegionId add(RegionType type) {
    const RegionId id = sa.graph().add_region(type);
    sa.graph().push_statement(id, make_assignment(make_identifier("x"), make_literal(LitNumber{static_cast<int32_t>(id.index)}))
                              .value());
    if (type == RegionType::ControlFlow) {
      sa.graph().region(id).jump_expr = make_identifier("c" + std::to_string(id.index % 7));
      sa.graph().region(id).branch_opcode = Opcode::Jne;
    }
    return id;
  }
  void edge(RegionId from, RegionId to, ControlFlowEdgeType label) {
    if (!sa.graph().connect_regions(from, to, label)) std::abort();
  }
  size_t next() const { return sa.graph().region_count(); }
};

// A straight run of blocks.
void chain(Builder& b, size_t n) {
  for (size_t i = 0; i + 1 < n; ++i) b.add(RegionType::Linear);
  b.add(RegionType::Tail);
  for (size_t i = 0; i + 1 < n; ++i) b.edge(RegionId{i}, RegionId{i + 1}, F);
}

// Groups of ifs nested 16 deep, each level with its own code after the
// inner if: if (c) { x; if (c) { x; ... } x; } x; ...
void nested_ifs(Builder& b, size_t n) {
  constexpr size_t kDepth = 16;
  RegionId entry = b.add(RegionType::Linear);
  RegionId last = entry;
  while (b.next() + 2 * kDepth + 2 < n) {
    std::vector<RegionId> heads, joins;
    for (size_t d = 0; d < kDepth; ++d) heads.push_back(b.add(RegionType::ControlFlow));
    const RegionId body = b.add(RegionType::Linear);
    for (size_t d = 0; d < kDepth; ++d) joins.push_back(b.add(RegionType::Linear));
    b.edge(last, heads[0], F);
    for (size_t d = 0; d < kDepth; ++d) {
      const RegionId inner = d + 1 < kDepth ? heads[d + 1] : body;
      const RegionId join = joins[kDepth - 1 - d];  // innermost join first
      b.edge(heads[d], join, B);
      b.edge(heads[d], inner, F);
    }
    b.edge(body, joins[0], F);
    for (size_t d = 0; d + 1 < kDepth; ++d) b.edge(joins[d], joins[d + 1], F);
    last = joins[kDepth - 1];
  }
  const RegionId end = b.add(RegionType::Tail);
  b.edge(last, end, F);
}

// if (c) { x } else { x } x, one after another.
void if_else(Builder& b, size_t n) {
  RegionId last = b.add(RegionType::Linear);
  while (b.next() + 5 < n) {
    const RegionId head = b.add(RegionType::ControlFlow);
    const RegionId then_part = b.add(RegionType::Linear);
    const RegionId else_part = b.add(RegionType::Linear);
    const RegionId join = b.add(RegionType::Linear);
    b.edge(last, head, F);
    b.edge(head, else_part, B);
    b.edge(head, then_part, F);
    b.edge(then_part, join, B);
    b.edge(else_part, join, F);
    last = join;
  }
  const RegionId end = b.add(RegionType::Tail);
  b.edge(last, end, F);
}

// while (c) { if (d) { x } x } one after another.
void loops(Builder& b, size_t n) {
  RegionId last = b.add(RegionType::Linear);
  bool after_loop = false;
  while (b.next() + 5 < n) {
    const RegionId header = b.add(RegionType::ControlFlow);
    const RegionId test = b.add(RegionType::ControlFlow);
    const RegionId then_part = b.add(RegionType::Linear);
    const RegionId latch = b.add(RegionType::Linear);
    b.edge(last, header, after_loop ? B : F);
    b.edge(header, test, F);
    b.edge(test, latch, B);
    b.edge(test, then_part, F);
    b.edge(then_part, latch, F);
    b.edge(latch, header, B);
    last = header;  // the loop's exit is the header's branch edge
    after_loop = true;
  }
  const RegionId end = b.add(RegionType::Tail);
  b.edge(last, end, B);
}

// Ifs nested 500 deep (far inside the nesting limit; 200 deep for the
// smallest size), repeated.
void deep_nesting(Builder& b, size_t n) {
  const size_t kDepth = std::min<size_t>(500, n / 5);
  RegionId last = b.add(RegionType::Linear);
  while (b.next() + 2 * kDepth + 2 < n) {
    std::vector<RegionId> heads;
    for (size_t d = 0; d < kDepth; ++d) heads.push_back(b.add(RegionType::ControlFlow));
    const RegionId body = b.add(RegionType::Linear);
    std::vector<RegionId> joins;
    for (size_t d = 0; d < kDepth; ++d) joins.push_back(b.add(RegionType::Linear));
    b.edge(last, heads[0], F);
    for (size_t d = 0; d < kDepth; ++d) {
      b.edge(heads[d], joins[kDepth - 1 - d], B);
      b.edge(heads[d], d + 1 < kDepth ? heads[d + 1] : body, F);
    }
    b.edge(body, joins[0], F);
    for (size_t d = 0; d + 1 < kDepth; ++d) b.edge(joins[d], joins[d + 1], F);
    last = joins[kDepth - 1];
  }
  const RegionId end = b.add(RegionType::Tail);
  b.edge(last, end, F);
}

// if (c) return; if (c) return; ... each return its own Tail region.
void early_returns(Builder& b, size_t n) {
  RegionId last = b.add(RegionType::Linear);
  bool first = true;
  while (b.next() + 3 < n) {
    const RegionId head = b.add(RegionType::ControlFlow);
    const RegionId ret = b.add(RegionType::Tail);
    b.edge(last, head, first ? F : B);
    b.edge(head, ret, F);
    last = head;
    first = false;
  }
  const RegionId end = b.add(RegionType::Tail);
  b.edge(last, end, B);
}

// One loop whose body is `if (a) break;` over and over: every break is a
// goto cut and then a tail reduction, two passes each, and every cut changes
// the depth-first order.
void breaks(Builder& b, size_t n) {
  const RegionId entry = b.add(RegionType::Linear);
  const RegionId header = b.add(RegionType::ControlFlow);
  b.edge(entry, header, F);
  std::vector<RegionId> exits;
  RegionId last = header;
  while (b.next() + 4 < n) {
    const RegionId test = b.add(RegionType::ControlFlow);
    const RegionId jump = b.add(RegionType::Linear);
    b.edge(last, test, last == header ? F : B);
    b.edge(test, jump, F);
    exits.push_back(jump);
    last = test;
  }
  const RegionId latch = b.add(RegionType::Linear);
  const RegionId exit = b.add(RegionType::Tail);
  b.edge(last, latch, B);
  b.edge(latch, header, B);
  b.edge(header, exit, B);
  for (RegionId jump : exits) b.edge(jump, exit, B);
}

struct Shape {
  const char* name;
  std::function<void(Builder&, size_t)> build;
};

}  // namespace

int main(int argc, char** argv) {
  const Shape shapes[] = {{"chain", chain},         {"nested_ifs", nested_ifs},     {"if_else", if_else},
                          {"loops", loops},         {"deep_nesting", deep_nesting}, {"early_returns", early_returns},
                          {"breaks", breaks}};
  std::vector<size_t> sizes = {1000, 10000, 100000};
  if (const char* only = std::getenv("BENCH_SIZE")) sizes = {std::stoul(only)};
  // BENCH_WORK_LIMIT=N runs every analysis with that work limit.
  StructureOptions options;
  if (const char* limit = std::getenv("BENCH_WORK_LIMIT")) options.work_limit = std::stoull(limit);
  std::printf("%-14s %8s %10s %8s %12s %12s %9s %8s  %s\n", "shape", "regions", "time(ms)", "passes", "ns/region",
              "steps", "steps/reg", "ns/step", "result");
  for (const Shape& shape : shapes) {
    if (argc > 1 && std::none_of(argv + 1, argv + argc, [&](const char* a) { return std::strcmp(a, shape.name) == 0; })) {
      continue;
    }
    for (size_t n : sizes) {
      double best = 1e300;
      uint64_t passes = 0;
      uint64_t steps = 0;
      std::string result;
      size_t regions = 0;
      const int runs = n >= 100000 ? 1 : 3;
      for (int run = 0; run < runs; ++run) {
        StructureAnalysis sa(options);
        Builder builder{sa};
        shape.build(builder, n);
        regions = sa.graph().region_count();
        const auto start = std::chrono::steady_clock::now();
        auto outcome = sa.analyze();
        const auto stop = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(stop - start).count());
        passes = sa.passes_run();
        steps = sa.work_done();
        result = outcome ? "ok" : outcome.error().to_string();
      }
      std::printf("%-14s %8zu %10.2f %8llu %12.1f %12llu %9.1f %8.2f  %s\n", shape.name, regions, best,
                  static_cast<unsigned long long>(passes), best * 1e6 / static_cast<double>(regions),
                  static_cast<unsigned long long>(steps), static_cast<double>(steps) / static_cast<double>(regions),
                  best * 1e6 / static_cast<double>(std::max<uint64_t>(steps, 1)), result.c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
