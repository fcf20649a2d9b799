// The batch machinery shared by `varnline decompile` and `varnline compile`:
// turning the inputs into jobs (folders mirrored under OUTDIR, duplicates
// and clashing outputs caught), the up-front checks, and running the jobs on
// a pool of threads with the progress bar and the summary.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args.h"
#include "common.h"
#include "paths.h"

namespace varnline_cli {

struct Job {
  std::string shown;                   // the path as messages print it
  fs::path input;
  fs::path output;                     // empty: stdout
  std::optional<std::string> failure;  // known before running (unreadable folder, clash)
};

// What differs between the commands that run batches.
struct BatchKind {
  std::string_view command;                  // "decompile": messages read "varnline decompile: ..."
  const char* verb;                          // the summary's "3 of 4 files decompiled"
  fs::path (*output_name)(const fs::path&);  // the output file's name for an input's name
};

// What one job made: the bytes to write, and a line to report that is no
// failure ("path: ..."; empty for none).
struct JobOutput {
  JobOutput(std::string bytes, std::string note = {}) : bytes(std::move(bytes)), note(std::move(note)) {}
  std::string bytes;
  std::string note;
};

// The output of one job, or the whole failure line (the path included, so
// that a command can choose "path:line:column: message").
using JobWork = std::function<zorvan::Result<JobOutput, std::string>(const Job&)>;

// The options every batch command reads: -j N and --ext LIST.
struct BatchOptions {
  unsigned threads;  // -j, all cores by default
  ExtensionFilter filter;
};

// Reads -j (a whole number from 1 to 4096) and --ext (`default_ext` when
// absent), and refuses "-" named twice; the error is the usage message.
zorvan::Result<BatchOptions, std::string> parse_batch_options(const ParsedArgs& parsed, std::string_view default_ext);

// Runs every input under `paths` into the tree at `outdir`: says "no files
// found" (exit 1) when there is nothing to do, checks once that `outdir`
// can be written to, keeps existing files when `outdir` lies inside an
// input folder unless `force`, then runs `work` on the threads -j asks for.
// Failures and notes are printed in input order (notes not with `quiet`). The
// exit status is 0 when every job succeeded, 1 otherwise.
// `totals`, when given, makes the line printed just before the summary.
int run_folder_batch(const BatchKind& kind, const std::vector<std::string>& paths, const fs::path& outdir,
                     const BatchOptions& options, bool force, bool quiet, const JobWork& work,
                     const std::function<std::string()>& totals = {});

}  // namespace varnline_cli
