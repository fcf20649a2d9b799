#include "output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

namespace varnline_cli {

namespace fs = std::filesystem;

namespace {

std::string os_error(int error) {
  return std::error_code(error, std::generic_category()).message() + " (os error " + std::to_string(error) + ")";
}

// The temporaries that exist right now. Never destroyed: the watcher thread
// may still take the lock while the process exits.
struct Registry {
  std::mutex mutex;
  std::set<std::string> temporaries;
};

Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

sigset_t interrupting_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

[[noreturn]] void watch_signals(sigset_t set) {
  int signal_number = SIGTERM;
  while (sigwait(&set, &signal_number) != 0) {
  }
  // Holding the lock to the end: no temporary is created or renamed from
  // here on, and every one that exists is removed.
  Registry& r = registry();
  r.mutex.lock();
  for (const std::string& path : r.temporaries) ::unlink(path.c_str());
  // End the way the signal would have: the shell then sees 128 + signal.
  ::signal(signal_number, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);
}

// Ten characters from [0-9a-z]: from the kernel's random source, or the
// clock and a counter where that is unavailable.
std::string random_suffix() {
  static std::atomic<uint64_t> counter{0};
  unsigned char bytes[10];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (static_cast<uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9e3779b97f4a7c15ULL);
    for (unsigned char& b : bytes) {
      seed ^= seed >> 33;
      seed *= 0xff51afd7ed558ccdULL;
      b = static_cast<unsigned char>(seed >> 56);
    }
  }
  constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (unsigned char b : bytes) out.push_back(kAlphabet[b % kAlphabet.size()]);
  return out;
}

// Creates a new empty file named `base` + ".tmp-" + random characters and
// registers it for removal on interruption. Never opens an existing file or
// follows a link: a name that exists is skipped for another.
zorvan::Result<std::pair<int, std::string>, int> create_temporary(const std::string& base) {
  Registry& r = registry();
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = base + ".tmp-" + random_suffix();
    std::lock_guard lock(r.mutex);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      r.temporaries.insert(name);
      return std::pair{fd, std::move(name)};
    }
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

void discard_temporary(const std::string& name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  ::unlink(name.c_str());
  r.temporaries.erase(name);
}

zorvan::Result<void, int> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return std::unexpected(errno);
  return {};
}

// Moves the temporary to the target. Without replacing, an existing target
// (file, folder or link) makes it fail with EEXIST, atomically.
int finish(const std::string& temporary, const fs::path& target, Replace replace) {
  if (replace == Replace::Yes) return ::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: link() refuses an existing name too.
  if (::link(temporary.c_str(), target.c_str()) != 0) return errno;
  ::unlink(temporary.c_str());
  return 0;
}

}  // namespace

void install_interrupt_cleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    sigset_t set = interrupting_signals();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    registry();
    try {
      std::thread(watch_signals, set).detach();
    } catch (const std::exception&) {
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // no watcher: the signals act as usual
    }
  });
}

const sigset_t& child_signal_mask() {
  static const sigset_t empty = [] {
    sigset_t set;
    sigemptyset(&set);
    return set;
  }();
  return empty;
}

zorvan::Result<void, OutputError> write_output_file(const fs::path& target, std::string_view text,
                                                     OutputOptions options) {
  auto cannot = [&](int error) {
    return std::unexpected(OutputError{"cannot write " + target.string() + ": " + os_error(error)});
  };
  if (options.create_parents && target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      return std::unexpected(OutputError{"cannot create " + target.parent_path().string() + ": " + os_error(ec.value())});
    }
  }
  auto created = create_temporary(target.string());
  if (!created) return cannot(created.error());
  auto [fd, temporary] = std::move(*created);
  auto written = write_all(fd, text);
  int close_error = ::close(fd) == 0 ? 0 : errno;
  if (!written || (close_error != 0 && close_error != EINTR)) {
    discard_temporary(temporary);
    return cannot(written ? close_error : written.error());
  }
  int error = 0;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    error = finish(temporary, target, options.replace);
    if (error != 0) ::unlink(temporary.c_str());
    r.temporaries.erase(temporary);
  }
  if (error == EEXIST && options.replace == Replace::No) {
    return std::unexpected(OutputError{target.string() + " already exists", true});
  }
  if (error != 0) return cannot(error);
  return {};
}

zorvan::Result<void, std::string> check_writable_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  if (!fs::is_directory(folder, ec)) return std::unexpected(os_error(ENOTDIR));
  auto created = create_temporary((folder / ".varnline-check").string());
  if (!created) return std::unexpected(os_error(created.error()));
  ::close(created->first);
  discard_temporary(created->second);
  return {};
}

}  // namespace varnline_cli
