// Readable mode: GS2 source as a person would have written it, lifted by the
// rules of lifter.h. Beside the exact pipeline (decompile.h), sharing its
// loader, program model, AST and printer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "decompile.h"

namespace zorvan::readable {

// A construct a readable rule recognised: the addresses of its first and
// last instruction, and what it became ("if", "if/else", "while", "for",
// "for each", "switch", "with", "new").
struct ConstructSpan {
  uint64_t first = 0;
  uint64_t last = 0;
  std::string kind;
};

// What readable mode did with one function, for pictures of its work.
struct ReadableFunctionReport {
  size_t index;  // the function's place in the module
  const Function& function;
  const std::vector<ConstructSpan>& constructs;  // in the order they were finished
  // Empty when the function was lifted; else why it is printed in complete mode.
  std::string fallback_reason;
};

struct ReadableOptions {
  bool kandr = false;
  bool format_hex = false;
  // Compile each lifted function back and compare its instructions with the
  // original's (see verify.h).
  bool verify = true;
  // Limits shared by every function of the call (must outlive it); without
  // one, CallBudget::for_file over the input.
  CallBudget* budget = nullptr;
  // Called after each function is lifted (or fell back), with the
  // constructs its rules recognised; recording them costs nothing without it.
  std::function<void(const ReadableFunctionReport&)> on_function = {};
};

struct ReadableText {
  std::string text;
  uint64_t functions = 0;  // functions printed
  uint64_t lifted = 0;     // of those, lifted in readable form (the rest fell back)
  uint64_t verified = 0;   // of the lifted, compiled back to the same instructions (0 unless verify)
};

// Every function in module order (or only the first one named
// `function_name`), each followed by one "\n". A function no rule explains
// is printed in complete mode under a comment naming it and the reason; with
// `verify`, a lifted function that does not compile back to its own
// instructions gets one comment line above it naming the first difference.
// Fails only when the bytes are no module (Value), a named function is
// missing (Lookup) or a limit of the call budget is passed (Runtime).
Result<ReadableText, DecompileError> decompile_readable(std::string_view bytes,
                                                        std::optional<std::string_view> function_name,
                                                        const ReadableOptions& options);
// The same on the calling thread's own stack (decompile_readable moves to a
// thread with a large stack when the caller has too little left).
Result<ReadableText, DecompileError> decompile_readable_here(std::string_view bytes,
                                                             std::optional<std::string_view> function_name,
                                                             const ReadableOptions& options);

}  // namespace zorvan::readable
