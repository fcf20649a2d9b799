// Readable mode on conditions and jumps the compiler lays out unusually:
// `!` over an && / || chain, while loops inside an if that reuse the if's
// labels, calls left unpopped as for-init and for-post, continue inside a
// switch. Each source is compiled with varnline's compiler, lifted, printed
// and verified by compiling the text again.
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
  const char* source;  // written as the printer writes it: it must come back unchanged
};

void expect_round_trips(const Case& c) {
  SCOPED_TRACE(c.name);
  const ReadableText text = readable(compiled(c.source));
  EXPECT_EQ(text.text, c.source);
  EXPECT_EQ(text.lifted, text.functions);
  EXPECT_EQ(text.verified, text.functions);
}

// `!(a && b)` compiles without a ShortCircuitEnd: the chain's jumps land on
// the LogicalNot. As a value and as an if condition, alone and inside a
// larger condition.
const Case kNegatedChains[] = {
    {"value_and", "function f()\n{\n    temp.x = !(this.a && this.b);\n}\n"},
    {"value_or_of_comparisons", "function f()\n{\n    temp.x = !(this.a == 1 || this.b < 2);\n}\n"},
    {"if_and", "function f()\n{\n    if (!(this.a && this.b))\n    {\n        this.c = 1;\n    }\n}\n"},
    {"if_or_then_and", "function f()\n{\n    if (!(this.a || this.b) && this.c)\n    {\n        this.d = 1;\n    }\n}\n"},
    {"if_negated_or_alternative",
     "function f()\n{\n    if (!(this.a && this.b) || this.c)\n    {\n        this.d = 1;\n    }\n}\n"},
    {"in_range_operands",
     "function f()\n{\n    if (!(player.x in <1, 5> && player.y in <1, 2>))\n    {\n        this.d = 1;\n"
     "    }\n}\n"},
    {"inner_not_is_not_the_chain_end", "function f()\n{\n    temp.x = this.a || !this.b;\n}\n"},
};

TEST(ReadableConditions, NegatedChainsComeBackAsWritten) {
  for (const Case& c : kNegatedChains) expect_round_trips(c);
}

}  // namespace
}  // namespace zorvan::readable
