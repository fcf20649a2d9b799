// `varnline compile`: GS2 source to bytecode. One source writes SRC.gs2bc (or
// -o FILE); several sources or folders write a mirrored tree under -o OUTDIR.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <map>
#include <new>
#include <set>
#include <thread>

#include "args.h"
#include "commands.h"
#include "compiler/compiler.h"
#include "decompile.h"
#include "paths.h"
#include "progress.h"
#include "thread_pool.h"

namespace varnline_cli {

namespace {

constexpr std::string_view kUsage = "usage: varnline compile SOURCE... [-o OUT] [-j N] [--quiet] [--ext .gs2,...]";

void print_help() {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf(
      "%s\n"
      "\n"
      "Compiles GS2 source files to bytecode, laid out as the game's compiler does.\n"
      "\n"
      "One source file is written beside itself with the extension .gs2bc, or to\n"
      "-o FILE. With several files or folders (walked recursively), each source\n"
      "becomes a .gs2bc file under OUTDIR, mirroring the folder structure. A source\n"
      "with an error is reported on stderr as \"path:line:column: message\" and the\n"
      "batch goes on.\n"
      "\n"
      "options:\n"
      "  -o, --output OUT    the .gs2bc file (one source) or folder (several)\n"
      "  -j, --jobs N        files compiled at once (default: all cores, %u here)\n"
      "  -q, --quiet         no progress bar; only failures and the summary\n"
      "      --ext LIST      extensions taken from folders, comma-separated;\n"
      "                      \"*\" takes every file (default: .gs2)\n"
      "  -h, --help          show this help\n"
      "\n"
      "exit status: 0 all compiled, 1 some sources failed, 2 usage error\n",
      kUsage.data(), cores);
}

constexpr OptionSpec kOptions[] = {
    {"output", 'o', true}, {"jobs", 'j', true}, {"quiet", 'q', false}, {"ext", 0, true}};

struct Job {
  std::string shown;  // the path as messages print it
  fs::path input;
  fs::path output;
  std::optional<std::string> failure;  // known before running (unreadable folder, clash)
};

fs::path bytecode_name_for(const fs::path& file) {
  fs::path out = file;
  out.replace_extension(".gs2bc");
  return out;
}

// The failure line of one source, or nullopt when it compiled and was written.
std::optional<std::string> run_job(const Job& job) {
  if (job.failure) return job.shown + ": " + *job.failure;
  try {
    auto text = zorvan::read_file(job.input.native());
    if (!text) return job.shown + ": " + text.error().message;
    auto bytes = zorvan::compiler::compile_source(*text);
    if (!bytes) {
      const auto& e = bytes.error();
      return job.shown + ":" + std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.message;
    }
    auto written = write_file_atomically(job.output, *bytes);
    if (!written) return job.shown + ": " + written.error();
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return job.shown + ": out of memory";
  } catch (const std::exception& e) {
    return job.shown + ": internal error: " + e.what();
  }
}

std::optional<unsigned> parse_jobs(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 4096) return std::nullopt;
  return value;
}

// Folders contribute every matching file under them, mapped to the same
// relative place under OUTDIR; a file named directly goes to OUTDIR itself.
std::vector<Job> collect_jobs(const std::vector<std::string>& paths, const fs::path& outdir,
                              const ExtensionFilter& filter) {
  std::vector<Job> jobs;
  for (const std::string& arg : paths) {
    fs::path path(arg);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      WalkResult walk = walk_folder(path, filter);
      for (auto& [folder, error] : walk.errors) jobs.push_back({folder, {}, {}, error});
      for (const fs::path& relative : walk.files) {
        fs::path input = path / relative;
        jobs.push_back({input.string(), input, outdir / bytecode_name_for(relative), std::nullopt});
      }
    } else {
      jobs.push_back({arg, path, outdir / bytecode_name_for(path.filename()), std::nullopt});
    }
  }
  // A file met twice runs once; no output may overwrite an input, and no two
  // inputs may write the same file: the first in input order keeps the name.
  auto key = [](const fs::path& p) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(p, ec);
    return ec ? fs::absolute(p, ec).lexically_normal() : canonical;
  };
  std::set<fs::path> inputs;
  std::erase_if(jobs, [&](const Job& job) { return !job.failure && !inputs.insert(key(job.input)).second; });
  std::map<fs::path, const Job*> claimed;
  for (Job& job : jobs) {
    if (job.failure) continue;
    fs::path out = key(job.output);
    if (inputs.contains(out)) {
      job.failure = "output " + job.output.string() + " would overwrite an input file";
    } else if (auto [it, fresh] = claimed.emplace(out, &job); !fresh) {
      job.failure = "output " + job.output.string() + " is already written for " + it->second->shown;
    }
  }
  return jobs;
}

int run_batch(std::vector<Job> jobs, unsigned threads, bool quiet) {
  bool show_bar = !quiet && ::isatty(STDERR_FILENO);
  BatchReporter reporter(jobs.size(), show_bar, stderr, "compiled");
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1)) {
      std::optional<std::string> failure;
      try {
        failure = run_job(jobs[i]);
      } catch (const std::exception& e) {
        failure = jobs[i].shown + ": internal error: " + e.what();
      }
      try {
        reporter.record(i, std::move(failure));
      } catch (const std::exception&) {
      }
    }
  };
  threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(jobs.size(), 1)));
  run_in_parallel(threads, worker);
  return reporter.finish() == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int run_compile(std::span<const std::string> args) {
  constexpr std::string_view kCommand = "compile";
  auto parsed = parse_args(args, kOptions);
  if (!parsed) return usage_error(kCommand, kUsage, parsed.error());
  if (parsed->help) {
    print_help();
    return kExitOk;
  }
  if (parsed->positionals.empty()) return usage_error(kCommand, kUsage, "no input given");
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  if (auto jobs = parsed->last("jobs")) {
    auto value = parse_jobs(*jobs);
    if (!value) return usage_error(kCommand, kUsage, "-j needs a whole number from 1 to 4096, not '" + *jobs + "'");
    threads = *value;
  }
  std::string ext_list = ".gs2";
  if (parsed->has("ext")) {
    ext_list.clear();
    for (const std::string& item : parsed->all("ext")) ext_list += item + ",";
  }
  auto filter = ExtensionFilter::parse(ext_list);
  if (!filter) return usage_error(kCommand, kUsage, "--ext: " + filter.error());

  const std::vector<std::string>& paths = parsed->positionals;
  auto out = parsed->last("output");
  if (out && out->empty()) return usage_error(kCommand, kUsage, "-o needs a file or folder name");
  std::error_code ec;
  bool single_file = paths.size() == 1 && !fs::is_directory(paths.front(), ec);
  if (single_file) {
    // One source: SRC.gs2bc beside it, or exactly the file -o names.
    Job job{paths.front(), fs::path(paths.front()), out ? fs::path(*out) : bytecode_name_for(paths.front()), {}};
    if (fs::exists(job.output, ec) && fs::equivalent(job.output, job.input, ec)) {
      job.failure = "output " + job.output.string() + " would overwrite the input file";
    }
    if (auto failure = run_job(job)) {
      std::fprintf(stderr, "%s\n", failure->c_str());
      return kExitFailed;
    }
    return kExitOk;
  }
  if (!out) return usage_error(kCommand, kUsage, "several inputs or a folder need -o OUTDIR");
  std::vector<Job> jobs = collect_jobs(paths, fs::path(*out), *filter);
  if (jobs.empty()) {
    std::fprintf(stderr, "varnline compile: no files found (folders are searched for %s)\n", filter->describe().c_str());
  }
  return run_batch(std::move(jobs), threads, parsed->has("quiet"));
}

}  // namespace varnline_cli
