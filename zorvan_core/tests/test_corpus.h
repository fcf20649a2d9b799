// The sample corpus the corpus tests read: ZV_CORPUS_DIR, or ../shared/corpus
// beside the repository. In CI (CI=true) a missing corpus fails those tests
// instead of skipping them.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zorvan::test_corpus {

namespace fs = std::filesystem;

inline fs::path corpus_dir() {
  if (const char* dir = std::getenv("ZV_CORPUS_DIR")) return dir;
  return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "shared" / "corpus";
}

inline bool corpus_required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// The corpus files with this extension, sorted by name.
inline std::vector<fs::path> corpus_files(std::string_view extension = ".gs2bc") {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(corpus_dir(), ec)) {
    if (entry.path().extension() == extension) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

inline std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace zorvan::test_corpus

// Ends a test that needs the corpus when it is missing: a failure in CI, a
// skip elsewhere.
#define ZV_REQUIRE_CORPUS(files)                                                                      \
  do {                                                                                                \
    if ((files).empty()) {                                                                            \
      if (::zorvan::test_corpus::corpus_required())                                                   \
        FAIL() << "CI=true and no corpus at " << ::zorvan::test_corpus::corpus_dir();                 \
      GTEST_SKIP() << "no corpus at " << ::zorvan::test_corpus::corpus_dir();                         \
    }                                                                                                 \
  } while (0)
