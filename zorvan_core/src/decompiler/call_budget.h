// Resource limits of one decompiling call, shared by every function the call
// decompiles: a file of many functions cannot multiply them.
//
// Copies: `Copy` duplicates a whole subtree, so a few bytes of input could ask
// for an exponential amount of memory; each copy spends the copied value's
// weight (AST envelopes plus leaf text). Output: indentation grows with depth,
// so the printed text of nested code can be quadratic in the input. Structure:
// some graphs let each pass of the analysis fold only one region, so its
// time can be quadratic in the number of blocks; its steps (about 10 ns each)
// are counted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zorvan {

struct CallBudget {
  static constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();

  uint64_t copy_limit = kUnlimited;    // weight all copies together may create
  uint64_t copies = 0;                 // spent so far
  uint64_t output_limit = kUnlimited;  // bytes of decompiled text
  uint64_t output = 0;                 // written so far
  uint64_t structure_limit = kUnlimited;  // steps of structure analysis
  uint64_t structure = 0;                 // done so far

  // Floors generous enough for any real script; real files print at most
  // about ten times their size.
  static constexpr uint64_t kCopyFloor = 2'000'000;
  static constexpr uint64_t kCopiesPerInstruction = 4;
  static constexpr uint64_t kOutputFloor = uint64_t{64} << 20;
  static constexpr uint64_t kOutputPerInputByte = 64;
  // Ordinary code takes about 100 steps a block.
  static constexpr uint64_t kStructureFloor = 200'000'000;
  static constexpr uint64_t kStructurePerInstruction = 200;

  static uint64_t copy_limit_for(uint64_t instruction_count) {
    return std::max(kCopyFloor, saturating_product(kCopiesPerInstruction, instruction_count));
  }
  static uint64_t output_limit_for(uint64_t input_bytes) {
    return std::max(kOutputFloor, saturating_product(kOutputPerInputByte, input_bytes));
  }
  static uint64_t structure_limit_for(uint64_t instruction_count) {
    return std::max(kStructureFloor, saturating_product(kStructurePerInstruction, instruction_count));
  }
  // The limits of a call over a file of `input_bytes` bytes holding
  // `instruction_count` instructions.
  static CallBudget for_file(uint64_t input_bytes, uint64_t instruction_count) {
    return CallBudget{.copy_limit = copy_limit_for(instruction_count),
                      .output_limit = output_limit_for(input_bytes),
                      .structure_limit = structure_limit_for(instruction_count)};
  }

  // Each returns false, spending nothing, when `amount` would pass the limit.
  bool spend_copies(uint64_t amount) { return spend(copies, copy_limit, amount); }
  bool spend_output(uint64_t amount) { return spend(output, output_limit, amount); }
  uint64_t output_left() const { return output_limit - output; }
  uint64_t structure_left() const { return structure_limit - structure; }
  // Structure work is measured after the fact; it may overshoot a little.
  void add_structure_work(uint64_t steps) { structure = steps > structure_left() ? structure_limit : structure + steps; }

 private:
  static uint64_t saturating_product(uint64_t a, uint64_t b) {
    return b != 0 && a > kUnlimited / b ? kUnlimited : a * b;
  }
  static bool spend(uint64_t& used, uint64_t limit, uint64_t amount) {
    if (amount > limit - used) return false;
    used += amount;
    return true;
  }
};

}  // namespace zorvan
