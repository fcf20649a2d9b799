#include "batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "commands.h"
#include "output_file.h"
#include "progress.h"
#include "thread_pool.h"

namespace varnline_cli {

namespace {

fs::path canonical_key(const fs::path& p) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(p, ec);
  return ec ? fs::absolute(p, ec).lexically_normal() : canonical;
}

// Folders contribute every matching file under them, mapped to the same
// relative place under OUTDIR; a file named directly goes to OUTDIR itself.
struct Collected {
  std::vector<Job> jobs;
  size_t skipped_links = 0;
};

Collected collect_jobs(const BatchKind& kind, const std::vector<std::string>& paths, const fs::path& outdir,
                       const ExtensionFilter& filter) {
  Collected collected;
  std::vector<Job>& jobs = collected.jobs;
  for (const std::string& arg : paths) {
    fs::path path(arg);
    std::error_code ec;
    if (arg == "-") {
      jobs.push_back({shown_input(arg), path, outdir / kind.output_name("stdin"), std::nullopt});
    } else if (fs::is_directory(path, ec)) {
      WalkResult walk = walk_folder(path, filter);
      collected.skipped_links += walk.skipped_links;
      for (auto& [folder, error] : walk.errors) jobs.push_back({folder, {}, {}, error});
      for (const fs::path& relative : walk.files) {
        fs::path input = path / relative;
        jobs.push_back({input.string(), input, outdir / kind.output_name(relative), std::nullopt});
      }
    } else {
      jobs.push_back({arg, path, outdir / kind.output_name(path.filename()), std::nullopt});
    }
  }

  // A file met twice (named and inside a named folder, say) runs once, the
  // first time. Then no output may overwrite an input, and no two inputs may
  // write the same file: the first in input order keeps the name.
  std::set<fs::path> inputs;
  std::erase_if(jobs, [&](const Job& job) {
    return !job.failure && job.input != "-" && !inputs.insert(canonical_key(job.input)).second;
  });
  std::map<fs::path, const Job*> claimed;
  for (Job& job : jobs) {
    if (job.failure) continue;
    fs::path out = canonical_key(job.output);
    if (inputs.contains(out)) {
      job.failure = "output " + job.output.string() + " would overwrite an input file";
    } else if (auto [it, fresh] = claimed.emplace(out, &job); !fresh) {
      job.failure = "output " + job.output.string() + " is already written for " + it->second->shown;
    }
  }
  return collected;
}

// Whether the output tree lies inside (or is) a folder given as input, or is
// the folder of an input file named directly: there it may meet files the
// user wrote by hand, which are then not replaced without --force.
bool output_inside_inputs(const fs::path& outdir, const std::vector<std::string>& paths) {
  auto within = [](const fs::path& inner, const fs::path& outer) {
    auto [end, _] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return end == outer.end();
  };
  fs::path out = canonical_key(outdir);
  for (const std::string& arg : paths) {
    if (arg == "-") continue;
    std::error_code ec;
    fs::path in = canonical_key(arg);
    if (fs::is_directory(arg, ec) ? within(out, in) : out == in.parent_path()) return true;
  }
  return false;
}

// A job's failure line, or its note (empty: none) when it succeeded.
struct Outcome {
  std::optional<std::string> failure;
  std::string note;
};

Outcome run_job(const Job& job, const JobWork& work, Replace replace) {
  if (job.failure) return {job.shown + ": " + *job.failure, {}};
  auto output = work(job);
  if (!output) return {std::move(output.error()), {}};
  auto written = write_output_file(job.output, output->bytes, {.replace = replace});
  if (!written) {
    if (written.error().already_exists) {
      return {job.shown + ": output " + written.error().message +
                  " (the output folder lies inside an input folder; --force replaces it)",
              {}};
    }
    return {job.shown + ": " + written.error().message, {}};
  }
  return {std::nullopt, std::move(output->note)};
}

int run_batch(const BatchKind& kind, std::vector<Job> jobs, size_t skipped_links, const JobWork& work,
              Replace replace, unsigned threads, bool quiet, const std::function<std::string()>& totals) {
  bool show_bar = !quiet && ::isatty(STDERR_FILENO);
  BatchReporter reporter(jobs.size(), show_bar, stderr, kind.verb);
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1)) {
      Outcome outcome;
      try {
        outcome = run_job(jobs[i], work, replace);
      } catch (const std::exception& e) {  // e.g. out of memory while writing
        outcome = {jobs[i].shown + ": internal error: " + e.what(), {}};
      }
      if (quiet) outcome.note.clear();
      try {
        reporter.record(i, std::move(outcome.failure), std::move(outcome.note));
      } catch (const std::exception&) {
        // Out of memory while drawing the bar: the file is counted, go on.
      }
    }
  };
  threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(jobs.size(), 1)));
  run_in_parallel(threads, worker);  // the calling thread is one of the workers
  return reporter.finish(skipped_links, totals ? totals() : std::string()) == 0 ? kExitOk : kExitFailed;
}

std::optional<unsigned> parse_jobs(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 4096) return std::nullopt;
  return value;
}

}  // namespace

zorvan::Result<BatchOptions, std::string> parse_batch_options(const ParsedArgs& parsed, std::string_view default_ext) {
  if (std::count(parsed.positionals.begin(), parsed.positionals.end(), "-") > 1) {
    return std::unexpected(std::string("standard input ('-') can be read only once"));
  }
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  if (auto jobs = parsed.last("jobs")) {
    auto value = parse_jobs(*jobs);
    if (!value) return std::unexpected("-j needs a whole number from 1 to 4096, not '" + *jobs + "'");
    threads = *value;
  }
  std::string ext_list(default_ext);
  if (parsed.has("ext")) {
    ext_list.clear();
    for (const std::string& item : parsed.all("ext")) ext_list += item + ",";
  }
  auto filter = ExtensionFilter::parse(ext_list);
  if (!filter) return std::unexpected("--ext: " + filter.error());
  return BatchOptions{threads, std::move(*filter)};
}

int run_folder_batch(const BatchKind& kind, const std::vector<std::string>& paths, const fs::path& outdir,
                     const BatchOptions& options, bool force, bool quiet, const JobWork& work,
                     const std::function<std::string()>& totals) {
  const ExtensionFilter& filter = options.filter;
  std::string command(kind.command);
  Collected collected = collect_jobs(kind, paths, outdir, filter);
  if (collected.jobs.empty()) {
    std::string links;
    if (collected.skipped_links > 0) {
      links = "; " + std::to_string(collected.skipped_links) + " symbolic link" +
              (collected.skipped_links == 1 ? "" : "s") + " skipped";
    }
    std::fprintf(stderr, "varnline %s: no files found (folders are searched for %s; --ext chooses others%s)\n",
                 command.c_str(), filter.describe().c_str(), links.c_str());
    return kExitFailed;
  }
  // One message for an output folder nothing can be written to, instead
  // of the same error for every file.
  if (auto writable = check_writable_folder(outdir); !writable) {
    std::fprintf(stderr, "varnline %s: cannot write to %s: %s\n", command.c_str(), outdir.c_str(),
                 writable.error().c_str());
    return kExitFailed;
  }
  Replace replace = !force && output_inside_inputs(outdir, paths) ? Replace::No : Replace::Yes;
  return run_batch(kind, std::move(collected.jobs), collected.skipped_links, work, replace, options.threads, quiet,
                   totals);
}

}  // namespace varnline_cli
