// The pipeline behind the front ends: read, load, decompile each function,
// and classify every failure the way the Python module reports it.
#include "decompile.h"

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "module.h"

namespace zorvan {
namespace {

DecompileError os_error(int code) { return {DecompileError::Kind::Os, os_error_text(code)}; }

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

Result<Module, DecompileError> load_module(std::string_view bytes) {
  auto module = Module::from_bytes(bytes);
  if (!module) return unexpected(DecompileError{DecompileError::Kind::Value, module.error().to_string()});
  return std::move(*module);
}

DecompileError runtime_error(const FunctionDecompilerError& error) {
  return DecompileError{DecompileError::Kind::Runtime, error.to_string()};
}

// The limits of one call: the caller's budget when it gives one, else
// `fresh`, set from the whole file.
CallBudget& call_budget(const DecompileOptions& options, std::string_view bytes, const Module& module,
                        std::optional<CallBudget>& fresh) {
  if (options.decompiler.budget != nullptr) return *options.decompiler.budget;
  uint64_t instructions = 0;
  for (const Function& function : module.functions()) {
    for (const auto& block : function.blocks()) instructions += block.instructions.size();
  }
  return fresh.emplace(CallBudget::for_file(bytes.size(), instructions));
}

// One function under the call's budget; the hook sees it before the call
// goes on or ends.
Result<std::string, DecompileError> decompile_one(const Function& function, size_t index,
                                                  const DecompileOptions& options, CallBudget& budget) {
  DecompilerOptions decompiler_options = options.decompiler;
  decompiler_options.budget = &budget;
  FunctionDecompiler decompiler(function, decompiler_options);
  auto text = decompiler.decompile(options.emitter);
  if (options.on_function) {
    options.on_function(FunctionReport{index, function, decompiler.snapshots(), text ? nullptr : &text.error()});
  }
  if (!text) {
    DecompileError error = runtime_error(text.error());
    error.in_function = true;
    error.function = function.id().name;
    return unexpected(std::move(error));
  }
  return std::move(*text);
}

// Printing, copying, comparing and destroying a tree recurse once per
// nesting level, so a tree at the nesting limit needs a few megabytes of
// native stack (more in sanitizer builds). Threads that have less left (small
// thread stacks set by an embedder or by threading.stack_size) run the work
// on a helper thread that has enough, while the caller waits.
constexpr uintptr_t kStackWanted = uintptr_t{6} << 20;

// Lowest usable address of the calling thread's stack, or 0 when unknown.
uintptr_t stack_low_end() {
  thread_local uintptr_t low = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return uintptr_t{0};
    void* address = nullptr;
    size_t size = 0;
    const int got = pthread_attr_getstack(&attr, &address, &size);
    pthread_attr_destroy(&attr);
    return got == 0 ? reinterpret_cast<uintptr_t>(address) : uintptr_t{0};
  }();
  return low;
}

bool enough_stack_left() {
  const uintptr_t low = stack_low_end();
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return low != 0 && here > low && here - low >= kStackWanted;
}

template <class Work>
auto with_deep_stack(Work&& work) -> decltype(work()) {
  using Value = decltype(work());
  if (enough_stack_left()) return work();
  struct Job {
    Work* task;
    std::optional<Value> result;
    std::exception_ptr failure;
  } job{&work, std::nullopt, nullptr};
  auto run = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    try {
      j->result.emplace((*j->task)());
    } catch (...) {
      j->failure = std::current_exception();
    }
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0;
  if (started) {
    started = pthread_attr_setstacksize(&attr, kDeepStackBytes) == 0 &&
              pthread_create(&thread, &attr, run, &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) throw InternalError("could not start a thread with a large enough stack");
  pthread_join(thread, nullptr);
  if (job.failure) std::rethrow_exception(job.failure);
  return std::move(*job.result);
}

}  // namespace

Result<std::string, DecompileError> read_file(std::string_view path) {
  if (path.find('\0') != std::string_view::npos)
    return unexpected(DecompileError{DecompileError::Kind::Os, "file name contained an unexpected NUL byte"});
  const std::string name(path);
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.c_str(), "rb"));
  if (!file) return unexpected(os_error(errno != 0 ? errno : EIO));

  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    errno = 0;
    const size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    const int read_errno = errno;
    if (got < sizeof buffer && std::ferror(file.get())) {
      // Reading a directory opens fine and fails here with EISDIR.
      return unexpected(os_error(read_errno != 0 ? read_errno : EIO));
    }
    bytes.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  return bytes;
}

void run_with_deep_stack(const std::function<void()>& work) {
  with_deep_stack([&] {
    work();
    return true;
  });
}

EmitterConfig make_emitter_config(bool minified, bool format_hex, bool kandr) {
  return EmitterConfig::starting(minified, format_hex, kandr, false);
}

Result<std::string, DecompileError> decompile_module(std::string_view bytes, const DecompileOptions& options) {
  return with_deep_stack([&] { return decompile_module_here(bytes, options); });
}

Result<std::string, DecompileError> decompile_named_function(std::string_view bytes, std::string_view name,
                                                             const DecompileOptions& options) {
  return with_deep_stack([&] { return decompile_named_function_here(bytes, name, options); });
}

Result<std::string, DecompileError> decompile_module_here(std::string_view bytes, const DecompileOptions& options) {
  const Module module = ZV_TRY(load_module(bytes));
  std::optional<CallBudget> fresh;
  CallBudget& budget = call_budget(options, bytes, module, fresh);
  std::string out;
  const auto& functions = module.functions();
  for (size_t index = 0; index < functions.size(); ++index) {
    out += ZV_TRY(decompile_one(functions[index], index, options, budget));
    if (!budget.spend_output(1)) {
      return unexpected(runtime_error(FunctionDecompilerError::output_too_large(budget.output_limit)));
    }
    out += '\n';
  }
  return out;
}

Result<std::string, DecompileError> decompile_named_function_here(std::string_view bytes, std::string_view name,
                                                                  const DecompileOptions& options) {
  const Module module = ZV_TRY(load_module(bytes));
  const auto& functions = module.functions();
  for (size_t index = 0; index < functions.size(); ++index) {
    const auto& function_name = functions[index].id().name;
    if (function_name && *function_name == name) {
      std::optional<CallBudget> fresh;
      return decompile_one(functions[index], index, options, call_budget(options, bytes, module, fresh));
    }
  }
  return unexpected(DecompileError{DecompileError::Kind::Lookup, "Function '" + std::string(name) + "' not found"});
}

}  // namespace zorvan
