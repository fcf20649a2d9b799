#include "handler_registry.h"

#include <cstddef>

namespace zorvan {
namespace {

const OpcodeHandler* address_of(const OpcodeHandler& (*accessor)()) { return &accessor(); }
const OpcodeHandler* address_of(std::nullptr_t) { return nullptr; }

// Both tables come from opcodes.def: the plain handlers from the handler
// column, the complete-mode ones from the last column, and every built-in
// call goes to builtin_call_handler by its mode.
HandlerTable build_registry() {
  HandlerTable table{};
#define ZV_OPCODE(name, byte, handler, complete) table[byte] = address_of(handler);
#define ZV_BUILTIN(name, byte, mode, ...) \
  if (BuiltinMode::mode == BuiltinMode::Always) table[byte] = &builtin_call_handler();
#include "opcodes.def"
  return table;
}

HandlerTable build_complete_mode_handlers() {
  HandlerTable table{};
#define ZV_OPCODE(name, byte, handler, complete) table[byte] = address_of(complete);
#define ZV_BUILTIN(name, byte, mode, ...) \
  if (BuiltinMode::mode == BuiltinMode::CompleteOnly) table[byte] = &builtin_call_handler();
#include "opcodes.def"
  return table;
}

}  // namespace

// Function-local statics: built once on first use, thread-safe by the
// language's guarantee, read-only afterwards.
const HandlerTable& handler_registry() {
  static const HandlerTable table = build_registry();
  return table;
}

const HandlerTable& complete_mode_handlers() {
  static const HandlerTable table = build_complete_mode_handlers();
  return table;
}

}  // namespace zorvan
