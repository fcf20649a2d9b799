#include "readable/verify.h"

#include <algorithm>

#include "compiler/compiler.h"
#include "module.h"

namespace zorvan::readable {
namespace {

struct Code {
  std::vector<Instruction> list;
};

Code sorted_code(const Function& f) {
  Code c;
  for (const BasicBlock& b : f.blocks()) c.list.insert(c.list.end(), b.instructions.begin(), b.instructions.end());
  std::sort(c.list.begin(), c.list.end(), [](const Instruction& a, const Instruction& b) { return a.address < b.address; });
  if (!f.id().name && !c.list.empty()) {
    const Opcode last = c.list.back().opcode;
    if (last == Opcode::Jmp || last == Opcode::Ret) c.list.pop_back();
  }
  return c;
}

// Position of a jump target in the list; list.size() + 1 for any address
// outside it.
size_t position(const Code& c, const Instruction& ins) {
  if (!ins.operand || !ins.operand->is_number()) return c.list.size() + 1;
  const auto value = std::get<Operand::Number>(ins.operand->value).value;
  auto it = std::lower_bound(c.list.begin(), c.list.end(), static_cast<uint64_t>(static_cast<int64_t>(value)),
                             [](const Instruction& x, uint64_t a) { return x.address < a; });
  if (value < 0 || it == c.list.end() || it->address != static_cast<uint64_t>(value)) return c.list.size() + 1;
  return static_cast<size_t>(it - c.list.begin());
}

std::string shown(const Code& c, const Instruction& ins) {
  std::string text(opcode_name(ins.opcode));
  if (takes_jump_target(ins.opcode)) {
    const size_t p = position(c, ins);
    return text + (p > c.list.size() ? " out of the function" : " -> " + std::to_string(p));
  }
  if (ins.operand) text += " " + ins.operand->debug_string();
  return text;
}

}  // namespace

std::optional<std::string> first_difference(const Function& original, const Function& recompiled) {
  const Code a = sorted_code(original);
  const Code b = sorted_code(recompiled);
  const size_t n = std::min(a.list.size(), b.list.size());
  for (size_t k = 0; k < n; ++k) {
    const Instruction& x = a.list[k];
    const Instruction& y = b.list[k];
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
  if (a.list.size() != b.list.size()) {
    return "it has " + std::to_string(a.list.size()) + " instructions but compiles to " +
           std::to_string(b.list.size());
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> compare_in(const Function& original, const Module& module) {
  auto id = module.get_function_id_by_name(original.id().name);
  if (!id) return std::string("the compiled text has no function of this name");
  auto function = module.get_function_by_id(*id);
  if (!function) return std::string("the compiled text has no function of this name");
  return first_difference(original, **function);
}

std::string compile_error(const compiler::CompileError& e) {
  return "it does not compile: line " + std::to_string(e.line) + ", column " + std::to_string(e.column) + ": " +
         e.message;
}

}  // namespace

std::vector<std::optional<std::string>> verify_functions(const std::vector<const Function*>& originals,
                                                         const std::vector<std::string_view>& texts) {
  std::vector<std::optional<std::string>> result(originals.size());
  std::string whole;
  for (std::string_view t : texts) {
    whole += t;
    whole += '\n';
  }
  if (auto bytes = compiler::compile_source(whole)) {
    if (auto module = Module::from_bytes(*bytes)) {
      for (size_t k = 0; k < originals.size(); ++k) result[k] = compare_in(*originals[k], *module);
      return result;
    }
  }
  for (size_t k = 0; k < originals.size(); ++k) {
    auto bytes = compiler::compile_source(texts[k]);
    if (!bytes) {
      result[k] = compile_error(bytes.error());
      continue;
    }
    auto module = Module::from_bytes(*bytes);
    if (!module) {
      result[k] = "the compiled text does not load: " + module.error().to_string();
      continue;
    }
    result[k] = compare_in(*originals[k], *module);
  }
  return result;
}

}  // namespace zorvan::readable
