// Fuzz target: the GS2 compiler. Every input must give either a .gs2bc file
// that the loader reads back, or an error with a 1-based position and a
// non-empty UTF-8 message; never a crash, a hang or an InternalError.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bytecode_loader.h"
#include "compiler/compiler.h"
#include "fuzz_common.h"

using namespace zorvan;
using zorvan_fuzz::finding;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  try {
    auto compiled = compiler::compile_source(source);
    if (!compiled) {
      const auto& e = compiled.error();
      if (e.line == 0 || e.column == 0) finding("error without a position", e.message);
      if (e.message.empty() || !zorvan_fuzz::is_utf8(e.message)) finding("bad error message", e.message);
      return 0;
    }
    ByteStream stream(*compiled);
    auto loaded = load_bytecode(stream);
    if (!loaded) finding("compiled file does not load", loaded.error().to_string());
    if (compiled->back() != '\n') finding("no trailing line feed", "");
  } catch (const InternalError& error) {
    finding("InternalError", error.what());
  }
  return 0;
}
