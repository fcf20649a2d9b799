// Readable mode over the sample corpus (../shared/corpus, or ZV_CORPUS_DIR):
// prints the share of functions that compile back to their own
// instructions; every function of the corpus is lifted, every shape_/pair_
// function verifies, and no output shows a placeholder or an invented name
// of complete mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "readable/readable.h"
#include "test_corpus.h"

namespace zorvan::readable {
namespace {

namespace fs = std::filesystem;

using namespace test_corpus;

// The functions of a readable text: the chunks between blank lines.
std::vector<std::string> chunks(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\n\n", start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

TEST(ReadableCorpus, VerifiedShareAndNoPlaceholders) {
  const auto files = corpus_files();
  ZV_REQUIRE_CORPUS(files);
  uint64_t real_functions = 0, real_lifted = 0, real_verified = 0;
  uint64_t other_functions = 0, other_verified = 0;
  std::ostringstream unverified;
  // Names complete mode invents; a lifted function shows none unless the
  // bytecode itself has the name.
  const std::regex invented(R"(\b(lit|fn_call|builtin_fn_call|new_node|set_register)\b)");
  for (const fs::path& path : files) {
    const std::string bytes = read_all(path);
    auto text = decompile_readable(bytes, std::nullopt, ReadableOptions{});
    ASSERT_TRUE(text.has_value()) << path << ": " << text.error().message;
    const std::string name = path.filename().string();
    const bool real = name.rfind("real_", 0) == 0;
    (real ? real_functions : other_functions) += text->functions;
    (real ? real_verified : other_verified) += text->verified;
    if (real) real_lifted += text->lifted;
    for (const std::string& chunk : chunks(text->text)) {
      const bool fallback = chunk.find("is printed in complete mode") != std::string::npos;
      if (!real && (fallback || chunk.rfind("// varnline: not verified", 0) == 0)) {
        unverified << "  " << name << ": " << chunk.substr(0, chunk.find('\n')) << "\n";
      }
      EXPECT_FALSE(fallback) << name << "\n" << chunk;
      EXPECT_EQ(chunk.find("phi<"), std::string::npos) << name << "\n" << chunk;
      EXPECT_EQ(chunk.find("RegionId"), std::string::npos) << name << "\n" << chunk;
      for (std::sregex_iterator it(chunk.begin(), chunk.end(), invented), end; it != end; ++it) {
        EXPECT_NE(bytes.find(it->str() + '\0'), std::string::npos)
            << name << ": invented name " << it->str() << "\n" << chunk;
      }
    }
  }
  const double share = real_functions ? 100.0 * static_cast<double>(real_verified) / static_cast<double>(real_functions) : 0;
  std::printf("readable corpus: real_* %llu functions, %llu readable, %llu verified (%.1f%%); "
              "shape_/pair_ %llu functions, %llu verified\n",
              static_cast<unsigned long long>(real_functions), static_cast<unsigned long long>(real_lifted),
              static_cast<unsigned long long>(real_verified), share, static_cast<unsigned long long>(other_functions),
              static_cast<unsigned long long>(other_verified));
  // The compiler's quirks included, GS2 source gives back every shape_/pair_
  // function.
  EXPECT_EQ(other_verified, other_functions) << "shape_/pair_ functions not verified:\n" << unverified.str();
  // Real scripts: a guard against regressions, a little below today's 100%.
  EXPECT_GE(share, 99.0);
  EXPECT_EQ(real_lifted, real_functions);
}

}  // namespace
}  // namespace zorvan::readable
