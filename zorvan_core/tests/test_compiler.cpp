// The GS2 compiler: every corpus source compiles to the exact bytes the
// game's compiler wrote beside it, and bad source gives a located error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bytecode_loader.h"
#include "compiler/compiler.h"
#include "test_corpus.h"

namespace zorvan::compiler {
namespace {

namespace fs = std::filesystem;

using namespace test_corpus;

// Every shape_*/pair_* source that has its bytecode beside it.
std::vector<std::string> pair_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(corpus_dir(), ec)) {
    const fs::path& p = entry.path();
    std::string stem = p.stem().string();
    if (p.extension() != ".gs2" || !(stem.starts_with("shape_") || stem.starts_with("pair_"))) continue;
    if (fs::exists(fs::path(p).replace_extension(".gs2bc"))) names.push_back(stem);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string listing(const std::string& bytes, size_t from, size_t count) {
  ByteStream stream(bytes);
  auto loaded = load_bytecode(stream);
  if (!loaded) return "(does not load: " + loaded.error().to_string() + ")";
  std::string out;
  for (size_t a = from; a < loaded->instructions.size() && a < from + count; ++a) {
    const Instruction& ins = loaded->instructions[a];
    out += "  " + std::to_string(a) + " " + std::string(opcode_name(ins.opcode));
    if (ins.operand) out += " " + ins.operand->debug_string();
    out += "\n";
  }
  return out;
}

// The first instruction where two files differ, for the failure message.
std::string first_difference(const std::string& got, const std::string& want) {
  ByteStream gs(got), ws(want);
  auto g = load_bytecode(gs);
  auto w = load_bytecode(ws);
  if (!g || !w) return "one side does not load";
  size_t n = std::min(g->instructions.size(), w->instructions.size());
  for (size_t a = 0; a < n; ++a) {
    const Instruction& x = g->instructions[a];
    const Instruction& y = w->instructions[a];
    if (x.opcode != y.opcode || x.operand != y.operand) {
      size_t from = a >= 3 ? a - 3 : 0;
      return "first different instruction at " + std::to_string(a) + "\ngot:\n" + listing(got, from, 6) +
             "expected:\n" + listing(want, from, 6);
    }
  }
  if (g->instructions.size() != w->instructions.size()) {
    return "instruction count " + std::to_string(g->instructions.size()) + " instead of " +
           std::to_string(w->instructions.size());
  }
  if (g->strings != w->strings) return "string table differs";
  if (g->function_map != w->function_map) return "function table differs";
  return "same instructions and tables; the carriers or framing differ";
}

class CorpusPair : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusPair, CompilesToTheSameBytes) {
  const fs::path source = corpus_dir() / (GetParam() + ".gs2");
  const std::string want = read_all(fs::path(source).replace_extension(".gs2bc"));
  auto got = compile_source(read_all(source));
  ASSERT_TRUE(got.has_value()) << got.error().line << ":" << got.error().column << ": " << got.error().message;
  if (*got != want) FAIL() << first_difference(*got, want);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusPair, ::testing::ValuesIn(pair_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusPair);

TEST(CorpusPairs, AllTwoHundredTwelveArePresent) {
  const auto names = pair_names();
  ZV_REQUIRE_CORPUS(names);
  EXPECT_EQ(names.size(), 212u);
}

struct BadSource {
  std::string source;
  uint32_t line;
  uint32_t column;
  std::string message;  // a part of the message
};

TEST(CompileErrors, ReportLineColumnAndReason) {
  const std::vector<BadSource> cases = {
      {"function f() {\n  x = \"open;\n}", 2, 7, "unterminated string"},
      {"x = 1;\n/* never closed\n", 2, 1, "unterminated comment"},
      {"function f() {\n  x = 1;\n", 1, 14, "unclosed '{'"},
      {"x = 5.;", 1, 5, "cannot end with '.'"},
      {"x = 1;\n\x01\x02", 2, 1, "unexpected character byte 0x01"},
      {"x = \xff\xfe;", 1, 5, "unexpected character byte 0xff"},
      {"for (;;) {}", 1, 7, "needs a condition"},
      {"for (i = 0; i < 3; ) {}", 1, 20, "needs a step"},
      {"x |= 1;", 1, 3, "'|=' is not supported"},
      {"break;", 1, 1, "break outside a loop or switch"},
      {"function f() { continue; }", 1, 16, "continue outside"},
      {"switch (x) { }", 1, 1, "at least one case"},
      {"this.(temp.name) = 1;", 1, 6, "needs a leading '@'"},
      {"x = {7, 8, 9}[1];", 1, 14, "must be parenthesized"},
      {"function f() { function g() {} }", 1, 16, "cannot be defined"},
      {"x = new[n];", 1, 9, "integer literal"},
      {"do { x = 1; } while (x);", 1, 1, "do-while"},
      {"function f() { var x = 1; }", 1, 16, "'var' declarations"},
      {"x = this.if;", 1, 10, "'if' cannot be used as a member name"},
      {"x = (1 + 2;", 1, 11, "expected ')'"},
      {"5 = x;", 1, 3, "cannot assign"},
      {"x = sin(1, 2);", 1, 5, "sin() takes 1 argument"},
      {"x = 0x;", 1, 5, "without digits"},
      {"x = 0x123456789;", 1, 5, "out of range"},
  };
  for (const BadSource& c : cases) {
    SCOPED_TRACE(c.source);
    auto r = compile_source(c.source);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().line, c.line);
    EXPECT_EQ(r.error().column, c.column);
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
  }
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Nesting past the core's limit is an error, whether it comes from
// recursion (brackets, blocks, prefixes) or from long operator chains.
TEST(CompileErrors, NestingBeyondTheLimitIsRefused) {
  const size_t deep = kNestingLimit + 10;
  const std::vector<std::string> sources = {
      "x = " + repeat("(", deep) + "1" + repeat(")", deep) + ";",
      "function f() " + repeat("{", deep) + repeat("}", deep),
      "x = " + repeat("!", deep) + "y;",
      "x = " + repeat("@", deep) + "y;",  // the fuzzer's first find: stack overflow under ASan
      "x = y" + repeat(" + y", deep) + ";",
      "x = y" + repeat(".a", deep) + ";",
      "x = y" + repeat("[0]", deep) + ";",
      "x = " + repeat("f(", deep) + repeat(")", deep) + ";",
      "x = " + repeat("(y + ", deep) + "1" + repeat(")", deep) + ";",
      // Chains inside brackets add up: 41 levels of 100 additions each.
      "x = " + repeat("(", deep / 50) + "1" + repeat(repeat(" + y", 100) + ")", deep / 50) + ";",
      "if (a) x = 1;" + repeat(" else if (a) x = 1;", deep),
      "x = " + repeat("a ? b : ", deep) + "c;",
      "x = " + repeat("{", deep) + repeat("}", deep) + ";",
  };
  for (const std::string& s : sources) {
    SCOPED_TRACE(s.substr(0, 40));
    auto r = compile_source(s);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("nesting too deep"), std::string::npos) << r.error().message;
  }
  // Just inside the limit still compiles.
  auto ok = compile_source("x = y" + repeat(" + y", kNestingLimit / 2) + ";");
  EXPECT_TRUE(ok.has_value());
}

TEST(CompileErrors, SourceBeyondTheSizeLimitIsRefused) {
  std::string big = "x = 1;" + std::string(kMaxSourceBytes, ' ');
  auto r = compile_source(big);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().line, 1u);
  EXPECT_NE(r.error().message.find("source too large"), std::string::npos);
  big.resize(kMaxSourceBytes);  // exactly at the limit: compiles
  EXPECT_TRUE(compile_source(big).has_value());
}

// Layouts no corpus pair shows, checked through the loader.
TEST(CompilerLayout, WideStringIndexesAndWrappedJumpTargets) {
  // More than 256 strings: later indexes take the two-byte carrier.
  std::string src = "function f() {\n";
  for (int i = 0; i < 300; ++i) src += "  v" + std::to_string(i) + " = 1;\n";
  src += "}\n";
  auto bytes = compile_source(src);
  ASSERT_TRUE(bytes.has_value());
  ByteStream stream(*bytes);
  auto loaded = load_bytecode(stream);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  ASSERT_EQ(loaded->strings.size(), 300u);
  EXPECT_EQ(loaded->instructions[4 + 3 * 299].operand, (Operand{Operand::String{"v299"}}));

  // Jump operands are 16 bits: the pre-jump of a function past 65535
  // instructions wraps (here: 3 * 22000 + 7 instructions in all).
  std::string big = "function f() {\n" + repeat("  v = 1;\n", 22000) + "}\n";
  auto wrapped = compile_source(big);
  ASSERT_TRUE(wrapped.has_value());
  const size_t end = 1 + 3 + 22000 * 3 + 2 + 1;
  // Flags (12 bytes), functions (8 + 6), strings (8 + 2), then the
  // instructions header and "Jmp ImmShort hi lo".
  const std::string& b = *wrapped;
  const size_t code = 12 + (8 + 6) + (8 + 2);
  ASSERT_EQ(static_cast<uint8_t>(b[code + 8]), static_cast<uint8_t>(Opcode::Jmp));
  ASSERT_EQ(static_cast<uint8_t>(b[code + 9]), static_cast<uint8_t>(Opcode::ImmShort));
  uint16_t target = static_cast<uint16_t>((static_cast<uint8_t>(b[code + 10]) << 8) | static_cast<uint8_t>(b[code + 11]));
  EXPECT_EQ(target, static_cast<uint16_t>(end));
}

// An empty statement as a body (which the game's compiler crashes on)
// compiles like an empty block.
TEST(CompilerLayout, EmptyStatementBodiesCompileLikeEmptyBlocks) {
  const std::vector<std::pair<std::string, std::string>> same = {
      {"function f() { if (a); }", "function f() { if (a) {} }"},
      {"function f() { while (a); }", "function f() { while (a) {} }"},
      {"function f() { for (v : a); }", "function f() { for (v : a) {} }"},
      {"function f() { with (a); }", "function f() { with (a) {} }"},
  };
  for (const auto& [a, b] : same) {
    SCOPED_TRACE(a);
    auto x = compile_source(a);
    auto y = compile_source(b);
    ASSERT_TRUE(x.has_value()) << x.error().message;
    ASSERT_TRUE(y.has_value());
    EXPECT_EQ(*x, *y);
  }
}

// `x = v` as a value has v's type: a number needs no conversion before the
// test, a string does (as the real files show).
TEST(CompilerLayout, AnAssignmentAsAConditionConvertsAsItsValue) {
  auto bytes = compile_source("function f() { if (x = 0) {} if (x = \"m\") {} }");
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  EXPECT_EQ(listing(*bytes, 4, 9),
            "  4 PushVariable String(\"x\")\n  5 PushNumber Number(0)\n  6 Assign\n  7 Jne Number(8)\n"
            "  8 PushVariable String(\"x\")\n  9 PushString String(\"m\")\n  10 Assign\n  11 ConvertToFloat\n"
            "  12 Jne Number(13)\n");
}

// A translation is a string: `@` joins it without a conversion (real files
// show `_("Time Left: ") @ " "` so).
TEST(CompilerLayout, ATranslationJoinsUnconverted) {
  auto bytes = compile_source("x = _(\"a\") @ \"b\";");
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  EXPECT_EQ(listing(*bytes, 0, 6),
            "  0 PushVariable String(\"x\")\n  1 PushString String(\"a\")\n  2 GetTranslation\n"
            "  3 PushString String(\"b\")\n  4 Join\n  5 Assign\n");
}

}  // namespace
}  // namespace zorvan::compiler
