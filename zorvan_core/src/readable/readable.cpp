// The readable pipeline over a whole file: load, lift each function, print;
// a function that cannot be lifted falls back to complete mode.
#include "readable/readable.h"

#include <algorithm>

#include "module.h"
#include "readable/lifter.h"

namespace zorvan::readable {
namespace {

// Instructions a function may step, retries included: ordinary code steps
// each instruction a few times.
constexpr uint64_t kWorkPerInstruction = 64;
constexpr uint64_t kWorkFloor = 1'000'000;

uint64_t instruction_count(const Function& function) {
  uint64_t n = 0;
  for (const BasicBlock& block : function.blocks()) n += block.instructions.size();
  return n;
}

std::string function_label(const Function& function) {
  return function.id().name ? "function " + *function.id().name : std::string("the top-level code");
}

Result<std::string, DecompileError> fallback(const Function& function, const EmitterConfig& config,
                                             const LiftError& why, CallBudget& budget) {
  std::string text = "// varnline: " + function_label(function) + " is printed in complete mode: " + why.to_string() + "\n";
  DecompilerOptions options;
  options.complete = true;
  options.budget = &budget;
  FunctionDecompiler decompiler(function, 10000, false, options);
  EmitterConfig raw = config;
  raw.readable = false;
  auto exact = decompiler.decompile(raw);
  if (!exact) {
    // A limit of the call ends the call, as in the exact pipeline.
    const std::string message = exact.error().to_string();
    const bool limit = message.find("exceed") != std::string::npos && message.find("the limit of") != std::string::npos;
    if (limit || message.find("its work limit") != std::string::npos) {
      return unexpected(DecompileError{DecompileError::Kind::Runtime, message});
    }
    text += "// varnline: and complete mode fails on it too: " + exact.error().to_string();
    return text;
  }
  return text + *exact;
}

Result<std::string, DecompileError> one_function(const Function& function, const EmitterConfig& config,
                                                 CallBudget& budget, bool& lifted) {
  const uint64_t n = instruction_count(function);
  const uint64_t limit = std::min(budget.structure_left(), std::max(kWorkFloor, kWorkPerInstruction * n));
  Lifter lifter(function, limit);
  auto node = lifter.lift();
  budget.add_structure_work(lifter.work_done());
  lifted = node.has_value();
  if (!node) return fallback(function, config, node.error(), budget);
  Emitter emitter(config, budget.output_left());
  EmitResult printed = emitter.emit(*node);
  if (printed.stopped || !budget.spend_output(printed.text.size())) {
    return unexpected(DecompileError{DecompileError::Kind::Runtime,
                                     FunctionDecompilerError::output_too_large(budget.output_limit).to_string()});
  }
  return std::move(printed.text);
}

}  // namespace

Result<ReadableText, DecompileError> decompile_readable(std::string_view bytes,
                                                        std::optional<std::string_view> function_name,
                                                        const ReadableOptions& options) {
  std::optional<Result<ReadableText, DecompileError>> result;
  run_with_deep_stack([&] { result.emplace(decompile_readable_here(bytes, function_name, options)); });
  return std::move(*result);
}

Result<ReadableText, DecompileError> decompile_readable_here(std::string_view bytes,
                                                             std::optional<std::string_view> function_name,
                                                             const ReadableOptions& options) {
  auto module = Module::from_bytes(bytes);
  if (!module) return unexpected(DecompileError{DecompileError::Kind::Value, module.error().to_string()});
  std::optional<CallBudget> fresh;
  CallBudget* budget = options.budget;
  if (budget == nullptr) {
    uint64_t instructions = 0;
    for (const Function& f : module->functions()) instructions += instruction_count(f);
    budget = &fresh.emplace(CallBudget::for_file(bytes.size(), instructions));
  }
  EmitterConfig config = EmitterConfig::starting(false, options.format_hex, options.kandr, false);
  config.readable = true;

  ReadableText result;
  for (const Function& function : module->functions()) {
    if (function_name) {
      if (!function.id().name || *function.id().name != *function_name) continue;
    }
    bool lifted = false;
    std::string text = ZV_TRY(one_function(function, config, *budget, lifted));
    // Files with functions only have no top-level code to show.
    if (!function.id().name && text.empty()) {
      ++result.functions;
      ++result.lifted;
      continue;
    }
    result.text += text;
    if (!budget->spend_output(1)) {
      return unexpected(DecompileError{DecompileError::Kind::Runtime,
                                       FunctionDecompilerError::output_too_large(budget->output_limit).to_string()});
    }
    result.text += '\n';
    ++result.functions;
    if (lifted) ++result.lifted;
    if (function_name) return result;
  }
  if (function_name) {
    return unexpected(DecompileError{DecompileError::Kind::Lookup, "Function '" + std::string(*function_name) + "' not found"});
  }
  return result;
}

}  // namespace zorvan::readable
