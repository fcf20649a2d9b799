// Shared vocabulary of the core: results as values, the one nesting limit that
// bounds every tree we build, quoting, and invariant failures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zorvan {

// std::expected that must not be dropped: ignoring a failure is a compile
// warning.
template <class T, class E>
class [[nodiscard]] Result : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  // User-provided, so that `return {};` only marks the value as present
  // instead of zeroing the whole error storage first.
  Result()
    requires std::is_default_constructible_v<std::expected<T, E>>
      : std::expected<T, E>() {}
  Result(std::expected<T, E> other) : std::expected<T, E>(std::move(other)) {}  // NOLINT: implicit on purpose
};
using std::unexpected;

// Deepest tree (expression, statement or block nesting) the system builds.
// Printing, cloning, comparing and destroying recurse once per level, so the
// limit keeps every walk far inside a thread's native stack; real scripts
// stay below a few dozen levels.
inline constexpr uint32_t kNestingLimit = 2048;

// Stack of a thread that decompiles: trees at the nesting limit need a few
// megabytes (more in sanitizer builds). The memory is reserved, and only the
// pages a walk touches are used.
inline constexpr size_t kDeepStackBytes = size_t{64} << 20;

// The one way a text is quoted, in four dialects:
//  - Gs2Source: a GS2 string literal (the decompiled text): \t \n \r \" \' \\,
//    every other byte below 0x20 or from 0x7f up as \xNN;
//  - Listing: the disassembler's C-style form: \" \\ \n \r \t, other
//    control bytes and DEL as \xNN, bytes from 0x80 up as they are;
//  - Debug: the debug form in error texts: \" \\ \n \r \t \0, other control
//    bytes and DEL as \u{N} (hex), everything else as it is;
//  - Gs2SourceText: as Gs2Source, but bytes from 0x80 up as they are (UTF-8
//    text, which the compiler copies into the string table unchanged).
enum class QuoteStyle : uint8_t { Gs2Source, Gs2SourceText, Listing, Debug };
void append_quoted(std::string& out, std::string_view text, QuoteStyle style);
inline std::string quoted(std::string_view text, QuoteStyle style) {
  std::string out;
  append_quoted(out, text, style);
  return out;
}

// The text of an operating system error: "No such file or directory (os
// error 2)".
std::string os_error_text(int code);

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
