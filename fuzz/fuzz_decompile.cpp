// Fuzz target: the whole pipeline, bytes in, text or a clean error out.
//
// The first input byte picks the options, the rest is the bytecode file:
//   bit 0  also decompile the file again with region-graph snapshots
//          recorded (through the facade's per-function hook, as `varnline
//          graph` does), and require the same text or the same error as the
//          plain run: recording snapshots must not change the result. The
//          snapshots' bytes count against the call's output limit, so the
//          second run may instead stop at that limit with its own error;
//   bit 1  complete mode (extra opcodes, endless loops);
//   bit 2  K&R braces;
//   bit 3  decimal integers;
//   bit 4  the rest is not a whole file but one function table and an
//          instruction stream, which the harness frames as a valid file
//          (see frame_instructions), so mutations reach the decompiler
//          instead of breaking section headers;
//   bit 5  also the readable pipeline (decompile_readable), verifying each
//          function by compiling it back when bit 6 is set too. It must end
//          in text or a Value/Runtime error (string literals keep their
//          bytes, so its text need not be UTF-8). With bit 0 too, it runs
//          again drawing each function's construct picture (as `varnline
//          graph --readable` does), which must not change its result.
// Findings: an internal invariant failure, an error of the wrong kind or
// with an empty text, output that is not UTF-8, a snapshot run that differs
// (other than by stopping at the output limit), snapshots past that limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "decompile.h"
#include "fuzz_common.h"
#include "module.h"
#include "readable/picture.h"
#include "readable/readable.h"

using namespace zorvan;
using zorvan_fuzz::finding;

namespace {

void put_u32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Byte 0: number of function table entries (low two bits); then two bytes
// (big-endian address) for each; the rest is the Instructions payload. The
// string table holds a few fixed names; functions are named f0, f1, ...
std::string frame_instructions(std::string_view rest) {
  static const char* const kStrings[] = {"a", "b", "x", "y", "obj", "onCreated", "", "player"};
  std::string functions;
  size_t pos = 0;
  const size_t count = rest.empty() ? 0 : static_cast<uint8_t>(rest[pos++]) & 3;
  for (size_t i = 0; i < count && pos + 2 <= rest.size(); ++i, pos += 2) {
    put_u32(functions, (static_cast<uint8_t>(rest[pos]) << 8) | static_cast<uint8_t>(rest[pos + 1]));
    functions += 'f';
    functions += static_cast<char>('0' + i);
    functions += '\0';
  }
  std::string strings;
  for (const char* text : kStrings) strings.append(text, std::char_traits<char>::length(text) + 1);
  const std::string_view code = rest.substr(pos < rest.size() ? pos : rest.size());
  std::string out;
  put_u32(out, 1); put_u32(out, 4); put_u32(out, 0);
  put_u32(out, 2); put_u32(out, static_cast<uint32_t>(functions.size())); out += functions;
  put_u32(out, 3); put_u32(out, static_cast<uint32_t>(strings.size())); out += strings;
  put_u32(out, 4); put_u32(out, static_cast<uint32_t>(code.size())); out += code;
  return out;
}

// The plain run's outcome as one text: the decompiled text, or the error
// with its kind in front.
std::string outcome(const Result<std::string, DecompileError>& result) {
  if (result) return *result;
  const DecompileError& error = result.error();
  if (error.message.empty() || !zorvan_fuzz::is_utf8(error.message))
    finding("error text empty or not UTF-8", error.message);
  if (error.kind == DecompileError::Kind::Value) return "value error: " + error.message;
  if (error.kind != DecompileError::Kind::Runtime) finding("error of a kind bytes cannot cause", error.message);
  return "runtime error: " + error.message;
}

// The same call with snapshots recorded; checks every document and their
// total against the call's output limit.
std::string with_snapshots(std::string_view bytes, DecompileOptions options) {
  options.decompiler.snapshots = true;
  uint64_t recorded = 0;
  options.on_function = [&](const FunctionReport& report) {
    for (const Snapshot& snapshot : report.snapshots) {
      if (!zorvan_fuzz::is_utf8(snapshot.dot)) finding("snapshot is not UTF-8", snapshot.dot);
      recorded += snapshot.dot.size();
    }
  };
  const std::string result = outcome(decompile_module(bytes, options));
  if (recorded > CallBudget::output_limit_for(bytes.size()))
    finding("snapshots past the call's output limit", std::to_string(recorded));
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string framed;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode & 16) {
    framed = frame_instructions(bytes);
    bytes = framed;
  }

  DecompileOptions options;
  options.emitter = make_emitter_config(false, (mode & 8) == 0, (mode & 4) != 0);
  options.decompiler.complete = (mode & 2) != 0;

  try {
    auto text = decompile_module(bytes, options);
    if (text && !zorvan_fuzz::is_utf8(*text)) finding("output is not UTF-8", *text);
    const std::string plain = outcome(text);
    if (mode & 32) {
      readable::ReadableOptions readable_options;
      readable_options.kandr = (mode & 4) != 0;
      readable_options.verify = (mode & 64) != 0;
      auto readable_text = readable::decompile_readable(bytes, std::nullopt, readable_options);
      if (!readable_text) {
        const DecompileError& error = readable_text.error();
        if (error.message.empty()) finding("readable error text empty", "");
        if (error.kind != DecompileError::Kind::Value && error.kind != DecompileError::Kind::Runtime)
          finding("readable error of a kind bytes cannot cause", error.message);
        // Readable mode fails only where loading fails, or on the call's limits.
        if ((error.kind == DecompileError::Kind::Value) != (plain.rfind("value error: ", 0) == 0))
          finding("readable and exact modes disagree on loading", error.message);
      } else if (readable_text->lifted > readable_text->functions || readable_text->verified > readable_text->lifted) {
        finding("readable counts out of order", readable_text->text);
      }
      if (mode & 1) {
        readable_options.on_function = [](const readable::ReadableFunctionReport& report) {
          const std::string picture = readable::render_readable_picture(report.function, report.constructs, "f");
          if (!picture.ends_with("}\n")) finding("readable picture unfinished", picture);
        };
        auto drawn = readable::decompile_readable(bytes, std::nullopt, readable_options);
        const bool same = drawn.has_value() == readable_text.has_value() &&
                          (drawn ? drawn->text == readable_text->text : drawn.error().message == readable_text.error().message);
        if (!same) finding("drawing readable pictures changes the result", drawn ? drawn->text : drawn.error().message);
      }
    }
    if (mode & 1) {
      const std::string snap = with_snapshots(bytes, options);
      const bool stopped_at_limit = snap.find("region-graph snapshots exceed the limit") != std::string::npos;
      if (snap != plain && !stopped_at_limit)
        finding("snapshots change the result", plain + "\n---- with snapshots ----\n" + snap);
    }
  } catch (const InternalError& error) {
    finding("InternalError", error.what());
  }
  return 0;
}
