// The readable pipeline over a whole file: load, lift each function, print;
// a function that cannot be lifted falls back to complete mode.
#include "readable/readable.h"

#include <algorithm>

#include "module.h"
#include "readable/lifter.h"
#include "readable/verify.h"

namespace zorvan::readable {
namespace {

// Instructions a function may step, retries included: ordinary code steps
// each instruction a few times.
constexpr uint64_t kWorkPerInstruction = 64;
// The floor decides up to 15,625 instructions, where 64 steps each reach 1,000,000; beyond that
// the limit grows with the function.
constexpr uint64_t kWorkFloor = 1'000'000;

uint64_t instruction_count(const Function& function) {
  uint64_t n = 0;
  for (const BasicBlock& block : function.blocks()) n += block.instructions.size();
  return n;
}

std::string function_label(const Function& function) {
  return function.id().name ? "function " + *function.id().name : std::string("the top-level code");
}

// The explaining comment line comes first, then the complete-mode text. Only a call limit is
// returned as an error; another failure becomes a second comment line, so the remaining functions
// still get printed.
Result<std::string, DecompileError> fallback(const Function& function, const EmitterConfig& config,
                                             const LiftError& why, CallBudget& budget) {
  std::string text = "// varnline: " + function_label(function) + " is printed in complete mode: " + why.to_string() + "\n";
  DecompilerOptions options;
  options.complete = true;
  options.budget = &budget;
  FunctionDecompiler decompiler(function, options);
  EmitterConfig raw = config;
  // Works on a copy because `config` is shared by the functions still to come.
  raw.readable = false;
  auto exact = decompiler.decompile(raw);
  if (!exact) {
    // A limit of the call ends the call, as in the exact pipeline.
    if (exact.error().call_limit) return unexpected(DecompileError{DecompileError::Kind::Runtime, exact.error().to_string()});
    text += "// varnline: and complete mode fails on it too: " + exact.error().to_string();
    return text;
  }
  return text + *exact;
}

// Appends `text` when the output budget allows it.
Result<void, DecompileError> spend(CallBudget& budget, uint64_t size, std::string& out, std::string_view text) {
  if (!budget.spend_output(size)) {
    return unexpected(DecompileError{DecompileError::Kind::Runtime,
                                     FunctionDecompilerError::output_too_large(budget.output_limit).to_string()});
  }
  out += text;
  return {};
}

// Lifts and prints one function, charging the shared budget for both. `lifted` tells the caller
// whether the text came from the lifter or from fallback, and an error result ends the whole call.
Result<std::string, DecompileError> one_function(const Function& function, const Module& module,
                                                 const FloatSpellings& spellings, const EmitterConfig& config,
                                                 CallBudget& budget, bool& lifted, std::vector<uint64_t>& inlined,
                                                 const ReadableOptions& options, size_t index) {
  const uint64_t n = instruction_count(function);
  // A function of 100 instructions gets max(1,000,000, 6,400) = 1,000,000 steps, or whatever the
  // call has left if that is less.
  const uint64_t limit = std::min(budget.structure_left(), std::max(kWorkFloor, kWorkPerInstruction * n));
  Lifter lifter(function, limit, budget);
  std::vector<uint64_t> mine;
  lifter.set_module(&module, &mine);
  lifter.set_float_spellings(&spellings);
  std::vector<ConstructSpan> constructs;
  if (options.on_function) lifter.set_trace(&constructs);
  auto node = lifter.lift();
  // Charged before the outcome is looked at, so failed lifts use up the call's budget too.
  budget.add_structure_work(lifter.work_done());
  lifted = node.has_value();
  if (options.on_function) {
    // Runs ahead of the fallback, so failed lifts are reported as well, with their error text; an
    // empty string means success.
    options.on_function(ReadableFunctionReport{index, function, constructs, node ? std::string() : node.error().to_string()});
  }
  if (!node) return fallback(function, config, node.error(), budget);
  // Merged only after a successful lift. Following a failed one the addresses are dropped, so
  // those lambdas keep their own place in the output.
  inlined.insert(inlined.end(), mine.begin(), mine.end());
  Emitter emitter(config, budget.output_left());
  EmitResult printed = emitter.emit(*node);
  // The emitter was given the remaining output as its limit; the real size is charged only if it
  // did not stop there.
  if (printed.stopped || !budget.spend_output(printed.text.size())) {
    return unexpected(DecompileError{DecompileError::Kind::Runtime,
                                     FunctionDecompilerError::output_too_large(budget.output_limit).to_string()});
  }
  // The top-level code ends each statement with a line feed itself.
  if (!printed.text.empty() && printed.text.back() == '\n') printed.text.pop_back();
  return std::move(printed.text);
}

}  // namespace

// The callback leaves its result in the optional, so it must have run by the time
// run_with_deep_stack returns.
Result<ReadableText, DecompileError> decompile_readable(std::string_view bytes,
                                                        std::optional<std::string_view> function_name,
                                                        const ReadableOptions& options) {
  std::optional<Result<ReadableText, DecompileError>> result;
  run_with_deep_stack([&] { result.emplace(decompile_readable_here(bytes, function_name, options)); });
  return std::move(*result);
}

// Works in stages: load the module, turn each wanted function into a piece, drop the lambdas
// printed elsewhere, optionally verify, then join the pieces. The counts in `result` are adjusted
// along the way, so the stages depend on this order.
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
    // `fresh` is declared outside this block because `budget` points into it for the rest of the
    // call. A budget supplied by the caller is used instead and keeps what was spent on it.
    budget = &fresh.emplace(CallBudget::for_file(bytes.size(), instructions));
  }
  EmitterConfig config = EmitterConfig::starting(false, options.format_hex, options.kandr, false);
  config.readable = true;

  ReadableText result;
  struct Piece {
    // Points into `module`, which must outlive the pieces.
    const Function* function;
    std::string text;
    bool lifted;
  };
  std::vector<Piece> pieces;
  std::vector<uint64_t> inlined;  // lambdas printed inside their function
  const FloatSpellings spellings = float_spellings(*module);
  for (size_t index = 0; index < module->functions().size(); ++index) {
    const Function& function = module->functions()[index];
    // An unnamed function never matches a requested name, and the break below stops at the first
    // match.
    if (function_name && (!function.id().name || *function.id().name != *function_name)) continue;
    bool lifted = false;
    std::string text =
        ZV_TRY(one_function(function, *module, spellings, config, *budget, lifted, inlined, options, index));
    // Counted before the empty top-level code is skipped; the zero test after the loop relies on
    // this to mean that no name matched.
    ++result.functions;
    if (lifted) ++result.lifted;
    // Files with functions only have no top-level code to show.
    if (!function.id().name && text.empty() && lifted) {
      // No piece is kept, so verify_functions will not see this one and it is counted here.
      if (options.verify) ++result.verified;
      continue;
    }
    pieces.push_back(Piece{&function, std::move(text), lifted});
    if (function_name) break;
  }
  if (function_name && result.functions == 0) {
    return unexpected(DecompileError{DecompileError::Kind::Lookup, "Function '" + std::string(*function_name) + "' not found"});
  }
  // A lambda prints where its function uses it, not on its own.
  std::erase_if(pieces, [&](const Piece& p) {
    // Matched by address once the loop is over, since a lambda may be listed before the function
    // that uses it.
    const bool gone = std::find(inlined.begin(), inlined.end(), p.function->id().address) != inlined.end();
    if (gone) {
      --result.functions;
      if (p.lifted) --result.lifted;
    }
    return gone;
  });
  // Indexed like `pieces`, so it is sized only after the erase.
  std::vector<std::optional<std::string>> notes(pieces.size());
  if (options.verify) {
    std::vector<const Function*> originals;
    std::vector<std::string_view> texts;
    // Maps a verifier result back to its piece: with pieces lifted, not lifted, lifted, `at` is 0,
    // 2 and checked[1] belongs to pieces[2].
    std::vector<size_t> at;
    for (size_t k = 0; k < pieces.size(); ++k) {
      if (!pieces[k].lifted) continue;
      originals.push_back(pieces[k].function);
      // A view into the piece's own string, so `pieces` must not change until verify_functions
      // returns.
      texts.push_back(pieces[k].text);
      at.push_back(k);
    }
    auto checked = verify_functions(originals, texts);
    for (size_t k = 0; k < at.size(); ++k) {
      // A value in checked[k] is the reason verification failed; an empty one counts as verified.
      if (checked[k]) notes[at[k]] = "// varnline: not verified: " + *checked[k] + "\n";
      else ++result.verified;
    }
  }
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (k > 0) ZV_TRY_VOID(spend(*budget, 1, result.text, "\n"));  // a blank line between functions
    if (notes[k]) ZV_TRY_VOID(spend(*budget, notes[k]->size(), result.text, *notes[k]));
    // Appended without spend because one_function already charged lifted text; a second charge
    // would count it twice.
    result.text += pieces[k].text;
    // Ends each piece's last line: pieces "a" and "b" join as a, a blank line, b and a final line
    // feed.
    ZV_TRY_VOID(spend(*budget, 1, result.text, "\n"));
  }
  return result;
}

}  // namespace zorvan::readable
