// What the readable-mode tests share: GS2 source compiled by varnline's
// compiler, lifted back, printed, and verified by compiling the text again.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "compiler/compiler.h"
#include "readable/readable.h"

namespace zorvan::readable::test_support {

inline std::string compiled(const std::string& source) {
  auto bytes = compiler::compile_source(source);
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message);
  return bytes ? *bytes : std::string();
}

inline ReadableText readable(const std::string& bytes, const ReadableOptions& options = {}) {
  auto text = decompile_readable(bytes, std::nullopt, options);
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message);
  return text ? *text : ReadableText{};
}

struct RoundTrip {
  const char* name;
  const char* source;              // compiled first
  const char* expected = nullptr;  // the readable text of the whole file; nullptr: the source itself
};

// The source comes back as expected, every function lifted and verified.
inline void expect_round_trip(const RoundTrip& c) {
  SCOPED_TRACE(c.name);
  const ReadableText text = readable(compiled(c.source));
  EXPECT_EQ(text.text, c.expected ? c.expected : c.source);
  EXPECT_EQ(text.lifted, text.functions);
  EXPECT_EQ(text.verified, text.functions);
}

template <size_t N>
void expect_round_trips(const RoundTrip (&cases)[N]) {
  for (const RoundTrip& c : cases) expect_round_trip(c);
}

}  // namespace zorvan::readable::test_support
