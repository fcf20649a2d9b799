// Readable text that must compile back to the very instructions it was read
// from: layouts where a plain reading prints a different program (a lost
// conversion, a literal the compiler changed, a jump out of the function).
// Each case is GS2 source compiled by varnline's compiler, lifted back, and
// expected to come back as written and to verify.
#include <gtest/gtest.h>

#include <string>

#include "compiler/compiler.h"
#include "readable/readable.h"

namespace zorvan::readable {
namespace {

std::string compiled(const std::string& source) {
  auto bytes = compiler::compile_source(source);
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message);
  return bytes ? *bytes : std::string();
}

ReadableText readable(const std::string& bytes) {
  auto text = decompile_readable(bytes, std::nullopt, ReadableOptions{});
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message);
  return text ? *text : ReadableText{};
}

struct Case {
  const char* name;
  const char* source;  // written as the printer writes it: it comes back unchanged
};

const Case kCases[] = {
    // Conversions the compiler adds to a value only when it is not already a
    // number (or a string, for `@`): on a number they were written.
    {"written_conversions",
     "function f()\n{\n    this.gold = float(-5) * float(1.5);\n    this.mixed = int(\"42\") + float(3);\n"
     "    this.s = @\"Row_\" @ temp.i;\n    this.t = float(temp.x) @ \"x\";\n    this.u = @(@temp.name);\n"
     "    this.v = this.list[float(2)];\n    this.w = -float(3);\n    this.y = temp.a in <float(1), 5>;\n"
     "    this.z = (@temp.p) + 1;\n    this.q = (@temp.p) == \"a\";\n}\n"},
};

TEST(ReadableVerify, TextComesBackAsWrittenAndCompilesToTheSameInstructions) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ReadableText text = readable(compiled(c.source));
    EXPECT_EQ(text.text, c.source);
    EXPECT_EQ(text.lifted, text.functions);
    EXPECT_EQ(text.verified, text.functions);
  }
}

}  // namespace
}  // namespace zorvan::readable
