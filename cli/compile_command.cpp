// `varnline compile`: GS2 source to bytecode. One source writes SRC.gs2bc (or
// -o FILE); several sources or folders write a mirrored tree under -o OUTDIR.
#include <algorithm>
#include <cstdio>
#include <new>
#include <thread>

#include "args.h"
#include "batch.h"
#include "commands.h"
#include "compiler/compiler.h"
#include "decompile.h"
#include "output_file.h"
#include "paths.h"

namespace varnline_cli {

namespace {

constexpr std::string_view kUsage = "usage: varnline compile SOURCE... [-o OUT] [-j N] [--quiet] [--ext .gs2,...] [--force]";

void print_help() {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // Passing kUsage.data() to %s works because the view covers a whole string literal, so a
  // terminating null follows it.
  std::printf(
      "%s\n"
      "\n"
      "Compiles GS2 source files to bytecode, laid out as the game's compiler does.\n"
      "\n"
      "One source file is written beside itself with the extension .gs2bc, to\n"
      "-o FILE, or into -o FOLDER when that folder exists. With several files or\n"
      "folders (walked recursively), each source becomes a .gs2bc file under\n"
      "OUTDIR, mirroring the folder structure; \"-\" reads standard input. When\n"
      "OUTDIR lies inside an input folder, existing files there are not replaced\n"
      "unless --force is given. A source with an error is reported on stderr as\n"
      "\"path:line:column: message\" and the batch goes on.\n"
      "\n"
      "options:\n"
      "  -o, --output OUT    the .gs2bc file (one source) or folder (several)\n"
      "  -j, --jobs N        files compiled at once (default: all cores, %u here)\n"
      "  -q, --quiet         no progress bar; only failures and the summary\n"
      "      --ext LIST      extensions taken from folders, comma-separated;\n"
      "                      \"*\" takes every file (default: .gs2)\n"
      "      --force         replace existing files even when OUTDIR lies\n"
      "                      inside an input folder\n"
      "  -h, --help          show this help\n"
      "\n"
      "exit status: 0 all compiled, 1 some sources failed or none was found,\n"
      "2 usage error\n",
      kUsage.data(), cores);
}

// Each entry is long name, alias and whether it takes a value. The long names must match the
// strings run_compile and parse_batch_options look up; "jobs" and "ext" are read only by the
// latter.
constexpr OptionSpec kOptions[] = {
    {"output", 'o', true}, {"jobs", 'j', true}, {"quiet", 'q', false}, {"ext", 0, true}, {"force", 0, false}};

// Only the last extension is swapped and folders are kept: "lib/a.b.gs2" gives "lib/a.b.gs2bc",
// and "a" gives "a.gs2bc". Inputs that differ only in extension therefore share an output name, a
// clash collect_jobs turns into a failure for the later one.
fs::path bytecode_name_for(const fs::path& file) {
  fs::path out = file;
  out.replace_extension(".gs2bc");
  return out;
}

// The bytecode of one source, or its failure line.
zorvan::Result<std::string, std::string> compile_one(const Job& job) {
  // Exceptions end here as this source's failure line, so one source cannot stop a batch. Every
  // error already starts with job.shown, as JobWork requires, so callers print it unchanged.
  try {
    auto text = read_input(job.input.native());
    if (!text) return std::unexpected(job.shown + ": " + text.error());
    auto bytes = zorvan::compiler::compile_source(*text);
    if (!bytes) {
      const auto& e = bytes.error();
      return std::unexpected(job.shown + ":" + std::to_string(e.line) + ":" + std::to_string(e.column) + ": " +
                             e.message);
    }
    return std::move(*bytes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(job.shown + ": out of memory");
  } catch (const std::exception& e) {
    return std::unexpected(job.shown + ": internal error: " + e.what());
  }
}

}  // namespace

// Checks all usage errors it can before reading any source, then takes one of two routes: a single
// source is compiled and written here, while several inputs or a folder go to run_folder_batch.
// Both use compile_one.
int run_compile(std::span<const std::string> args) {
  constexpr std::string_view kCommand = "compile";
  auto parsed = parse_args(args, kOptions);
  if (!parsed) return usage_error(kCommand, kUsage, parsed.error());
  if (parsed->help) {
    print_help();
    return kExitOk;
  }
  if (parsed->positionals.empty()) return usage_error(kCommand, kUsage, "no input given");
  // Parsed before the routes split, so a bad -j or --ext is a usage error even for a single
  // source, which uses neither.
  auto batch = parse_batch_options(*parsed, ".gs2");
  if (!batch) return usage_error(kCommand, kUsage, batch.error());

  const std::vector<std::string>& paths = parsed->positionals;
  auto out = parsed->last("output");
  if (out && out->empty()) return usage_error(kCommand, kUsage, "-o needs a file or folder name");
  std::error_code ec;
  // A path that does not exist is no directory, so it counts as a single file and its read error
  // is reported for that path.
  bool single_file = paths.size() == 1 && (paths.front() == "-" || !fs::is_directory(paths.front(), ec));
  if (single_file) {
    // One source: SRC.gs2bc beside it, the file -o names, or into the
    // folder -o names when that folder exists.
    const std::string& arg = paths.front();
    fs::path input(arg);
    fs::path name = arg == "-" ? fs::path("stdin.gs2bc") : bytecode_name_for(input.filename());
    fs::path output;
    if (out) {
      // With "src/a.gs2 -o build" the result is build/a.gs2bc if the folder build exists,
      // otherwise a file named build.
      output = fs::is_directory(*out, ec) ? fs::path(*out) / name : fs::path(*out);
    } else if (arg == "-") {
      return usage_error(kCommand, kUsage, "standard input ('-') needs -o FILE or -o FOLDER");
    } else {
      output = bytecode_name_for(input);
    }
    std::string shown = shown_input(arg);
    // Needed because the names can coincide, for instance when the input itself ends in .gs2bc.
    // equivalent compares the files rather than the spelling, so links and "./a" are caught too;
    // exists comes first because a missing output cannot be the input.
    if (arg != "-" && fs::exists(output, ec) && fs::equivalent(output, input, ec)) {
      std::fprintf(stderr, "%s: output %s would overwrite the input file\n", shown.c_str(), output.c_str());
      return kExitFailed;
    }
    auto bytes = compile_one(Job{shown, input, output, std::nullopt});
    if (!bytes) {
      std::fprintf(stderr, "%s\n", bytes.error().c_str());
      return kExitFailed;
    }
    if (auto written = write_output_file(output, *bytes); !written) {
      std::fprintf(stderr, "%s: %s\n", shown.c_str(), written.error().message.c_str());
      return kExitFailed;
    }
    return kExitOk;
  }
  if (!out) return usage_error(kCommand, kUsage, "several inputs or a folder need -o OUTDIR");
  // The batch names outputs with the same function, so "-" becomes stdin.gs2bc there as well.
  constexpr BatchKind kCompile{"compile", "compiled", bytecode_name_for};
  return run_folder_batch(kCompile, paths, fs::path(*out), *batch, parsed->has("force"),
                          parsed->has("quiet"), compile_one);
}

}  // namespace varnline_cli
