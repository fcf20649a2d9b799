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
  const DecompileOptions options{make_emitter_config(false, true, false), {}};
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
  const DecompileOptions options{make_emitter_config(false, true, false), {}};
  const std::vector<std::string> names = {"", "F", "f ", std::string("f\0", 2), "Unnamed Function (Entry)"};
  for (const std::string& name : names) {
    const auto text = decompile_named_function(two_function_file(), name, options);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().kind, DecompileError::Kind::Lookup);
    EXPECT_EQ(text.error().message, "Function '" + name + "' not found");
  }
}

}  // namespace
}  // namespace zorvan
