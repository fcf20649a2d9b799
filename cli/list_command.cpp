// `varnline functions` (and `varnline decompile --list`): the named
// functions of each file with the address where each starts, the names
// --function accepts.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "args.h"
#include "bytecode_loader.h"
#include "commands.h"
#include "messages.h"
#include "module.h"
#include "paths.h"

namespace varnline_cli {

namespace {

constexpr std::string_view kUsage = "usage: varnline functions FILE...";

void print_help() {
  std::printf(
      "%s\n"
      "\n"
      "Lists the named functions of each GS2 bytecode file in address order, one\n"
      "line each: the address of the function's first instruction (counted in\n"
      "instructions, as `varnline disasm` shows them) and its name. With several\n"
      "files, each list follows a \"FILE:\" line. \"-\" reads standard input.\n"
      "\n"
      "options:\n"
      "  -h, --help    show this help\n"
      "\n"
      "exit status: 0 listed, 1 a file cannot be read or loaded, 2 usage error\n",
      kUsage.data());
}

// The list of one file, or the failure text that follows "path: ".
zorvan::Result<std::string, std::string> function_list(const std::string& path) {
  auto bytes = read_input(path);
  if (!bytes) return std::unexpected(bytes.error());
  zorvan::ByteStream stream(*bytes);
  auto code = zorvan::load_bytecode(stream);
  if (!code) {
    // Wrapped as a ModuleError so that the message gets the same prefix and hint as in `disasm`.
    zorvan::ModuleError error{zorvan::ModuleError::Kind::BytecodeLoaderError, {}, {}, 0, code.error()};
    return std::unexpected(with_hint(error.to_string(), false));
  }
  std::vector<std::pair<uint64_t, std::string>> named;
  for (const auto& [name, address] : code->function_map) {
    if (name) named.emplace_back(address, *name);
  }
  // Only addresses are compared; the stable sort keeps names that share one in the order of the
  // function map.
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // After the sort the last address is the largest, so no number is wider than this and the
  // subtraction below cannot wrap. With addresses 5 and 120 the width is 3 and 5 gets two spaces.
  size_t width = named.empty() ? 1 : std::to_string(named.back().first).size();
  std::string out;
  for (const auto& [address, name] : named) {
    std::string number = std::to_string(address);
    out += std::string(width - number.size(), ' ') + number + "  " + name + "\n";
  }
  // A file without named functions gives an empty text, which is a success and not an error.
  return out;
}

}  // namespace

// Goes through every file even after one fails; a single failure is enough to make the exit status
// kExitFailed.
int list_functions(const std::vector<std::string>& paths) {
  // The first read uses standard input up, so a second "-" is refused before any file is opened.
  if (std::count(paths.begin(), paths.end(), "-") > 1) {
    std::fprintf(stderr, "varnline: standard input ('-') can be read only once\n");
    return kExitUsage;
  }
  int status = kExitOk;
  bool first = true;
  for (const std::string& path : paths) {
    std::string shown = shown_input(path);
    // A Result must hold something, so it starts as an empty error that the try block or a handler
    // replaces. The try sits inside the loop so that an exception costs one file, not the rest.
    zorvan::Result<std::string, std::string> list = std::unexpected(std::string());
    try {
      list = function_list(path);
    } catch (const std::bad_alloc&) {
      list = std::unexpected(std::string("out of memory"));
    } catch (const std::exception& e) {
      list = std::unexpected(std::string("internal error: ") + e.what());
    }
    if (!list) {
      // Pushes out the lists printed so far, so the error appears after them.
      std::fflush(stdout);
      std::fprintf(stderr, "%s: %s\n", shown.c_str(), list.error().c_str());
      status = kExitFailed;
      continue;
    }
    if (paths.size() > 1) std::printf("%s%s:\n", first ? "" : "\n", shown.c_str());
    // Cleared only once a list is printed. If the first file fails, the next heading still comes
    // without a blank line in front.
    first = false;
    std::fwrite(list->data(), 1, list->size(), stdout);
  }
  // A failed flush means that output was lost, so it outweighs the status collected so far.
  if (std::fflush(stdout) != 0) return kExitFailed;
  return status;
}

int run_functions(std::span<const std::string> args) {
  auto parsed = parse_args(args, {});
  if (!parsed) return usage_error("functions", kUsage, parsed.error());
  if (parsed->help) {
    print_help();
    return kExitOk;
  }
  if (parsed->positionals.empty()) return usage_error("functions", kUsage, "no input given");
  return list_functions(parsed->positionals);
}

}  // namespace varnline_cli
