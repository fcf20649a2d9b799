// Shared vocabulary of the core: results as values, the call-stack capture kept
// with error values, and the one nesting limit that bounds every tree we build.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <stdexcept>
#include <string>
#include <utility>

namespace zorvan {

template <class T, class E>
using Result = std::expected<T, E>;
using std::unexpected;

// Deepest tree (expression, statement or block nesting) the system builds.
// Printing, cloning, comparing and destroying recurse once per level, so the
// limit keeps every walk far inside a thread's native stack; real scripts
// stay below a few dozen levels.
inline constexpr uint32_t kNestingLimit = 2048;

// A cheap capture of the return addresses at the point an error value is
// made. Never printed; kept so a debugger can tell where an error came from.
struct Backtrace {
  std::array<void*, 16> frames{};
  int depth = 0;
  static Backtrace capture();
};

// Invariant failure: a broken internal promise, never bad input. It throws
// InternalError, which the front ends turn into a clean error of their own
// instead of taking the host process down.
// An overload set for std::visit: one lambda per alternative, by type.
//   std::visit(Overloaded{[](const A&) {...}, [](const B&) {...}}, v);
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang 16, which the
// fuzz build uses).
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

struct InternalError : std::logic_error {
  using std::logic_error::logic_error;
};
[[noreturn]] void invariant_failure(const char* message, const char* file, int line);
#define ZV_INVARIANT(cond, message) \
  do { if (!(cond)) ::zorvan::invariant_failure((message), __FILE__, __LINE__); } while (0)

}  // namespace zorvan

// Propagates the error of a Result in one line and yields its value otherwise:
//   auto x = ZV_TRY(parse(...));
// The error must convert to the enclosing function's error type.
#define ZV_TRY(...)                                                   \
  ({                                                                  \
    auto zv_try_result_ = (__VA_ARGS__);                              \
    if (!zv_try_result_) return ::std::unexpected(std::move(zv_try_result_).error()); \
    std::move(zv_try_result_).value();                                \
  })

// Same, for results whose value is void.
#define ZV_TRY_VOID(...)                                              \
  do {                                                                \
    auto zv_try_result_ = (__VA_ARGS__);                              \
    if (!zv_try_result_) return ::std::unexpected(std::move(zv_try_result_).error()); \
  } while (0)
