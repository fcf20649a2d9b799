// `varnline graph`: the region graph of each function as the structure
// analysis folds it, one numbered DOT file per step, plus SVG pictures when
// Graphviz is installed.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <new>
#include <string>

#include "args.h"
#include "commands.h"
#include "decompile.h"
#include "decompiler/function_decompiler.h"
#include "messages.h"
#include "module.h"
#include "output_file.h"
#include "paths.h"
#include "readable/picture.h"
#include "readable/readable.h"

// POSIX leaves this declaration to the program. draw_svg() passes it on so that the child gets the
// same environment.
extern char** environ;

namespace varnline_cli {

namespace {

constexpr std::string_view kUsage =
    "usage: varnline graph FILE [--function NAME] -o DIR [--strict | --readable] [--no-svg]";

void print_help() {
  std::printf(
      "%s\n"
      "\n"
      "Records the region graph of the structure analysis at its start and after\n"
      "every step, and writes each picture as a numbered Graphviz file\n"
      "DIR/NN-FUNCTION-SSSS.dot (NN the function's place in the file, SSSS the\n"
      "step). When Graphviz's `dot` is on PATH, an .svg is drawn beside each;\n"
      "otherwise a note on stderr says that none was drawn.\n"
      "The paths of the .dot files are printed on stdout, in order.\n"
      "\n"
      "With --readable, one picture per function shows how readable mode read it\n"
      "instead: the blocks with their instructions, inside a box for each\n"
      "construct it recognised (if, while, for, switch, ...), written as\n"
      "DIR/NN-FUNCTION-readable.dot.\n"
      "\n"
      "options:\n"
      "  -o, --output DIR     folder for the pictures (created when missing)\n"
      "      --function NAME  only the function NAME (default: every function)\n"
      "      --strict         no complete mode, as the Python module decompiles\n"
      "      --readable       the constructs readable mode recognised\n"
      "      --no-svg         write only the .dot files\n"
      "  -h, --help           show this help\n"
      "\n"
      "exit status: 0 all pictures written, 1 a function failed to decompile (its\n"
      "steps up to the failure are still written) or a file could not be\n"
      "written, 2 usage error\n",
      kUsage.data());
}

// Each entry gives the long name, the short letter (0 for none) and whether a value follows.
// run_graph reads the ones with a value through last() and the flags through has().
constexpr OptionSpec kOptions[] = {
    {"output", 'o', true}, {"function", 0, true}, {"strict", 0, false}, {"no-svg", 0, false},
    {"readable", 0, false}};

// Function names become file names: keep letters, digits, '_', '-', '.'.
std::string file_stem(const std::optional<std::string>& name) {
  // Top-level code has no name, so it gets a fixed stem. Different names can end in the same stem;
  // the index that prefix_of() puts in front keeps their files apart.
  if (!name) return "entry";
  std::string out;
  for (char c : name->substr(0, 80)) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    // A dot is kept except at the start: ".a/b" becomes "_a_b". The test runs byte by byte, so a
    // UTF-8 letter of two bytes turns into two underscores.
    out.push_back(plain || (c == '.' && !out.empty()) ? c : '_');
  }
  return out.empty() ? "_" : out;
}

// Pads but never cuts: 7 at width 4 gives "0007", while 12345 at width 4 stays "12345". The
// comparison comes first because the unsigned difference would wrap.
std::string zero_padded(size_t value, size_t width) {
  std::string digits = std::to_string(value);
  return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

// Graphviz drops the spaces that start a line of a label, which flattens
// the nesting of the statements shown: each space that starts a line of
// text becomes a no-break space (&#160;), which it keeps.
std::string keep_indentation(std::string_view dot) {
  constexpr std::string_view kTextStart = "\">";  // the end of <FONT COLOR="...">
  std::string out;
  out.reserve(dot.size());
  size_t at = 0;
  while (true) {
    size_t font = dot.find("<FONT COLOR=", at);
    // A missing tag passes its npos on, so the single test below ends the loop whether the tag or
    // its end was not found.
    size_t text = font == std::string_view::npos ? font : dot.find(kTextStart, font);
    if (text == std::string_view::npos) break;
    text += kTextStart.size();
    out.append(dot.substr(at, text - at));
    // Moves `at` past the spaces while writing one entity for each, so the next search and copy
    // resume at the text itself. Spaces further along the line are left alone.
    for (at = text; at < dot.size() && dot[at] == ' '; ++at) out += "&#160;";
  }
  // Copies what follows the last tag, or the whole document when it has no such tag.
  out.append(dot.substr(at));
  return out;
}

// The document with its step shown as the picture's title, e.g.
// "if/else at RegionId(2)".
std::string labelled(const zorvan::Snapshot& snapshot) {
  const std::string_view first_line = "digraph CFG {\n";
  // The title has to go inside the braces, right after the opening line. A document that opens
  // differently is returned without one.
  if (!snapshot.dot.starts_with(first_line)) return snapshot.dot;
  return std::string(first_line) + "    label=\"" + snapshot.label + "\"; labelloc=\"t\"; fontcolor=\"#ffffff\";\n" +
         snapshot.dot.substr(first_line.size());
}

// Runs `dot -Tsvg -o SVG DOT` directly, without a shell, with the signals
// the command holds back unblocked again.
std::optional<std::string> draw_svg(const fs::path& dot, const fs::path& input, const fs::path& output) {
  // argv needs pointers to writable characters, so every argument is a named string that lives
  // until the spawn call is done. The result is an error text, or nullopt when the picture was
  // drawn.
  std::string program = dot.string(), format = "-Tsvg", flag = "-o", out = output.string(), in = input.string();
  char* argv[] = {program.data(), format.data(), flag.data(), out.data(), in.data(), nullptr};
  posix_spawnattr_t attributes;
  if (::posix_spawnattr_init(&attributes) != 0) return "cannot run " + program;
  ::posix_spawnattr_setsigmask(&attributes, &child_signal_mask());
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  // posix_spawn takes the program as a path and does not search PATH. It returns the error number
  // instead of setting errno, hence the error_code built from `error`.
  int error = ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, environ);
  ::posix_spawnattr_destroy(&attributes);
  if (error != 0) return "cannot run " + program + ": " + os_error_text(std::error_code(error, std::generic_category()));
  int status = 0;
  // A signal handler can interrupt the wait, and only that case is retried; giving up there would
  // leave the child unreaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return "cannot wait for " + program;
  }
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first. A child
  // killed by a signal counts as failed, like one with a non-zero status.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  return program + " failed on " + in;
}

}  // namespace

int run_graph(std::span<const std::string> args) {
  constexpr std::string_view kCommand = "graph";
  auto parsed = parse_args(args, kOptions);
  if (!parsed) return usage_error(kCommand, kUsage, parsed.error());
  if (parsed->help) {
    print_help();
    return kExitOk;
  }
  if (parsed->positionals.size() != 1) return usage_error(kCommand, kUsage, "expected exactly one FILE");
  auto outdir = parsed->last("output");
  if (!outdir || outdir->empty()) return usage_error(kCommand, kUsage, "-o DIR is required");
  const std::string& path = parsed->positionals.front();
  auto selected = parsed->last("function");

  zorvan::DecompileOptions options;
  options.emitter = zorvan::make_emitter_config(false, true, false);
  const bool strict = parsed->has("strict");
  const bool readable = parsed->has("readable");
  if (strict && readable) return usage_error(kCommand, kUsage, "--strict and --readable exclude each other");
  options.decompiler.complete = !strict;
  options.decompiler.snapshots = true;
  const bool want_svg = !parsed->has("no-svg");
  // Empty both with --no-svg and when no program is found; want_svg tells the two apart when the
  // note is printed at the end.
  std::optional<fs::path> dot = want_svg ? find_program("dot") : std::nullopt;

  // Prints the message and yields the exit status, so a caller can report and leave in one
  // statement.
  auto fail = [&](const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), message.c_str());
    return kExitFailed;
  };
  try {
    auto bytes = zorvan::read_file(path);
    if (!bytes) return fail(bytes.error().message);
    auto module = zorvan::Module::from_bytes(*bytes);
    if (!module) return fail(with_hint(module.error().to_string(), strict));
    const size_t count = module->functions().size();
    // At least two digits, more when the highest index needs them: 12 functions end at 11 and use
    // 2, 101 functions end at 100 and use 3. File names then sort in function order.
    const size_t function_width = std::max<size_t>(2, std::to_string(count == 0 ? 0 : count - 1).size());

    // The facade decompiles under the call's limits (snapshot bytes count
    // against its output limit); each function's snapshots are written as
    // it finishes. The first failure ends the call, as in `decompile`.
    int status = kExitOk;
    // Holds a failed write. Once it is set, the callbacks return at once and no further picture is
    // started.
    std::optional<std::string> write_error;
    bool wrote_any = false;
    auto write_picture = [&](const fs::path& file, const std::string& document) {
      if (auto written = write_output_file(file, document); !written) {
        write_error = written.error().message;
        return;
      }
      // Printed only after the write succeeded, so stdout lists just the files that exist.
      std::printf("%s\n", file.c_str());
      wrote_any = true;
      if (dot) {
        // replace_extension changes its object, so it works on a copy and `file` stays the input
        // of the drawing.
        fs::path svg = fs::path(file).replace_extension(".svg");
        if (auto error = draw_svg(*dot, file, svg)) {
          std::fprintf(stderr, "varnline graph: %s\n", error->c_str());
          // Unlike a failed write, a failed drawing does not stop the run: the remaining pictures
          // are still written and only the exit status changes.
          status = kExitFailed;
        }
      }
    };
    auto prefix_of = [&](size_t index, const zorvan::Function& function) {
      return zero_padded(index, function_width) + "-" + file_stem(function.id().name) + "-";
    };
    std::optional<std::string> failure;
    if (readable) {
      zorvan::readable::ReadableOptions readable_options;
      readable_options.verify = false;
      readable_options.on_function = [&](const zorvan::readable::ReadableFunctionReport& report) {
        if (write_error) return;
        const zorvan::Function& function = report.function;
        std::string title = function.id().name ? "function " + *function.id().name : "the top-level code";
        // A fallback reason means the function was not printed in readable mode, and the title
        // says why.
        title += report.fallback_reason.empty() ? ": readable"
                                                : ": printed in complete mode: " + report.fallback_reason;
        write_picture(fs::path(*outdir) / (prefix_of(report.index, function) + "readable.dot"),
                      zorvan::readable::render_readable_picture(function, report.constructs, title));
      };
      auto result = zorvan::readable::decompile_readable(*bytes, selected, readable_options);
      if (!result) failure = failure_text(result.error(), false);
    } else {
      options.on_function = [&](const zorvan::FunctionReport& report) {
        if (write_error) return;
        const auto& snapshots = report.snapshots;
        std::string prefix = prefix_of(report.index, report.function);
        // Steps count from 1, so the highest number is size() itself, not size() - 1 as for
        // functions. 10000 snapshots need 5 digits, fewer use 4.
        size_t step_width = std::max<size_t>(4, std::to_string(snapshots.size()).size());
        for (size_t step = 0; step < snapshots.size() && !write_error; ++step) {
          write_picture(fs::path(*outdir) / (prefix + zero_padded(step + 1, step_width) + ".dot"),
                        keep_indentation(labelled(snapshots[step])));
        }
      };
      auto result = selected ? zorvan::decompile_named_function(*bytes, *selected, options)
                             : zorvan::decompile_module(*bytes, options);
      // Kept for later instead of returned, so that the flush and the note about Graphviz still
      // come before the error.
      if (!result) failure = failure_text(result.error(), strict);
    }
    // Sends the listed paths out before anything more goes to stderr, which keeps the order right
    // when both reach one terminal.
    std::fflush(stdout);
    if (want_svg && !dot && wrote_any) {
      std::fprintf(stderr,
                   "varnline graph: Graphviz's dot is not on PATH, so no .svg was written (only the .dot files); "
                   "install Graphviz, or pass --no-svg to skip pictures\n");
    }
    if (write_error) return fail(*write_error);
    if (failure) return fail(*failure);
    return status;
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  } catch (const std::exception& e) {
    return fail(std::string("internal error: ") + e.what());
  }
}

}  // namespace varnline_cli
