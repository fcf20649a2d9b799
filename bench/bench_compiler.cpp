// Compiles large GS2 sources built from the corpus pair sources and reports
// instructions per second and how the time grows when the input doubles.
//
//   bench_compiler [CORPUS_DIR] [--min-instructions N]
//
// The base source is every shape_*/pair_* source of the corpus, one after the
// other, repeated until it holds at least N instructions (default 30000).
// Then the base is compiled 1x, 2x, 4x and 8x concatenated; each size is run
// several times and the best time is kept. Goal: at least 5 million
// instructions per second, and at most 2.2x the time for 2x the input.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bytecode_loader.h"
#include "compiler/compiler.h"

namespace fs = std::filesystem;

namespace {

fs::path default_corpus() {
  if (const char* dir = std::getenv("ZV_CORPUS_DIR")) return dir;
  return fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared" / "corpus";
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

size_t instruction_count(const std::string& bytes) {
  zorvan::ByteStream stream(bytes);
  auto loaded = zorvan::load_bytecode(stream);
  if (!loaded) {
    std::fprintf(stderr, "compiled file does not load: %s\n", loaded.error().to_string().c_str());
    std::exit(1);
  }
  return loaded->instructions.size();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path corpus = default_corpus();
  size_t min_instructions = 30000;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--min-instructions" && i + 1 < argc) {
      min_instructions = std::strtoull(argv[++i], nullptr, 10);
    } else {
      corpus = arg;
    }
  }
  std::vector<fs::path> sources;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(corpus, ec)) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".gs2" && (name.starts_with("shape_") || name.starts_with("pair_"))) {
      sources.push_back(entry.path());
    }
  }
  if (sources.empty()) {
    std::fprintf(stderr, "no shape_/pair_ sources in %s\n", corpus.c_str());
    return 1;
  }
  std::sort(sources.begin(), sources.end());
  std::string once;
  for (const auto& p : sources) once += read_all(p) + "\n";

  std::string base;
  size_t base_instructions = 0;
  while (base_instructions < min_instructions) {
    base += once;
    auto compiled = zorvan::compiler::compile_source(base);
    if (!compiled) {
      std::fprintf(stderr, "the base source does not compile: %u:%u: %s\n", compiled.error().line,
                   compiled.error().column, compiled.error().message.c_str());
      return 1;
    }
    base_instructions = instruction_count(*compiled);
  }

  std::printf("%zu pair sources; base source %zu bytes\n", sources.size(), base.size());
  std::printf("%6s %12s %12s %10s %14s %8s\n", "scale", "bytes", "instructions", "best ms", "instr/s", "ratio");
  double previous = 0;
  for (int scale : {1, 2, 4, 8}) {
    std::string source;
    source.reserve(base.size() * scale);
    for (int k = 0; k < scale; ++k) source += base;
    size_t instructions = 0;
    double best = 1e30;
    const int runs = std::max(3, 24 / scale);
    for (int r = 0; r < runs; ++r) {
      auto start = std::chrono::steady_clock::now();
      auto compiled = zorvan::compiler::compile_source(source);
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!compiled) return 1;
      best = std::min(best, seconds);
      if (r == 0) instructions = instruction_count(*compiled);
    }
    std::printf("%6d %12zu %12zu %10.2f %14.0f %8s\n", scale, source.size(), instructions, best * 1e3,
                instructions / best, previous > 0 ? std::to_string(best / previous).substr(0, 4).c_str() : "-");
    previous = best;
  }
  return 0;
}
