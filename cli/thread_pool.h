// Runs one function on several threads at once, each with a deep stack.
#pragma once

#include <cstddef>
#include <functional>

#include "common.h"

namespace varnline_cli {

// Stack of every extra thread: the core's tree walks go as deep as its
// nesting limit, and a thread's default stack depends on the process limits
// (2 MiB when the stack limit is unlimited).
inline constexpr size_t kWorkerStackBytes = zorvan::kDeepStackBytes;

// Calls `body` on the calling thread and on up to `count - 1` new threads,
// and returns when every call has returned. Fewer threads run when the
// system refuses more; the number that ran is returned. `body` must not throw.
unsigned run_in_parallel(unsigned count, const std::function<void()>& body);

}  // namespace varnline_cli
