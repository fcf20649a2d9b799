// The work limit: hostile graphs stop early with a recognisable error, the
// count is exact (an analysis fails precisely when its work passes the
// limit), ordinary code is untouched, and no limit is set by default.
#include <gtest/gtest.h>

#include "test_structure_helpers.h"

namespace zorvan {
namespace {

using namespace testing_structure;

// s0; while (c1) { if (c2) break; if (c3) break; ... } with `breaks` breaks:
// every break costs the driver a goto cut and a tail reduction in passes of
// their own, so its work grows with breaks x regions.
void build_breaks(StructureAnalysis& sa, uint64_t breaks) {
  std::vector<RegionType> types = {L, C};
  std::vector<Edge> edges = {{0, 1, F}};
  std::vector<uint64_t> jumps;
  uint64_t last = 1;
  for (uint64_t k = 0; k < breaks; ++k) {
    const uint64_t test = types.size();
    types.push_back(C);
    types.push_back(L);
    edges.push_back({last, test, last == 1 ? F : B});
    edges.push_back({test, test + 1, F});
    jumps.push_back(test + 1);
    last = test;
  }
  const uint64_t latch = types.size();
  const uint64_t exit = latch + 1;
  types.push_back(L);
  types.push_back(T);
  edges.push_back({last, latch, B});
  edges.push_back({latch, 1, B});
  edges.push_back({1, exit, B});
  for (uint64_t jump : jumps) edges.push_back({jump, exit, B});
  build(sa, types, edges);
}

// s0; if (c1) { s2 } else { s3 } s4; while (c5) { if (c6) { s7 } s8 } ...:
// code that structures in one pass.
void build_ordinary(StructureAnalysis& sa, uint64_t groups) {
  std::vector<RegionType> types = {L};
  std::vector<Edge> edges;
  uint64_t last = 0;
  bool after_loop = false;
  for (uint64_t g = 0; g < groups; ++g) {
    const uint64_t head = types.size();
    types.insert(types.end(), {C, L, L, L, C, C, L, L});
    edges.push_back({last, head, after_loop ? B : F});
    edges.push_back({head, head + 2, B});
    edges.push_back({head, head + 1, F});
    edges.push_back({head + 1, head + 3, B});
    edges.push_back({head + 2, head + 3, F});
    edges.push_back({head + 3, head + 4, F});
    edges.push_back({head + 4, head + 5, F});
    edges.push_back({head + 5, head + 7, B});
    edges.push_back({head + 5, head + 6, F});
    edges.push_back({head + 6, head + 7, F});
    edges.push_back({head + 7, head + 4, B});
    last = head + 4;  // the loop's exit is its header's branch edge
    after_loop = true;
  }
  const uint64_t end = types.size();
  types.push_back(T);
  edges.push_back({last, end, B});
  build(sa, types, edges);
}

StructureOptions limited(uint64_t work_limit) {
  StructureOptions options;
  options.work_limit = work_limit;
  return options;
}

TEST(StructureWorkLimit, BreaksStopEarlyWithTheLimitError) {
  constexpr uint64_t kBreaks = 600;
  StructureAnalysis unlimited;
  build_breaks(unlimited, kBreaks);
  ASSERT_TRUE(unlimited.analyze().has_value());
  const uint64_t full_work = unlimited.work_done();

  constexpr uint64_t kLimit = 20000;
  ASSERT_LT(kLimit * 20, full_work);  // the shape's work grows with breaks x regions
  StructureAnalysis sa(limited(kLimit));
  build_breaks(sa, kBreaks);
  const auto result = sa.analyze();
  ASSERT_FALSE(result.has_value());
  const StructureAnalysisError& error = result.error();
  EXPECT_EQ(error.kind, StructureAnalysisError::Kind::Other);
  EXPECT_EQ(error.limit, StructureAnalysisError::Limit::Work);
  EXPECT_EQ(error.to_string(),
            "A structure analysis error occurred: the structure analysis exceeds its work limit of 20000 steps");
  // Stopped as it went: past the limit by less than one walk of the whole
  // graph, long before the passes the whole function needs.
  EXPECT_GT(sa.work_done(), kLimit);
  EXPECT_LT(sa.work_done(), kLimit + 2 * sa.graph().region_count());
  EXPECT_LT(sa.passes_run() * 10, unlimited.passes_run());
  // The regions' statements are joined again after the failure too.
  EXPECT_EQ(text(sa, 0).substr(0, 8), "s0 = 0;\n");

  // Other errors never carry the mark.
  EXPECT_EQ(StructureAnalysisError::other("x").limit, StructureAnalysisError::Limit::None);
  EXPECT_EQ(StructureAnalysisError::max_iterations_reached(1).limit, StructureAnalysisError::Limit::None);
}

TEST(StructureWorkLimit, FailsExactlyWhenTheWorkPassesTheLimit) {
  // The count is deterministic, so a limit equal to the work an analysis
  // needs lets it finish with the same result, and one step less stops it.
  struct Case {
    const char* name;
    void (*build)(StructureAnalysis&, uint64_t);
    uint64_t size;
  };
  const Case cases[] = {{"breaks", build_breaks, 40}, {"ordinary", build_ordinary, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StructureAnalysis unlimited;
    c.build(unlimited, c.size);
    ASSERT_TRUE(unlimited.analyze().has_value());
    const uint64_t work = unlimited.work_done();
    ASSERT_GT(work, 0u);

    StructureAnalysis exact(limited(work));
    c.build(exact, c.size);
    ASSERT_TRUE(exact.analyze().has_value());
    EXPECT_EQ(exact.work_done(), work);
    EXPECT_EQ(text(exact, 0), text(unlimited, 0));

    StructureAnalysis short_by_one(limited(work - 1));
    c.build(short_by_one, c.size);
    const auto result = short_by_one.analyze();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().limit, StructureAnalysisError::Limit::Work);
  }
}

TEST(StructureWorkLimit, OrdinaryCodeStaysFarBelowALimitOfAFewStepsPerRegion) {
  // A caller's limit in the hundreds of steps per region leaves code that
  // structures in one pass untouched: same text, same work.
  StructureAnalysis unlimited;
  build_ordinary(unlimited, 500);
  ASSERT_TRUE(unlimited.analyze().has_value());
  const uint64_t regions = unlimited.graph().region_count();
  EXPECT_LT(unlimited.work_done(), 200 * regions);

  StructureAnalysis sa(limited(400 * regions));
  build_ordinary(sa, 500);
  ASSERT_TRUE(sa.analyze().has_value());
  EXPECT_EQ(sa.passes_run(), 1u);
  EXPECT_EQ(sa.work_done(), unlimited.work_done());
  EXPECT_EQ(text(sa, 0), text(unlimited, 0));
}

TEST(StructureWorkLimit, UnlimitedByDefault) {
  EXPECT_EQ(StructureOptions{}.work_limit, UINT64_MAX);
  // Far more work than any small limit, done to the end.
  StructureAnalysis sa;
  build_breaks(sa, 300);
  ASSERT_TRUE(sa.analyze().has_value());
  EXPECT_GT(sa.work_done(), 100'000u);
  EXPECT_EQ(sa.graph().active_region_count(), 1u);
}

TEST(StructureWorkLimit, DominanceQueriesStopAtTheLimit) {
  // Whole-graph walks outside `analyze` are counted and limited as well.
  StructureAnalysis sa(limited(0));
  build(sa, {L, C, L, T}, {{0, 1, F}, {1, 2, F}, {2, 1, B}, {1, 3, B}});
  const auto answer = sa.graph().strictly_dominates(R(1), R(2));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().limit, StructureAnalysisError::Limit::Work);
  EXPECT_GT(sa.work_done(), 0u);

  StructureAnalysis loop(limited(0));
  build(loop, {L, C, L, T}, {{0, 1, F}, {1, 2, F}, {2, 1, B}, {1, 3, B}});
  const auto candidate = loop.graph().is_loop_candidate(R(1));
  ASSERT_FALSE(candidate.has_value());
  EXPECT_EQ(candidate.error().limit, StructureAnalysisError::Limit::Work);
}

}  // namespace
}  // namespace zorvan
