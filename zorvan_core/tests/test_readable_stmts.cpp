// Readable mode on the statement and value layouts that leave the stack
// unbalanced or that put an instruction where an expression does not expect
// one: string casts of elements, values the compiler leaves on the stack
// (bare expression statements, unpopped calls as unbraced bodies) and `new`
// with several arguments. Each case is GS2 source compiled with varnline's
// compiler, lifted back, and verified by compiling the text again.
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

struct RoundTrip {
  const char* name;
  const char* source;    // compiled first
  const char* expected;  // the readable text of the whole file; nullptr: the source itself
};

void expect_round_trips(const RoundTrip* cases, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    const RoundTrip& c = cases[k];
    SCOPED_TRACE(c.name);
    const ReadableText text = readable(compiled(c.source));
    EXPECT_EQ(text.text, c.expected ? c.expected : c.source);
    EXPECT_EQ(text.lifted, text.functions);
    EXPECT_EQ(text.verified, text.functions);
  }
}

// `@` on an element or an array literal is followed by an AccessMember that
// takes the cast value as a member name; `.(@v)` compiles as an Add; a cast
// tested by a condition or followed by another conversion was written.
const RoundTrip kStringCasts[] = {
    {"cast_of_an_element",
     "function f()\n{\n    this.label = @this.slots[2];\n    temp.t = \"Slot: \" @ @this.slots[this.i];\n}\n",
     nullptr},
    {"cast_of_an_array_literal_in_a_condition",
     "function f()\n{\n    if (@(this.tint != @{1, 1, 1}))\n        reset();\n}\n", nullptr},
    {"cast_name_as_member_of_temp",
     "function f(v)\n{\n    temp.(@v) = this.defaults[v];\n    return temp.(@v);\n}\n", nullptr},
    {"cast_before_another_conversion",
     "function f(v)\n{\n    if (@this.box)\n    {\n        this.n = @v @ \" selected\";\n    }\n}\n", nullptr},
};

TEST(ReadableStatements, StringCastsComeBackAsWritten) {
  expect_round_trips(kStringCasts, std::size(kStringCasts));
}

}  // namespace
}  // namespace zorvan::readable
