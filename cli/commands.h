// The subcommands of `varnline`. Each takes the arguments after its name and
// returns the process exit status: 0 success, 1 some input failed, 2 usage.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace varnline_cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

int run_compile(std::span<const std::string> args);
int run_decompile(std::span<const std::string> args);
int run_disasm(std::span<const std::string> args);
int run_graph(std::span<const std::string> args);

// Prints "varnline CMD: message" and a hint to stderr; returns kExitUsage.
int usage_error(std::string_view command, std::string_view usage, std::string_view message);

}  // namespace varnline_cli
