// `varnline decompile`: one file to stdout, or many files and folders to a
// mirrored tree of .gs2 files, spread over a pool of threads.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <thread>

#include "args.h"
#include "batch.h"
#include "commands.h"
#include "decompile.h"
#include "logging.h"
#include "messages.h"
#include "output_file.h"
#include "paths.h"
#include "readable/readable.h"

namespace varnline_cli {

namespace {

constexpr std::string_view kUsage =
    "usage: varnline decompile PATH... [-o OUTDIR|FILE] [--function NAME] [--indent-style allman|kandr]\n"
    "                          [--decimal] [-j N] [--quiet] [--verbose] [--raw | --strict] [--no-verify]\n"
    "                          [--ext .gs2bc,...] [--force]\n"
    "       varnline decompile --list FILE...";

void print_help() {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf(
      "%s\n"
      "\n"
      "Decompiles GS2 bytecode files back into GS2 source.\n"
      "\n"
      "With one file and no -o, the source goes to stdout; \"-\" reads standard\n"
      "input. With one file, an -o that ends in .gs2 or names an existing file is\n"
      "the output file. With several files or folders (walked recursively), each\n"
      "input becomes a .gs2 file under OUTDIR, mirroring the folder structure; the\n"
      "inputs are never changed. When OUTDIR lies inside an input folder, existing\n"
      "files there are not replaced unless --force is given. A file that fails is\n"
      "reported on stderr as \"path: function NAME: reason\" and the batch goes on.\n"
      "Ctrl-C leaves the files already written and no partial ones.\n"
      "\n"
      "By default the command prints readable source: expressions without\n"
      "temporaries, if/else, loops, switch, break and continue as written, integers\n"
      "in decimal. A function it cannot lift is printed in complete mode under a\n"
      "comment naming the reason. Each readable function is compiled back and\n"
      "compared with the original instructions; one that differs gets a comment\n"
      "naming the first difference. Each file's count of readable and verified\n"
      "functions goes to stderr: for a single file always; in a batch for each\n"
      "file where some function is not readable or not verified (every file with\n"
      "--verbose, none with --quiet), and the totals before the summary.\n"
      "With --raw every function is printed in complete mode, which also decodes\n"
      "SetArray, Exp, Log, ObjIndices and MultiDimenArray and prints one-block\n"
      "endless loops as while (true). With --strict the output is exactly what\n"
      "the Python module's decompile_file returns.\n"
      "\n"
      "options:\n"
      "  -o, --output OUTDIR|FILE   folder for the .gs2 files (needed for several\n"
      "                             inputs), or the output file of one input\n"
      "      --function NAME        decompile only the function NAME\n"
      "      --indent-style STYLE   brace layout: allman (default) or kandr\n"
      "      --decimal              --raw / --strict: integers in decimal, not hexadecimal\n"
      "  -j, --jobs N               files decompiled at once (default: all cores, %u here)\n"
      "  -q, --quiet                no progress bar; only failures and the summary\n"
      "  -v, --verbose              also print the loader's warnings (\"path: warning: ...\")\n"
      "      --raw                  complete mode for every function (no readable lifting)\n"
      "      --strict               exactly the Python module's output\n"
      "      --no-verify            readable text without compiling it back\n"
      "      --ext LIST             extensions taken from folders, comma-separated;\n"
      "                             \"*\" takes every file (default: .gs2bc)\n"
      "      --force                replace existing files even when OUTDIR lies\n"
      "                             inside an input folder\n"
      "      --list                 list each file's functions with their addresses\n"
      "                             (the same as 'varnline functions')\n"
      "  -h, --help                 show this help\n"
      "\n"
      "exit status: 0 all decompiled, 1 some inputs failed or none was found,\n"
      "2 usage error\n",
      kUsage.data(), cores);
}

constexpr OptionSpec kOptions[] = {
    {"output", 'o', true},     {"function", 0, true}, {"indent-style", 0, true}, {"decimal", 0, false},
    {"jobs", 'j', true},       {"quiet", 'q', false}, {"strict", 0, false},      {"ext", 0, true},
    {"force", 0, false},       {"list", 0, false},    {"verbose", 'v', false},   {"raw", 0, false},
    {"no-verify", 0, false},
};

// The input being decompiled on this thread, named in --verbose warnings.
thread_local const fs::path* current_input = nullptr;

void print_warning(zorvan::LogLevel, std::string_view, std::string_view message) {
  std::fprintf(stderr, "%s: warning: %.*s\n", current_input ? current_input->c_str() : "varnline",
               static_cast<int>(message.size()), message.data());
}

struct Settings {
  bool readable = true;  // false: --raw or --strict
  zorvan::readable::ReadableOptions readable_options;
  zorvan::DecompileOptions options;
  std::optional<std::string> function;
  bool strict = false;
};

// Readable mode's figures for one file.
struct Counts {
  uint64_t functions = 0, lifted = 0, verified = 0;
};

// "N of M functions readable, K verified" (without K when not verifying).
std::string counts_text(const Counts& counts, bool verify) {
  // With 5 functions, 4 lifted and 3 verified this gives "4 of 5 functions readable, 3 verified".
  std::string line = std::to_string(counts.lifted) + " of " + std::to_string(counts.functions) + " functions readable";
  if (verify) line += ", " + std::to_string(counts.verified) + " verified";
  return line;
}

// One input through the shared pipeline; the error is what follows "path: ".
// Every C++ exception becomes this file's failure so that one bad input
// never ends the batch.
zorvan::Result<std::string, std::string> decompile_one(const fs::path& input, const Settings& settings,
                                                       Counts* counts = nullptr) {
  // Holds a bare pointer to the caller's path, so it must not outlive this call. The guard below
  // clears it on every way out, early returns and exceptions included; otherwise a later warning
  // on this thread could read a path that is gone.
  current_input = &input;
  struct Forget {
    ~Forget() { current_input = nullptr; }
  } forget;
  try {
    auto bytes = read_input(input.native());
    if (!bytes) return std::unexpected(bytes.error());
    if (settings.readable) {
      std::optional<std::string_view> name;
      if (settings.function) name = *settings.function;
      auto readable = zorvan::readable::decompile_readable(*bytes, name, settings.readable_options);
      if (!readable) return std::unexpected(failure_text(readable.error(), settings.strict));
      // Assigned only after success; callers that do not need the figures pass no pointer.
      if (counts) *counts = Counts{readable->functions, readable->lifted, readable->verified};
      // A single function comes without its final line feed, as below.
      if (settings.function && !readable->text.empty()) readable->text.pop_back();
      // The line feed removed above is put back by both callers, run_single and the batch's work,
      // whenever settings.function is set. Removing it here lets them treat readable, raw and
      // strict results alike.
      return std::move(readable->text);
    }
    auto text = settings.function
                    ? zorvan::decompile_named_function(*bytes, *settings.function, settings.options)
                    : zorvan::decompile_module(*bytes, settings.options);
    if (!text) return std::unexpected(failure_text(text.error(), settings.strict));
    return std::move(*text);
  } catch (const std::bad_alloc&) {
    // This handler has to precede the general one, because bad_alloc derives from std::exception
    // and would otherwise be reported as an internal error.
    return std::unexpected(std::string("out of memory"));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("internal error: ") + e.what());
  }
}

// One input to stdout, or to the file `output` when given.
int run_single(const std::string& path, const std::optional<fs::path>& output, const Settings& settings) {
  // Handles the one-input case without the batch's progress bar and summary, and returns the exit
  // status itself. Messages use the shown name, while the path "-" is handed on as it is for
  // read_input.
  std::string shown = shown_input(path);
  if (output && path != "-") {
    std::error_code ec;
    // Tested before any work is done, so a refused run leaves the input as it was. equivalent
    // compares the files themselves, so a link or another spelling of the same path is recognised;
    // an output that does not exist yet cannot clash.
    if (fs::exists(*output, ec) && fs::equivalent(*output, path, ec)) {
      std::fprintf(stderr, "%s: output %s would overwrite an input file\n", shown.c_str(), output->c_str());
      return kExitFailed;
    }
  }
  Counts counts;
  auto text = decompile_one(fs::path(path), settings, &counts);
  if (!text) {
    std::fprintf(stderr, "%s: %s\n", shown.c_str(), text.error().c_str());
    return kExitFailed;
  }
  if (settings.function) text->push_back('\n');
  if (output) {
    auto written = write_output_file(*output, *text);
    if (!written) {
      std::fprintf(stderr, "%s: %s\n", shown.c_str(), written.error().message.c_str());
      return kExitFailed;
    }
  } else if (std::fwrite(text->data(), 1, text->size(), stdout) != text->size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "varnline: cannot write to stdout\n");
    return kExitFailed;
  }
  // The count goes to stderr so that redirected stdout holds nothing but source. Raw and strict
  // have no figures to show.
  if (settings.readable) {
    std::fprintf(stderr, "%s: %s\n", shown.c_str(), counts_text(counts, settings.readable_options.verify).c_str());
  }
  return kExitOk;
}

// With one input file, -o names the output file when it ends in .gs2 (any
// letter case) or is an existing file rather than a folder.
bool names_output_file(const std::string& output) {
  // Takes the last four characters, so "Out.GS2" becomes ".gs2" and matches; a shorter name yields
  // an empty string and cannot.
  std::string lower = output.size() >= 4 ? output.substr(output.size() - 4) : std::string();
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  if (lower == ".gs2") return true;
  std::error_code ec;
  // Reached for names without .gs2: an existing non-folder is the output file, while a name that
  // does not exist yet is treated as a folder to create output in.
  return fs::exists(output, ec) && !fs::is_directory(output, ec);
}

}  // namespace

// Settles every option first and then picks the route: --list, one input to stdout, one input to a
// file, or a batch. Even a single input goes through the batch when -o names a folder.
int run_decompile(std::span<const std::string> args) {
  constexpr std::string_view kCommand = "decompile";
  auto parsed = parse_args(args, kOptions);
  if (!parsed) return usage_error(kCommand, kUsage, parsed.error());
  if (parsed->help) {
    print_help();
    return kExitOk;
  }
  if (parsed->positionals.empty()) return usage_error(kCommand, kUsage, "no input given");
  // Leaves before the remaining options are examined, so with --list a wrong --indent-style or -j
  // is not reported.
  if (parsed->has("list")) return list_functions(parsed->positionals);

  bool kandr = false;
  if (auto style = parsed->last("indent-style")) {
    std::string lower = *style;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (lower != "allman" && lower != "kandr") {
      return usage_error(kCommand, kUsage, "--indent-style must be allman or kandr, not '" + *style + "'");
    }
    kandr = lower == "kandr";
  }
  // Read even if a single file follows, so that a wrong -j or --ext is a usage error on every
  // route but --list.
  auto batch = parse_batch_options(*parsed, ".gs2bc");
  if (!batch) return usage_error(kCommand, kUsage, batch.error());

  Settings settings;
  // The second argument asks for hexadecimal integers, so --decimal turns it off.
  settings.options.emitter = zorvan::make_emitter_config(/*minified*/ false, !parsed->has("decimal"), kandr);
  settings.strict = parsed->has("strict");
  // strict has to be set before this line, as complete mode is its opposite: raw and readable runs
  // have it on, and only --strict turns it off.
  settings.options.decompiler.complete = !settings.strict;
  if (parsed->has("raw") && settings.strict) return usage_error(kCommand, kUsage, "--raw and --strict exclude each other");
  // Readable is simply what remains when neither --raw nor --strict is given; the brace style is
  // therefore set both in the emitter above and in readable_options below.
  settings.readable = !parsed->has("raw") && !settings.strict;
  settings.readable_options.kandr = kandr;
  settings.readable_options.verify = !parsed->has("no-verify");
  settings.function = parsed->last("function");
  if (parsed->has("verbose")) zorvan::set_log_sink(print_warning);

  const std::vector<std::string>& paths = parsed->positionals;
  auto outdir = parsed->last("output");
  std::error_code ec;
  // A missing path also counts as a single file, because is_directory is false for it; the read
  // then fails and names the path.
  bool single_file = paths.size() == 1 && (paths.front() == "-" || !fs::is_directory(paths.front(), ec));
  if (!outdir) {
    if (single_file) return run_single(paths.front(), std::nullopt, settings);
    return usage_error(kCommand, kUsage, "several inputs or a folder need -o OUTDIR");
  }
  if (outdir->empty()) return usage_error(kCommand, kUsage, "-o needs a folder name");
  // For one input "-o out.gs2" is a file, while "-o out" with no such file existing falls through
  // to the batch and writes into the folder out.
  if (single_file && names_output_file(*outdir)) return run_single(paths.front(), fs::path(*outdir), settings);

  // A single function comes without a final line feed; files end with one.
  // In readable mode a file with a function not lifted or not verified gets
  // its count line (with --verbose every file does), and the totals come
  // just before the summary.
  const bool verbose = parsed->has("verbose");
  // Several jobs may finish at the same time and add to these totals, hence atomics. They are
  // locals captured by reference, which holds because the batch runs inside this function's final
  // call.
  std::atomic<uint64_t> functions{0}, lifted{0}, verified{0};
  // Runs on the batch's threads, possibly several at once, so everything per file is local and
  // only the three totals are shared. The error carries the path because run_job passes a work
  // failure on unchanged.
  JobWork work = [&](const Job& job) -> zorvan::Result<JobOutput, std::string> {
    Counts counts;
    auto text = decompile_one(job.input, settings, &counts);
    if (!text) return std::unexpected(job.shown + ": " + text.error());
    if (settings.function) text->push_back('\n');
    if (!settings.readable) return JobOutput(std::move(*text));
    functions += counts.functions;
    lifted += counts.lifted;
    verified += counts.verified;
    // Verified is compared with lifted, not with functions, and only when verification is on. With
    // 5 functions all lifted but 4 verified the file gets its line; with --no-verify the same file
    // would not.
    const bool all_done = counts.lifted == counts.functions &&
                          (!settings.readable_options.verify || counts.verified == counts.lifted);
    std::string note;
    // The note is made without looking at --quiet, since run_batch clears notes in that case.
    if (verbose || !all_done) note = job.shown + ": " + counts_text(counts, settings.readable_options.verify);
    return JobOutput(std::move(*text), std::move(note));
  };
  constexpr BatchKind kDecompile{"decompile", "decompiled", source_name_for};
  auto totals = [&]() -> std::string {
    // An empty string means no totals line, as when each input failed before giving any figures.
    // run_batch calls this after run_in_parallel returns.
    if (!settings.readable || functions == 0) return {};
    return counts_text(Counts{functions.load(), lifted.load(), verified.load()}, settings.readable_options.verify);
  };
  return run_folder_batch(kDecompile, paths, fs::path(*outdir), *batch, parsed->has("force"), parsed->has("quiet"),
                          work, totals);
}

}  // namespace varnline_cli
