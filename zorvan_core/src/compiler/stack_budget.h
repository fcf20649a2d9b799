// How much native stack a recursive walk of the compiler has used.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvan::compiler {

// The parser and the code generator recurse once per level of the source's
// nesting, and how many bytes a level takes depends on the build (sanitizers
// make frames several times larger). Besides kNestingLimit they stop, with
// the same "nesting too deep" error, once this much stack is used: far
// inside the 8 MiB main-thread stack and the CLI's worker stacks.
inline constexpr size_t kStackBudgetBytes = size_t{3} << 20;

class StackBudget {
 public:
  StackBudget() : base_(frame()) {}
  bool exceeded() const {
    uintptr_t now = frame();
    return (base_ > now ? base_ - now : now - base_) > kStackBudgetBytes;
  }

 private:
  // The frame address, not a local's: sanitizers may move locals elsewhere.
  [[gnu::always_inline]] static uintptr_t frame() {
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  }
  uintptr_t base_;
};

}  // namespace zorvan::compiler
