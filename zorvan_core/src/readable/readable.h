// Readable mode: GS2 source as a person would have written it, lifted by the
// rules of lifter.h. Beside the exact pipeline (decompile.h), sharing its
// loader, program model, AST and printer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decompile.h"

namespace zorvan::readable {

struct ReadableOptions {
  bool kandr = false;
  bool format_hex = false;
  // Compile each lifted function back and compare its instructions with the
  // original's (see verify.h).
  bool verify = true;
  // Limits shared by every function of the call (must outlive it); without
  // one, CallBudget::for_file over the input.
  CallBudget* budget = nullptr;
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
