// File-system helpers of the command: folder walks, output naming, writing
// files and finding programs on PATH.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common.h"

namespace varnline_cli {

namespace fs = std::filesystem;

// An operating-system error in the form the Python module uses:
// "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& ec);

// Which files a folder walk picks up: a list of extensions compared without
// regard to ASCII case, or every file.
class ExtensionFilter {
 public:
  // A comma-separated list such as ".gs2bc,.bin" (the dot is optional);
  // "*" takes every file. Empty items are ignored.
  static zorvan::Result<ExtensionFilter, std::string> parse(std::string_view list);
  bool matches(const fs::path& file) const;
  std::string describe() const;  // ".gs2bc, .bin" or "*"

 private:
  bool all_ = false;
  std::vector<std::string> extensions_;  // lower-case, with the dot
};

struct WalkResult {
  std::vector<fs::path> files;  // relative to the folder, sorted component-wise
  // Folders that could not be read: the path as shown and the error text.
  std::vector<std::pair<std::string, std::string>> errors;
  // Symbolic links passed over: links to folders, and links that lead
  // nowhere but whose names the filter takes.
  size_t skipped_links = 0;
};

// Every regular file under `root` accepted by `filter`. Symbolic links to
// files count; links to folders are not followed, so a walk cannot loop.
WalkResult walk_folder(const fs::path& root, const ExtensionFilter& filter);

// `file` with its extension replaced by ".gs2" (added when it has none).
fs::path source_name_for(const fs::path& file);

// The bytes of an input named on the command line: "-" is standard input,
// anything else a file (errors as zorvan::read_file gives them).
zorvan::Result<std::string, std::string> read_input(const std::string& path);

// How an input is named in messages: "<stdin>" for "-".
std::string shown_input(const std::string& path);

// The full path of an executable found on PATH, if any.
std::optional<fs::path> find_program(std::string_view name);

}  // namespace varnline_cli
