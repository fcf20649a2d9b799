/*
 * Picks and reads the command's inputs: a parsed extension list decides which files a folder walk
 * keeps, and the walk yields sorted paths relative to its root. Bad lists and failed reads come
 * back as error values, while an unreadable folder is only noted and the walk goes on. No state is
 * kept between calls, though the program search depends on the PATH of the moment.
 */
#include "paths.h"

#include "decompile.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace varnline_cli {

std::string os_error_text(const std::error_code& ec) {
  return zorvan::os_error_text(ec.value());
}

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Only A to Z change, whatever the locale, so the non-ASCII bytes of a UTF-8 name pass through
  // untouched.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return out;
}

}  // namespace

zorvan::Result<ExtensionFilter, std::string> ExtensionFilter::parse(std::string_view list) {
  ExtensionFilter filter;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (item.empty()) continue;
    if (item == "*") {
      // The loop goes on after "*", so a bad later item still fails the list: "*,a/b" is an error.
      filter.all_ = true;
      continue;
    }
    if (item.find('/') != std::string_view::npos) return std::unexpected("invalid extension '" + std::string(item) + "'");
    std::string ext = ascii_lower(item);
    // "BIN" becomes ".bin", while a lone "." gains nothing and is turned down next.
    if (ext.front() != '.') ext.insert(ext.begin(), '.');
    if (ext == ".") return std::unexpected(std::string("invalid extension '.'"));
    filter.extensions_.push_back(std::move(ext));
  }
  if (!filter.all_ && filter.extensions_.empty()) return std::unexpected(std::string("no file extension given"));
  return filter;
}

bool ExtensionFilter::matches(const fs::path& file) const {
  if (all_) return true;
  // Compare the end of the name so that ".tar.gz"-style entries work too.
  std::string name = ascii_lower(file.filename().string());
  return std::any_of(extensions_.begin(), extensions_.end(), [&](const std::string& ext) {
    // The strict comparison wants something before the extension: "a.bin" matches ".bin", a file
    // named just ".bin" does not.
    return name.size() > ext.size() && name.ends_with(ext);
  });
}

std::string ExtensionFilter::describe() const {
  if (all_) return "*";
  std::string out;
  for (const std::string& ext : extensions_) {
    if (!out.empty()) out += ", ";
    out += ext;
  }
  return out;
}

WalkResult walk_folder(const fs::path& root, const ExtensionFilter& filter) {
  WalkResult result;
  // An explicit stack instead of recursion: folder depth is the user's.
  std::vector<fs::path> pending{fs::path()};
  while (!pending.empty()) {
    // Entries are relative to the root, and the empty path stands for the root itself.
    fs::path relative = std::move(pending.back());
    pending.pop_back();
    fs::path folder = relative.empty() ? root : root / relative;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
      result.errors.emplace_back(folder.string(), os_error_text(ec));
      continue;
    }
    for (fs::directory_iterator end; it != end;) {
      const fs::directory_entry& entry = *it;
      std::error_code type_ec;
      // Asked separately because the directory and regular-file tests below follow links and so
      // describe the target.
      bool is_link = entry.is_symlink(type_ec);
      if (entry.is_directory(type_ec)) {
        if (is_link) {
          ++result.skipped_links;
        } else {
          pending.push_back(relative / entry.path().filename());
        }
      } else if (entry.is_regular_file(type_ec)) {
        if (filter.matches(entry.path())) result.files.push_back(relative / entry.path().filename());
      } else if (is_link && !entry.exists(type_ec) && filter.matches(entry.path())) {
        ++result.skipped_links;
      }
      // The error_code form does not throw; a failure leaves ec set for the check after the loop,
      // and files already found stay in the result.
      it.increment(ec);
      if (ec) break;
    }
    if (ec) result.errors.emplace_back(folder.string(), os_error_text(ec));
  }
  // Directory order is unspecified, so sorting makes repeated walks agree.
  std::sort(result.files.begin(), result.files.end());
  std::sort(result.errors.begin(), result.errors.end());
  return result;
}

fs::path source_name_for(const fs::path& file) {
  fs::path out = file;
  out.replace_extension(".gs2");
  return out;
}

zorvan::Result<std::string, std::string> read_input(const std::string& path) {
  if (path != "-") {
    auto bytes = zorvan::read_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error().message));
    return std::move(*bytes);
  }
  std::string bytes;
  char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // A signal handler can interrupt the read before any byte arrives; that is no failure, so try
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error_text(std::error_code(errno, std::generic_category())));
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

std::string shown_input(const std::string& path) { return path == "-" ? "<stdin>" : path; }

std::optional<fs::path> find_program(std::string_view name) {
  const char* path_env = std::getenv("PATH");
  if (path_env == nullptr) return std::nullopt;
  std::string_view dirs(path_env);
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty PATH entry, as in "/bin::/usr/bin", means the current folder.
    fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / std::string(name);
    std::error_code ec;
    // Folders can carry the execute bit too, so access() alone would accept them.
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace varnline_cli
