// varnline: decompile, disassemble and picture GS2 bytecode from a shell.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

namespace varnline_cli {

namespace {

constexpr std::string_view kUsage = "usage: varnline {decompile,compile,disasm,graph} ...";

void print_help() {
  std::printf(
      "%s\n"
      "\n"
      "Decompiles GS2 bytecode back into GS2 source.\n"
      "\n"
      "commands:\n"
      "  decompile PATH...   decompile files or whole folders (to stdout or -o OUTDIR)\n"
      "  compile SOURCE...   compile GS2 source to bytecode (SOURCE.gs2bc or -o OUT)\n"
      "  disasm FILE         list a file's instructions, blocks and functions\n"
      "  graph FILE -o DIR   draw the region graph at every step of the structure analysis\n"
      "\n"
      "Run 'varnline COMMAND --help' for a command's options.\n",
      kUsage.data());
}

}  // namespace

// An empty command stands for varnline itself, in both the prefix and the --help advice. The exit
// status is returned so that callers can pass it straight on.
int usage_error(std::string_view command, std::string_view usage, std::string_view message) {
  std::string name = command.empty() ? "varnline" : "varnline " + std::string(command);
  // A string_view need not end in a null, so each is printed with its length, which printf expects
  // as an int.
  std::fprintf(stderr, "%s: %.*s\n%.*s\nTry '%s --help' for more information.\n", name.c_str(),
               static_cast<int>(message.size()), message.data(), static_cast<int>(usage.size()), usage.data(),
               name.c_str());
  return kExitUsage;
}

}  // namespace varnline_cli

int main(int argc, char** argv) {
  using namespace varnline_cli;
  // Skips the program name, but only if there is one: with argc 0 the start would otherwise lie
  // beyond the end.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) return usage_error("", kUsage, "no command given");
  std::string command = args.front();
  // A view into `args`, which outlives the command. It is empty when only the command was given.
  std::span<const std::string> rest(args.data() + 1, args.size() - 1);
  if (command == "-h" || command == "--help" || command == "help") {
    print_help();
    return kExitOk;
  }
  if (command == "decompile") return run_decompile(rest);
  if (command == "compile") return run_compile(rest);
  if (command == "disasm") return run_disasm(rest);
  if (command == "graph") return run_graph(rest);
  // Reached only when no command matched, since each branch above returns.
  return usage_error("", kUsage, "unknown command '" + command + "'");
}
