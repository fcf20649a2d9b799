/*
 * Turns failures into the text a user sees. failure_text() has with_hint() add an explanation,
 * which hint_for() picks by looking for known phrases in the message, and then puts the function's
 * label in front. The hints therefore depend on the exact wording of the messages: a reworded one
 * loses its hint but is still printed.
 */
#include "messages.h"

#include <array>
#include <utility>

namespace varnline_cli {

namespace {

constexpr std::string_view kNotBytecode = "not a GS2 bytecode file";
constexpr std::string_view kDamaged = "the file is damaged or was not written by the GS2 compiler";

// The opcodes only complete mode decodes.
constexpr std::array<std::string_view, 5> kCompleteOnly = {"SetArray", "Exp", "Log", "ObjIndices",
                                                           "MultiDimenArray"};

// The first match wins, and an empty view means no hint. The views returned point at literals, so
// with_hint() can grow the message without spoiling them.
std::string_view hint_for(std::string_view message, bool strict) {
  auto has = [&](std::string_view part) { return message.find(part) != std::string_view::npos; };
  if (has("failed to fill whole buffer")) return "the file is empty or truncated";
  if (has("No null terminator found")) return "the file is truncated or damaged";
  if (has("Invalid section type")) return kNotBytecode;
  if (has("Invalid section length") || has("Invalid opcode") || has("Invalid operand") ||
      has("is out of bounds. Length") || has("No previous instruction to set operand") ||
      has("has no target") || (has("Block at address") && has("is unreachable"))) {
    return kDamaged;
  }
  if (has("Maximum number of iterations reached")) return "the structure analysis gave up on this function's control flow";
  if (strict && has("Infinite loop not implemented yet")) return "run without --strict to print it as while (true)";
  constexpr std::string_view kUnimplemented = "Unimplemented Opcode: ";
  if (auto at = message.find(kUnimplemented); at != std::string_view::npos && strict) {
    std::string_view name = message.substr(at + kUnimplemented.size());
    for (std::string_view opcode : kCompleteOnly) {
      // The rest of the message must be exactly the opcode name: "Exp" matches, "Exp2" does not.
      if (name == opcode) return "run without --strict to decode it";
    }
  }
  return {};
}

}  // namespace

std::string with_hint(std::string message, bool strict) {
  std::string_view hint = hint_for(message, strict);
  if (!hint.empty()) {
    message += " (";
    message += hint;
    message += ')';
  }
  return message;
}

std::string function_label(const std::optional<std::string>& name) {
  if (!name) return "top-level code: ";
  return "function " + *name + ": ";
}

std::string failure_text(const zorvan::DecompileError& error, bool strict) {
  std::string text = with_hint(error.message, strict);
  // in_function is tested because an absent name alone would read as top-level code.
  if (error.in_function) return function_label(error.function) + text;
  return text;
}

}  // namespace varnline_cli
