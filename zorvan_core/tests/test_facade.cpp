// The front-end pipeline: file reading with its OS error texts, the emitter
// configuration of a call, and how failures are classified.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decompile.h"

namespace zorvan {
namespace {

namespace fs = std::filesystem;

// Hexadecimal integers, Allman braces, everything else as the module's default.
DecompileOptions hex_options() {
  DecompileOptions options;
  options.emitter = make_emitter_config(false, true, false);
  return options;
}

class FacadeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zv_facade_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  fs::path dir_;
};

TEST_F(FacadeFiles, ReadsWholeFilesExactly) {
  std::string big;
  for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>(i * 7 % 256));
  for (const std::string& bytes : {std::string(), std::string("\0\1\2", 3), big}) {
    const auto read = read_file(write("f.bin", bytes));
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, bytes);
  }
}

TEST_F(FacadeFiles, ReportsOsErrorsWithTheirCode) {
  const std::string plain = write("plain", "x");
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {(dir_ / "missing").string(), "No such file or directory (os error 2)"},
      {"", "No such file or directory (os error 2)"},
      {dir_.string(), "Is a directory (os error 21)"},
      {plain + "/x", "Not a directory (os error 20)"},
      {std::string("a\0b", 3), "file name contained an unexpected NUL byte"},
      {plain + std::string(1, '\0'), "file name contained an unexpected NUL byte"},
  };
  for (const Case& c : cases) {
    const auto read = read_file(c.path);
    ASSERT_FALSE(read.has_value()) << c.path;
    EXPECT_EQ(read.error().kind, DecompileError::Kind::Os);
    EXPECT_EQ(read.error().message, c.message);
  }
}

TEST(Facade, EmitterConfigOfACall) {
  for (bool minified : {false, true}) {
    for (bool format_hex : {false, true}) {
      for (bool kandr : {false, true}) {
        const EmitterConfig config = make_emitter_config(minified, format_hex, kandr);
        EXPECT_EQ(config.indent, 0u);
        EXPECT_EQ(config.indent_step, 4u);
        EXPECT_EQ(config.minified, minified);
        EXPECT_EQ(config.format_hex, format_hex);
        EXPECT_EQ(config.kandr, kandr);
        EXPECT_TRUE(config.top_level);
        EXPECT_FALSE(config.show_ssa_versions);
      }
    }
  }
}

TEST(Facade, BadBytesAreValueErrors) {
  const DecompileOptions options = hex_options();
  const std::string expected = "BytecodeLoaderError: GraalIo error: IO error: failed to fill whole buffer";
  const auto whole = decompile_module("", options);
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().kind, DecompileError::Kind::Value);
  EXPECT_EQ(whole.error().message, expected);
  // The file is checked before any name is looked up.
  const auto named = decompile_named_function("", "f", options);
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error().kind, DecompileError::Kind::Value);
  EXPECT_EQ(named.error().message, expected);
}

// Flags, a function table naming "f" at address 1, no strings, and the
// instructions Ret, Ret.
std::string two_function_file() {
  auto u32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  return u32(1) + u32(4) + u32(0) + u32(2) + u32(6) + u32(1) + std::string("f\0", 2) + u32(3) + u32(0) + u32(4) +
         u32(2) + "\x07\x07";
}

TEST(Facade, UnknownNamesAreLookupErrors) {
  const DecompileOptions options = hex_options();
  const std::vector<std::string> names = {"", "F", "f ", std::string("f\0", 2), "Unnamed Function (Entry)"};
  for (const std::string& name : names) {
    const auto text = decompile_named_function(two_function_file(), name, options);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().kind, DecompileError::Kind::Lookup);
    EXPECT_EQ(text.error().message, "Function '" + name + "' not found");
  }
}

TEST(Facade, TextBudgetCoversTheWholeCall) {
  DecompileOptions options = hex_options();
  const auto whole = decompile_module(two_function_file(), options);
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  ASSERT_EQ(whole->back(), '\n');

  // A caller's budget is spent by the call: every function's text and the
  // line feed after each count.
  CallBudget exact{.output_limit = whole->size()};
  options.decompiler.budget = &exact;
  const auto fits = decompile_module(two_function_file(), options);
  ASSERT_TRUE(fits.has_value()) << fits.error().message;
  EXPECT_EQ(*fits, *whole);
  EXPECT_EQ(exact.output, whole->size());

  // One byte short: only the final line feed is missing room.
  CallBudget short_by_one{.output_limit = whole->size() - 1};
  options.decompiler.budget = &short_by_one;
  const auto failed = decompile_module(two_function_file(), options);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, DecompileError::Kind::Runtime);
  EXPECT_EQ(failed.error().message, "An error occurred while decompiling the function: the decompiled text exceeds "
                                    "the limit of " + std::to_string(whole->size() - 1) + " bytes");

  // A named function has no line feed after it.
  options.decompiler.budget = nullptr;
  const auto named = decompile_named_function(two_function_file(), "f", options);
  ASSERT_TRUE(named.has_value());
  CallBudget named_exact{.output_limit = named->size()};
  options.decompiler.budget = &named_exact;
  const auto named_fits = decompile_named_function(two_function_file(), "f", options);
  ASSERT_TRUE(named_fits.has_value()) << named_fits.error().message;
  EXPECT_EQ(*named_fits, *named);
}

// The per-function hook sees every function in module order with the
// snapshots it recorded, and those bytes are spent from the call's output
// budget: with room for the text but not for text and snapshots the call
// fails, naming both.
TEST(Facade, HookSeesEachFunctionAndSnapshotsSpendTheOutputBudget) {
  DecompileOptions options = hex_options();
  options.decompiler.snapshots = true;
  std::vector<std::string> seen;
  uint64_t snapshot_bytes = 0;
  options.on_function = [&](const FunctionReport& report) {
    seen.push_back(std::to_string(report.index) + ":" + report.function.id().name.value_or("entry") + ":" +
                   std::to_string(report.snapshots.size()) + (report.error ? ":failed" : ""));
    for (const Snapshot& snapshot : report.snapshots) snapshot_bytes += snapshot.dot.size();
  };
  CallBudget roomy = CallBudget::for_file(1, 2);
  options.decompiler.budget = &roomy;
  const auto whole = decompile_module(two_function_file(), options);
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  EXPECT_EQ(seen, (std::vector<std::string>{"0:entry:1", "1:f:1"}));
  ASSERT_GT(snapshot_bytes, 0u);
  EXPECT_EQ(roomy.output, whole->size() + snapshot_bytes);

  // Recording snapshots does not change the text.
  DecompileOptions plain = hex_options();
  EXPECT_EQ(decompile_module(two_function_file(), plain).value(), *whole);

  seen.clear();
  snapshot_bytes = 0;
  CallBudget text_only{.output_limit = whole->size()};
  options.decompiler.budget = &text_only;
  const auto failed = decompile_module(two_function_file(), options);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, DecompileError::Kind::Runtime);
  EXPECT_EQ(failed.error().message,
            "An error occurred while decompiling the function: the decompiled text and region-graph snapshots "
            "exceed the limit of " + std::to_string(whole->size()) + " bytes");
  // The hook saw the failing function, and nothing past the limit was kept.
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.back().ends_with(":failed")) << seen.back();
  EXPECT_LE(text_only.output, text_only.output_limit);
}

TEST(Facade, CallBudgetOfAFile) {
  // Copies: max(2,000,000, 4 x instructions). Text: max(64 MiB, 64 x bytes).
  struct Case {
    uint64_t bytes, instructions, copies, output;
  };
  const Case cases[] = {
      {0, 0, 2'000'000, 67'108'864},
      {1'000'000, 500'000, 2'000'000, 67'108'864},
      {2'000'000, 1'000'000, 4'000'000, 128'000'000},
      {UINT64_MAX / 2, UINT64_MAX / 2, UINT64_MAX, UINT64_MAX},  // saturates
  };
  for (const Case& c : cases) {
    const CallBudget budget = CallBudget::for_file(c.bytes, c.instructions);
    EXPECT_EQ(budget.copy_limit, c.copies) << c.bytes;
    EXPECT_EQ(budget.output_limit, c.output) << c.bytes;
    EXPECT_EQ(budget.copies + budget.output, 0u);
  }
}

}  // namespace
}  // namespace zorvan
