// `varnline disasm`: a listing of every instruction in address order, with
// function starts, block boundaries and the owner of each block.
#include <algorithm>
#include <cstdio>
#include <map>
#include <new>
#include <string>

#include "args.h"
#include "bytecode_loader.h"
#include "commands.h"
#include "decompile.h"
#include "messages.h"
#include "module.h"
#include "paths.h"

namespace varnline_cli {

namespace {

// The view covers a whole string literal, so data() ends in a null and can be handed to printf as
// %s.
constexpr std::string_view kUsage = "usage: varnline disasm FILE";

void print_help() {
  std::printf(
      "%s\n"
      "\n"
      "Lists the instructions of a GS2 bytecode file in address order: where each\n"
      "function starts, where each basic block starts and which function owns it,\n"
      "every instruction's address, opcode name and operand (strings quoted and\n"
      "escaped), and jump targets as \"-> address\". Addresses count instructions\n"
      "from 0, as jump targets do; they are not byte offsets. \"-\" reads\n"
      "standard input.\n"
      "\n"
      "options:\n"
      "  -h, --help    show this help\n"
      "\n"
      "exit status: 0 listed, 1 the file cannot be read or loaded, 2 usage error\n",
      kUsage.data());
}

// A GS2 string as a double-quoted literal. The loader keeps one character
// per file byte (so bytes 0x80-0xFF arrive as UTF-8); those print as they are.
std::string quote(std::string_view text) { return zorvan::quoted(text, zorvan::QuoteStyle::Listing); }

// An empty result means there is nothing to print after the opcode name, and listing() then leaves
// out the padding too. A jump without an operand still yields "-> ?", so the gap shows. Strings
// and floats are tested first; what is left must be a Number, since std::get throws on another
// alternative, which run_disasm reports as an internal error.
std::string operand_text(const zorvan::Instruction& instruction) {
  if (!instruction.operand) return zorvan::takes_jump_target(instruction.opcode) ? "-> ?" : "";
  const auto& value = instruction.operand->value;
  if (const auto* s = std::get_if<zorvan::Operand::String>(&value)) return quote(s->text);
  if (const auto* f = std::get_if<zorvan::Operand::Float>(&value)) return f->text;
  int32_t number = std::get<zorvan::Operand::Number>(value).value;
  if (zorvan::takes_jump_target(instruction.opcode)) return "-> " + std::to_string(number);
  return std::to_string(number);
}

std::string listing(const zorvan::LoadedBytecode& code) {
  const auto& instructions = code.instructions;
  // Function starts by address; several names may share one.
  std::multimap<uint64_t, std::string> starts;
  // The unnamed entry code is left out here because its header is written separately below. It is
  // therefore not part of the function count either.
  for (const auto& [name, address] : code.function_map) {
    if (name) starts.emplace(address, *name);
  }
  // Digits of the highest index: 120 instructions end at 119, so the width is 3 and address 7 gets
  // two spaces in front. The empty case is split off because size() - 1 would wrap around.
  size_t width = std::to_string(instructions.empty() ? 0 : instructions.size() - 1).size();

  std::string out;
  // Only 1 takes the singular: "1 string", but "0 strings".
  auto count = [](size_t n, const char* noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); };
  out += "; " + count(instructions.size(), "instruction") + ", " + count(code.strings.size(), "string") + ", " +
         count(starts.size(), "function") + "\n";
  auto function_header = [&](uint64_t address) {
    auto [first, last] = starts.equal_range(address);
    for (auto it = first; it != last; ++it) out += "\nfunction " + it->second + "  ; at " + std::to_string(address) + "\n";
  };
  // Block starts and instructions are both in address order: walk them together.
  size_t node = 0;
  // The cursor `node` only moves forward, so calls must come with rising addresses. Starts below
  // the address are passed over without output, and several equal to it each get a line.
  auto block_header = [&](uint64_t address) {
    for (; node < code.block_starts.size() && code.block_starts[node] <= address; ++node) {
      if (code.block_starts[node] != address) continue;
      out += "  block " + std::to_string(address) + "  ; ";
      // The owner table may be shorter than the list of starts; a block past its end counts as
      // having no owner.
      uint32_t owner = node < code.block_to_function.size() ? code.block_to_function[node] : zorvan::kNoOwner;
      // Tested before the owner, so a block that begins after the last instruction reads "end of
      // module" whoever owns it.
      if (address == instructions.size()) {
        out += "end of module";
      } else if (owner == zorvan::kNoOwner || owner >= code.function_map.size()) {
        out += "unreachable";
      } else {
        const auto& name = code.function_map[owner].first;
        out += name ? *name : std::string("(entry)");
      }
      out += "\n";
    }
  };

  // Written outside the loop, so a module without instructions shows it as well.
  out += "\n(entry)  ; at 0\n";
  for (const zorvan::Instruction& instruction : instructions) {
    uint64_t address = instruction.address;
    // The function header goes first so that a block line appears under the function that starts
    // at the same address.
    function_header(address);
    block_header(address);
    std::string number = std::to_string(address);
    // std::min keeps the unsigned subtraction from wrapping should an address have more digits
    // than the width.
    out += "    " + std::string(width - std::min(width, number.size()), ' ') + number + "  ";
    std::string_view name = zorvan::opcode_name(instruction.opcode);
    std::string operand = operand_text(instruction);
    out += name;
    if (!operand.empty()) {
      // Operands line up 20 characters after the start of the name: an 8-letter name gets 12
      // spaces. A name of 20 or more still gets one, so the two never run together.
      out += std::string(name.size() < 20 ? 20 - name.size() : 1, ' ');
      out += operand;
    }
    out += "\n";
  }
  // Starts at the very end: an empty block after the last instruction.
  function_header(instructions.size());
  block_header(instructions.size());
  return out;
}

}  // namespace

int run_disasm(std::span<const std::string> args) {
  constexpr std::string_view kCommand = "disasm";
  auto parsed = parse_args(args, {});
  if (!parsed) return usage_error(kCommand, kUsage, parsed.error());
  if (parsed->help) {
    print_help();
    return kExitOk;
  }
  if (parsed->positionals.size() != 1) return usage_error(kCommand, kUsage, "expected exactly one FILE");
  const std::string& arg = parsed->positionals.front();
  // Declared outside the try block because `path` points into this string and the handlers at the
  // end still print it.
  const std::string shown = shown_input(arg);
  const char* path = shown.c_str();

  try {
    auto bytes = read_input(arg);
    if (!bytes) {
      std::fprintf(stderr, "%s: %s\n", path, bytes.error().c_str());
      return kExitFailed;
    }
    zorvan::ByteStream stream(*bytes);
    auto code = zorvan::load_bytecode(stream);
    if (!code) {
      // Worded as the module reports it, so the text matches the Python error.
      zorvan::ModuleError error{zorvan::ModuleError::Kind::BytecodeLoaderError, {}, {}, 0, code.error()};
      std::fprintf(stderr, "%s: %s\n", path, with_hint(error.to_string(), false).c_str());
      return kExitFailed;
    }
    std::string text = listing(*code);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Output is buffered, so a failed write, such as on a full disk, may only surface at this
    // flush. Its result decides the exit status.
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: internal error: %s\n", path, e.what());
  }
  return kExitFailed;
}

}  // namespace varnline_cli
