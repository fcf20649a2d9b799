// The whole pipeline behind both front ends: bytes in, GS2 text or an error
// classified the way the Python module reports it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "decompiler/function_decompiler.h"
#include "emitter.h"

namespace zorvan {

struct DecompileError {
  enum class Kind : uint8_t {
    Os,       // file could not be opened or read  -> OSError
    Value,    // bytes are not a valid module       -> ValueError
    Runtime,  // a function failed to decompile     -> RuntimeError
    Lookup,   // decompile_function: no such name   -> LookupError
  };
  DecompileError(Kind kind, std::string message) : kind(kind), message(std::move(message)) {}

  Kind kind;
  std::string message;
  // Set when one function failed (Runtime): which one, the name absent for
  // the top-level code. The Python module leaves it out of its message.
  bool in_function = false;
  std::optional<std::string> function;
};

// What the per-function hook sees of one decompiled function.
struct FunctionReport {
  size_t index;               // the function's place in module order (0: the entry code)
  const Function& function;
  // Region-graph snapshots, oldest first (empty unless
  // options.decompiler.snapshots is set); those recorded before a failure too.
  const std::vector<Snapshot>& snapshots;
  const FunctionDecompilerError* error;  // null when the function decompiled
};
using FunctionHook = std::function<void(const FunctionReport&)>;

struct DecompileOptions {
  EmitterConfig emitter;        // as built from the Decompiler's options
  DecompilerOptions decompiler; // extras; the Python module leaves the defaults
  // Called once for every function the call decompiles, right after it
  // succeeded or failed (a failure still ends the call). Front ends that
  // draw the analysis (`varnline graph`, the fuzz harness) read the
  // snapshots here, so they run under the same limits as the text.
  FunctionHook on_function;
};

// Each call below bounds the copies, the structure work and the output (text
// and snapshots) of all the functions it decompiles together: by
// `options.decompiler.budget` when set (spent by the call), else by
// CallBudget::for_file over the whole input. Passing a limit fails the call
// with a Runtime error naming it.

// Reads a whole file. Errors: "No such file or directory (os error 2)",
// "file name contained an unexpected NUL byte", and so on.
Result<std::string, DecompileError> read_file(std::string_view path);

// Every function in module order, each followed by one "\n" (counted in the
// text's budget).
Result<std::string, DecompileError> decompile_module(std::string_view bytes, const DecompileOptions& options);

// The first function whose name equals `name` exactly, without a trailing "\n".
Result<std::string, DecompileError> decompile_named_function(std::string_view bytes, std::string_view name,
                                                             const DecompileOptions& options);

// Both calls above run on a helper thread with a large stack when the calling
// thread has too little left for trees at the nesting limit; these do the
// same work on the calling thread's own stack.
Result<std::string, DecompileError> decompile_module_here(std::string_view bytes, const DecompileOptions& options);
Result<std::string, DecompileError> decompile_named_function_here(std::string_view bytes, std::string_view name,
                                                                  const DecompileOptions& options);

// Runs `work` on the calling thread when it has stack enough for trees at the
// nesting limit, else on a helper thread with a large stack (see above).
void run_with_deep_stack(const std::function<void()>& work);

// Emitter configuration of a call: indent 0, step 4, top level, no SSA
// versions. `kandr` is true when the indent style, lower-cased with full
// Unicode rules, is exactly "kandr" (the caller lower-cases: the Python
// module with str.lower, so that e.g. the Kelvin sign counts as "k").
EmitterConfig make_emitter_config(bool minified, bool format_hex, bool kandr);

}  // namespace zorvan
