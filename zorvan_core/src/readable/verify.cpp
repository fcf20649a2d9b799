#include "readable/verify.h"

#include <algorithm>

#include "bytecode_loader.h"
#include "compiler/compiler.h"
#include "module.h"

namespace zorvan::readable {
namespace {

// A function's instructions in address order, pointing into where they are
// held (no copies).
using Code = std::vector<const Instruction*>;

bool by_address(const Instruction* a, const Instruction* b) { return a->address < b->address; }

// The top-level code leaves out its final jump over the functions or its
// final Ret.
void drop_entry_end(Code& c) {
  if (c.empty()) return;
  const Opcode last = c.back()->opcode;
  if (last == Opcode::Jmp || last == Opcode::Ret) c.pop_back();
}

Code sorted_code(const Function& f) {
  Code c;
  size_t count = 0;
  for (const BasicBlock& b : f.blocks()) count += b.instructions.size();
  c.reserve(count);
  for (const BasicBlock& b : f.blocks()) {
    for (const Instruction& ins : b.instructions) c.push_back(&ins);
  }
  // Blocks are in address order already; sorting is for any other input.
  if (!std::is_sorted(c.begin(), c.end(), by_address)) std::stable_sort(c.begin(), c.end(), by_address);
  if (!f.id().name) drop_entry_end(c);
  return c;
}

// Position of a jump target in the list; list.size() + 1 for any address
// outside it.
size_t position(const Code& c, const Instruction& ins) {
  if (!ins.operand || !ins.operand->is_number()) return c.size() + 1;
  const auto value = std::get<Operand::Number>(ins.operand->value).value;
  auto it = std::lower_bound(c.begin(), c.end(), static_cast<uint64_t>(static_cast<int64_t>(value)),
                             [](const Instruction* x, uint64_t a) { return x->address < a; });
  if (value < 0 || it == c.end() || (*it)->address != static_cast<uint64_t>(value)) return c.size() + 1;
  return static_cast<size_t>(it - c.begin());
}

std::string shown(const Code& c, const Instruction& ins) {
  std::string text(opcode_name(ins.opcode));
  if (takes_jump_target(ins.opcode)) {
    const size_t p = position(c, ins);
    return text + (p > c.size() ? " out of the function" : " -> " + std::to_string(p));
  }
  if (ins.operand) text += " " + ins.operand->debug_string();
  return text;
}

std::optional<std::string> first_difference_in(const Code& a, const Code& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t k = 0; k < n; ++k) {
    const Instruction& x = *a[k];
    const Instruction& y = *b[k];
    bool same = x.opcode == y.opcode;
    if (same && takes_jump_target(x.opcode)) {
      same = position(a, x) == position(b, y);
    } else if (same) {
      same = x.operand == y.operand;
    }
    if (!same) {
      return "instruction " + std::to_string(k) + " is " + shown(a, x) + " but compiles as " + shown(b, y);
    }
  }
  if (a.size() != b.size()) {
    return "it has " + std::to_string(a.size()) + " instructions but compiles to " + std::to_string(b.size());
  }
  return std::nullopt;
}

// The compiled text's functions as the program model would hold them (the
// instructions each function reaches, in address order), read straight from
// the loader without building blocks and graphs.
class Compiled {
 public:
  // nullopt where Module::from_bytes would fail on the same bytes.
  static std::optional<Compiled> load(std::string_view bytes) {
    ByteStream stream(bytes);
    auto loaded = load_bytecode(stream);
    if (!loaded) return std::nullopt;
    Compiled c;
    c.loaded_ = std::move(*loaded);
    if (!c.distribute()) return std::nullopt;
    return c;
  }

  // The instructions of the function named `name` (the top-level code for
  // nullopt), or nullopt when the text has no such function.
  std::optional<Code> code_of(const std::optional<std::string>& name) const {
    size_t index = 0;
    if (name) {
      auto it = loaded_.function_index.find(*name);
      if (it == loaded_.function_index.end() || !created_[it->second]) return std::nullopt;
      index = it->second;
    }
    Code code = functions_[index];
    if (!name) drop_entry_end(code);
    return code;
  }

 private:
  // Gives each function the blocks it owns, in address order. A function
  // exists once it owns an instruction (the top-level code always does);
  // two of them at one address make no module.
  bool distribute() {
    const auto& starts = loaded_.block_starts;
    const auto& instructions = loaded_.instructions;
    const uint64_t count = instructions.size();
    const auto& map = loaded_.function_map;
    functions_.assign(map.size(), {});
    created_.assign(map.size(), false);
    created_[0] = true;
    std::vector<uint64_t> addresses{0};
    for (size_t node = 0; node < starts.size(); ++node) {
      const uint32_t owner = loaded_.block_to_function[node];
      if (owner == kNoOwner) continue;
      const uint64_t begin = starts[node];
      const uint64_t end = std::min<uint64_t>(node + 1 < starts.size() ? starts[node + 1] : count, count);
      if (begin >= end) continue;
      if (!created_[owner]) {
        created_[owner] = true;
        addresses.push_back(map[owner].second);
      }
      for (uint64_t a = begin; a < end; ++a) functions_[owner].push_back(&instructions[a]);
    }
    std::sort(addresses.begin(), addresses.end());
    return std::adjacent_find(addresses.begin(), addresses.end()) == addresses.end();
  }

  LoadedBytecode loaded_;
  std::vector<Code> functions_;  // by function_map position
  std::vector<bool> created_;
};

}  // namespace

std::optional<std::string> first_difference(const Function& original, const Function& recompiled) {
  return first_difference_in(sorted_code(original), sorted_code(recompiled));
}

namespace {

std::optional<std::string> compare_in(const Function& original, const Compiled& compiled) {
  auto code = compiled.code_of(original.id().name);
  if (!code) return std::string("the compiled text has no function of this name");
  return first_difference_in(sorted_code(original), *code);
}

std::string compile_error(const compiler::CompileError& e) {
  return "it does not compile: line " + std::to_string(e.line) + ", column " + std::to_string(e.column) + ": " +
         e.message;
}

}  // namespace

// Where the loader's reading cannot stand for the module (it never
// happens with the compiler's output), the module itself is built.
static std::optional<std::string> compare_in(const Function& original, std::string_view bytes) {
  if (auto compiled = Compiled::load(bytes)) return compare_in(original, *compiled);
  auto module = Module::from_bytes(bytes);
  if (!module) return "the compiled text does not load: " + module.error().to_string();
  auto id = module->get_function_id_by_name(original.id().name);
  if (!id) return std::string("the compiled text has no function of this name");
  auto function = module->get_function_by_id(*id);
  if (!function) return std::string("the compiled text has no function of this name");
  return first_difference(original, **function);
}

std::vector<std::optional<std::string>> verify_functions(const std::vector<const Function*>& originals,
                                                         const std::vector<std::string_view>& texts) {
  std::vector<std::optional<std::string>> result(originals.size());
  std::string whole;
  size_t length = 0;
  for (std::string_view t : texts) length += t.size() + 1;
  whole.reserve(length);
  for (std::string_view t : texts) {
    whole += t;
    whole += '\n';
  }
  if (auto bytes = compiler::compile_source(whole)) {
    if (auto compiled = Compiled::load(*bytes)) {
      for (size_t k = 0; k < originals.size(); ++k) result[k] = compare_in(*originals[k], *compiled);
      return result;
    }
    if (auto module = Module::from_bytes(*bytes)) {
      for (size_t k = 0; k < originals.size(); ++k) result[k] = compare_in(*originals[k], *bytes);
      return result;
    }
  }
  for (size_t k = 0; k < originals.size(); ++k) {
    auto bytes = compiler::compile_source(texts[k]);
    if (!bytes) {
      result[k] = compile_error(bytes.error());
      continue;
    }
    result[k] = compare_in(*originals[k], *bytes);
  }
  return result;
}

}  // namespace zorvan::readable
