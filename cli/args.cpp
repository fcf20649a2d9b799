/*
 * Turns a subcommand's arguments into options and positionals in one left-to-right pass, checking
 * options against the caller's table and stopping at the first error. Values are stored under the
 * long name whichever spelling was used, so lookups must ask by long name. Looking up an option
 * that was not given is an ordinary case, not an error.
 */
#include "args.h"

#include <algorithm>

namespace varnline_cli {

std::optional<std::string> ParsedArgs::last(std::string_view name) const {
  auto it = options.find(name);
  if (it == options.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

// The static empty list lets this return a reference even for an absent option; otherwise the
// reference is good only as long as this ParsedArgs.
const std::vector<std::string>& ParsedArgs::all(std::string_view name) const {
  static const std::vector<std::string> kNone;
  auto it = options.find(name);
  return it == options.end() ? kNone : it->second;
}

zorvan::Result<ParsedArgs, std::string> parse_args(std::span<const std::string> args,
                                                    std::span<const OptionSpec> specs) {
  ParsedArgs parsed;
  auto by_name = [&](std::string_view name) -> const OptionSpec* {
    auto it = std::find_if(specs.begin(), specs.end(), [&](const OptionSpec& s) { return s.name == name; });
    return it == specs.end() ? nullptr : &*it;
  };
  auto by_alias = [&](char alias) -> const OptionSpec* {
    auto it = std::find_if(specs.begin(), specs.end(), [&](const OptionSpec& s) { return s.alias == alias; });
    return it == specs.end() ? nullptr : &*it;
  };

  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      parsed.positionals.push_back(arg);  // "-" alone is a path like any other
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // Handled before the table lookup, so no spec has to list help. Parsing goes on, so an unknown
    // option after --help is still an error.
    if (arg == "-h" || arg == "--help") {
      parsed.help = true;
      continue;
    }

    const OptionSpec* spec = nullptr;
    std::optional<std::string> inline_value;
    std::string shown;  // the option as the user wrote it, for messages
    if (arg[1] == '-') {
      std::string_view body = std::string_view(arg).substr(2);
      size_t eq = body.find('=');
      // Without '=' eq is npos and substr takes the whole body. "--ext=" gives an empty value,
      // which is not the same as no value.
      std::string_view name = body.substr(0, eq);
      if (eq != std::string_view::npos) inline_value = std::string(body.substr(eq + 1));
      shown = "--" + std::string(name);
      spec = by_name(name);
    } else {
      shown = arg.substr(0, 2);
      spec = by_alias(arg[1]);
      if (arg.size() > 2) inline_value = arg.substr(2);
    }
    if (spec == nullptr) return std::unexpected("unknown option '" + shown + "'");

    std::string value;
    if (spec->takes_value) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like: "-o -q" stores "-q" under output.
        value = args[++i];
      } else {
        return std::unexpected("option '" + shown + "' needs a value");
      }
    } else if (inline_value) {
      return std::unexpected("option '" + shown + "' takes no value");
    }
    parsed.options[std::string(spec->name)].push_back(std::move(value));
  }
  return parsed;
}

}  // namespace varnline_cli
