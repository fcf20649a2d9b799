// Verification of readable text: compiled back with varnline's compiler, each
// function must give the original function's instructions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "function.h"

namespace zorvan::readable {

// The first place where `recompiled` differs from `original`, or nullopt when
// both hold the same instructions: same opcodes and operands in address order,
// jump targets compared by position in their function (any address outside
// the function counts as one place). For the top-level code the final jump
// over the functions, or the final Ret, is left out on both sides.
std::optional<std::string> first_difference(const Function& original, const Function& recompiled);

// Compiles `texts` (readable function texts of `originals`, in the same order)
// and returns, for each, nullopt when it verifies and otherwise one line
// naming the first difference or the compile error. The texts are compiled as
// one file; when that fails, one at a time.
std::vector<std::optional<std::string>> verify_functions(const std::vector<const Function*>& originals,
                                                         const std::vector<std::string_view>& texts);

}  // namespace zorvan::readable
