// Builds the module of synthetic GS2 files and reports the time per build
// and the peak resident memory. Three layouts:
//  - compiler: laid out the way the compiler lays files out (top-level code,
//    then functions of about 1000 instructions, each preceded by a jump to the
//    end of the file; if/else, while loops and short circuits in every body);
//  - branchy: top-level code only, every second instruction a conditional
//    jump, so nearly every instruction pair is a block;
//  - shared: 1000 functions that all jump into one long shared chain of
//    blocks, the worst case for deciding which function owns a block.
//
//   bench_module [instructions...]     default: 10000 100000 1000000
//
// Each size runs in its own child process so that its peak RSS is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "module.h"

namespace {

using zorvan::Opcode;

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Instructions with symbolic jump targets, encoded at the end.
class Generator {
 public:
  explicit Generator(size_t target) : target_(target) {
    for (int i = 0; i < 256; ++i) strings_.push_back("name" + std::to_string(i));
  }

  std::string generate_branchy() {
    while (code_.size() + 3 < target_) {
      emit(Opcode::PushTrue);
      emit(Opcode::Jne, here() + 1);
    }
    emit(Opcode::Ret);
    return encode();
  }

  std::string generate_shared() {
    constexpr int kFunctions = 1000;
    const int32_t shared = 1 + 2 * kFunctions;
    emit(Opcode::Ret);
    for (int i = 0; i < kFunctions; ++i) {
      functions_.emplace_back("function" + std::to_string(i), static_cast<uint32_t>(code_.size()));
      emit(Opcode::PushArray);
      emit(Opcode::Jmp, shared);
    }
    while (code_.size() + 3 < target_) {
      emit(Opcode::PushTrue);
      emit(Opcode::Jne, here() + 1);
    }
    emit(Opcode::Ret);
    return encode();
  }

  std::string generate() {
    const size_t top_level = target_ / 10;
    while (code_.size() < top_level) body_pattern();
    // The top-level code ends with Ret; every function follows a Jmp END.
    emit(Opcode::Ret);
    const size_t function_size = 1000;
    int index = 0;
    while (code_.size() + 8 < target_) {
      jumps_to_end_.push_back(code_.size());
      emit(Opcode::Jmp, 0);
      functions_.emplace_back("function" + std::to_string(index++), static_cast<uint32_t>(code_.size()));
      emit(Opcode::PushArray);
      emit_var(Opcode::PushVariable);
      emit(Opcode::EndParams);
      emit(Opcode::FunctionStart);
      const size_t end = std::min(target_ - 2, code_.size() + function_size);
      while (code_.size() + 12 < end) body_pattern();
      emit(Opcode::PushNumber, 0);
      emit(Opcode::Ret);
    }
    const auto count = static_cast<int32_t>(code_.size());
    for (size_t at : jumps_to_end_) code_[at].number = count;
    return encode();
  }

  size_t function_count() const { return functions_.size() + 1; }

 private:
  struct Ins {
    Opcode opcode;
    int kind;  // 0 none, 1 number, 2 string index, 3 float
    int32_t number;
  };

  void emit(Opcode op) { code_.push_back({op, 0, 0}); }
  void emit(Opcode op, int32_t n) { code_.push_back({op, 1, n}); }
  void emit_var(Opcode op) { code_.push_back({op, 2, static_cast<int32_t>(next_string_++ % strings_.size())}); }
  int32_t here() const { return static_cast<int32_t>(code_.size()); }

  void body_pattern() {
    switch (pattern_++ % 3) {
      case 0: {  // if (a == 1) b = "x"; else b = 2.5;
        emit_var(Opcode::PushVariable);
        emit(Opcode::PushNumber, 1);
        emit(Opcode::Equal);
        emit(Opcode::Jne, here() + 5);
        emit_var(Opcode::PushVariable);
        emit_var(Opcode::PushString);
        emit(Opcode::Assign);
        emit(Opcode::Jmp, here() + 4);
        emit_var(Opcode::PushVariable);
        code_.push_back({Opcode::PushNumber, 3, 0});
        emit(Opcode::Assign);
        break;
      }
      case 1: {  // while (i < 10) i++;
        const int32_t top = here();
        emit_var(Opcode::PushVariable);
        emit(Opcode::PushNumber, 10);
        emit(Opcode::LessThan);
        emit(Opcode::Jne, top + 9);
        emit(Opcode::IncreaseLoopCounter);
        emit_var(Opcode::PushVariable);
        emit(Opcode::Inc);
        emit(Opcode::Pop);
        emit(Opcode::Jmp, top);
        break;
      }
      default: {  // r = a && b;
        emit_var(Opcode::PushVariable);
        emit_var(Opcode::PushVariable);
        emit(Opcode::ShortCircuitAnd, here() + 2);
        emit_var(Opcode::PushVariable);
        emit(Opcode::ShortCircuitEnd);
        emit(Opcode::Assign);
        break;
      }
    }
  }

  std::string encode() const {
    std::string fn, st, code;
    for (const auto& [name, address] : functions_) fn += be32(address) + name + '\0';
    for (const auto& s : strings_) st += s + '\0';
    code.reserve(code_.size() * 4);
    for (const Ins& ins : code_) {
      code += static_cast<char>(ins.opcode);
      if (ins.kind == 1) code += static_cast<char>(0xf5) + be32(static_cast<uint32_t>(ins.number));
      if (ins.kind == 2) code += std::string{static_cast<char>(0xf0), static_cast<char>(ins.number)};
      if (ins.kind == 3) code += static_cast<char>(0xf6) + std::string("2.5") + '\0';
    }
    const auto section = [](uint32_t type, const std::string& payload) {
      return be32(type) + be32(static_cast<uint32_t>(payload.size())) + payload;
    };
    return section(1, be32(0)) + section(2, fn) + section(3, st) + section(4, code) + "\n";
  }

  size_t target_;
  std::vector<Ins> code_;
  std::vector<std::string> strings_;
  std::vector<std::pair<std::string, uint32_t>> functions_;
  std::vector<size_t> jumps_to_end_;
  size_t next_string_ = 0;
  int pattern_ = 0;
};

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int run(const std::string& layout, size_t instructions) {
  Generator generator(instructions);
  const std::string bytes = layout == "branchy"  ? generator.generate_branchy()
                            : layout == "shared" ? generator.generate_shared()
                                                 : generator.generate();
  const long rss_input = peak_rss_kib();
  const int rounds = instructions >= 1000000 ? 3 : instructions >= 100000 ? 10 : 50;
  double best_ms = 1e300, best_cpu_ms = 1e300;
  size_t blocks = 0, functions = 0;
  for (int r = 0; r < rounds; ++r) {
    const double c0 = cpu_ms();
    const auto t0 = std::chrono::steady_clock::now();
    auto module = zorvan::Module::from_bytes(bytes);
    const auto t1 = std::chrono::steady_clock::now();
    best_cpu_ms = std::min(best_cpu_ms, cpu_ms() - c0);
    if (!module) {
      std::fprintf(stderr, "build failed: %s\n", module.error().to_string().c_str());
      return 1;
    }
    functions = module->functions().size();
    blocks = 0;
    for (const auto& f : module->functions()) blocks += f.blocks().size();
    best_ms = std::min(best_ms, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::printf("%-8s %9zu instructions %8zu bytes %5zu functions %7zu blocks | best of %2d: %8.2f ms wall %8.2f ms cpu "
              "%6.1f ns/instruction (cpu) | peak RSS %7ld KiB (input alone %ld KiB)\n",
              layout.c_str(), instructions, bytes.size(), functions, blocks, rounds, best_ms, best_cpu_ms,
              best_cpu_ms * 1e6 / double(instructions), peak_rss_kib(), rss_input);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  int status = 0;
  for (const char* layout : {"compiler", "branchy", "shared"}) {
    for (size_t n : sizes) {
      std::fflush(stdout);
      const pid_t child = fork();
      if (child == 0) {
        const int rc = run(layout, n);
        std::fflush(stdout);
        _exit(rc);
      }
      int child_status = 0;
      waitpid(child, &child_status, 0);
      if (!WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) status = 1;
    }
  }
  return status;
}
