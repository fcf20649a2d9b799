// Every file the command writes goes through here: a temporary with a fresh
// unpredictable name beside the target, created exclusively (never through a
// symbolic link), flushed to disk, then renamed over the target. A reader or
// a crash never sees half a file under the final name, and an interrupted
// run (SIGINT, SIGTERM, SIGHUP) leaves no temporary behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common.h"

namespace varnline_cli {

// Call once in main() before any other thread starts: blocks the
// interrupting signals in every thread and hands them to one watcher thread
// that removes the temporaries still open, then ends the process with the
// signal's usual status. Programs started later get the signals unblocked
// (see child_signal_mask).
void install_interrupt_cleanup();

// The signal mask a child process should start with (nothing blocked).
const sigset_t& child_signal_mask();

enum class Replace : uint8_t {
  Yes,  // an existing file at the target is replaced
  No,   // an existing file (or link) at the target is left alone: failure
};

struct OutputOptions {
  Replace replace = Replace::Yes;
  bool create_parents = true;  // make missing parent folders
};

struct OutputError {
  std::string message;          // "cannot write PATH: REASON", "PATH already exists"
  bool already_exists = false;  // Replace::No met an existing file
};

// Writes `text` to `target` (mode 0644 before the umask). On failure no
// temporary is left.
zorvan::Result<void, OutputError> write_output_file(const std::filesystem::path& target, std::string_view text,
                                                     OutputOptions options = {});

// Checks up front that files can be created in `folder` (made when
// missing) by creating and removing one temporary there. The error is the
// reason, e.g. "Permission denied (os error 13)".
zorvan::Result<void, std::string> check_writable_folder(const std::filesystem::path& folder);

}  // namespace varnline_cli
