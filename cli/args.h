// A small command-line parser shared by the subcommands: long options with
// `--name value` or `--name=value`, one-letter aliases with `-x value` or
// `-xvalue`, `--` to end the options, and -h/--help everywhere.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"

namespace varnline_cli {

struct OptionSpec {
  std::string_view name;  // long name without the dashes, e.g. "function"
  char alias = 0;         // one-letter alias, e.g. 'o'; 0 for none
  bool takes_value = false;
};

struct ParsedArgs {
  bool help = false;
  std::vector<std::string> positionals;
  // Every occurrence, in command-line order (flags record an empty value).
  std::map<std::string, std::vector<std::string>, std::less<>> options;

  bool has(std::string_view name) const { return options.find(name) != options.end(); }
  // The last value given, so a later option overrides an earlier one.
  std::optional<std::string> last(std::string_view name) const;
  const std::vector<std::string>& all(std::string_view name) const;
};

// A usage error's text, e.g. "unknown option '--bogus'".
zorvan::Result<ParsedArgs, std::string> parse_args(std::span<const std::string> args,
                                                    std::span<const OptionSpec> specs);

}  // namespace varnline_cli
