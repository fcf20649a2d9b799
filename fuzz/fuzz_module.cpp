// Fuzz target: the loader and the program model. Every input must give a
// Module or a ModuleError with a non-empty UTF-8 text; a Module's functions
// must be entry first, with known blocks whose successors exist.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_common.h"
#include "module.h"

using namespace zorvan;
using zorvan_fuzz::finding;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    auto module = Module::from_bytes(bytes);
    if (!module) {
      const std::string text = module.error().to_string();
      if (text.empty() || !zorvan_fuzz::is_utf8(text)) finding("bad ModuleError text", text);
      return 0;
    }
    const auto& functions = module->functions();
    if (functions.empty() || functions.front().id().name) finding("module without entry function first", "");
    for (const Function& function : functions) {
      if (function.blocks().empty()) finding("function without blocks", function.id().to_string());
      for (const BasicBlock& block : function.blocks()) {
        auto successors = function.get_successors(block.id);
        if (!successors) finding("successors of a listed block", successors.error().to_string());
        for (const BasicBlockId& next : *successors)
          if (!function.get_basic_block_by_id(next)) finding("successor is not a block", next.to_string());
      }
      auto order = function.get_reverse_post_order(function.get_entry_basic_block().id);
      if (!order) finding("reverse post-order from the entry", order.error().to_string());
    }
  } catch (const InternalError& error) {
    finding("InternalError", error.what());
  }
  return 0;
}
