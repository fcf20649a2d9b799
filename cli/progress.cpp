/*
 * Reports a batch from several threads through one mutex: workers hand in results by index, and a
 * ticker thread, started only when the bar is wanted, redraws it. Lines wait in slots until every
 * earlier index is in, so they come out in input order whatever order the work ends in. Finishing
 * stops the ticker before the summary is printed, so no redraw can land after it.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace varnline_cli {

namespace {

size_t terminal_width(std::FILE* out) {
  winsize size{};
  if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

}  // namespace

std::string format_duration(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "--:--";
  // Adding a half rounds to the nearest second: 64.6 becomes 65, shown as "1:05".
  auto total = static_cast<uint64_t>(seconds + 0.5);
  uint64_t hours = total / 3600, minutes = total / 60 % 60, secs = total % 60;
  char buffer[64];
  if (hours > 0) {
    std::snprintf(buffer, sizeof buffer, "%llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
                  static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(secs));
  } else {
    std::snprintf(buffer, sizeof buffer, "%llu:%02llu", static_cast<unsigned long long>(minutes),
                  static_cast<unsigned long long>(secs));
  }
  return buffer;
}

BatchReporter::BatchReporter(size_t total, bool show_bar, std::FILE* out, const char* verb)
    : out_(out), verb_(verb), total_(total), show_bar_(show_bar), start_(Clock::now()), done_(total, 0), lines_(total) {
  // Started in the body, once the other members exist, because the thread uses them at once.
  if (show_bar_) ticker_ = std::thread([this] { ticker(); });
}

BatchReporter::~BatchReporter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Destroying a joinable thread ends the process, so this covers a reporter dropped without
  // finish(); after finish() there is nothing left to join.
  if (ticker_.joinable()) ticker_.join();
}

void BatchReporter::record(size_t index, std::optional<std::string> failure, std::string note) {
  std::lock_guard lock(mutex_);
  if (index >= total_ || done_[index]) return;
  done_[index] = 1;
  ++completed_;
  if (failure) {
    ++failed_;
    lines_[index] = std::move(failure);
  } else if (!note.empty()) {
    lines_[index] = std::move(note);
  }
  // Print in input order: everything up to the first file still running.
  bool cleared = false;
  // If 1 and 2 fail before 0 is recorded, both lines wait; recording 0 releases them together.
  while (next_to_print_ < total_ && done_[next_to_print_]) {
    if (auto& line = lines_[next_to_print_]) {
      if (!cleared) {
        clear_bar_locked();
        cleared = true;
      }
      std::fputs(line->c_str(), out_);
      std::fputc('\n', out_);
      line.reset();
    }
    ++next_to_print_;
  }
  if (cleared) {
    std::fflush(out_);
    if (show_bar_ && !stopping_) draw_locked();
  }
}

size_t BatchReporter::finish(size_t skipped_links, const std::string& totals) {
  {
    // The lock must go before the join: the ticker needs the mutex to see the flag and leave.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();

  std::lock_guard lock(mutex_);
  clear_bar_locked();
  double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  size_t succeeded = completed_ - failed_;
  std::string links;
  if (skipped_links > 0) {
    links = ", " + std::to_string(skipped_links) + " symbolic link" + (skipped_links == 1 ? "" : "s") + " skipped";
  }
  if (!totals.empty()) std::fprintf(out_, "%s\n", totals.c_str());
  std::fprintf(out_, "%zu of %zu file%s %s, %zu failed%s (%s s)\n", succeeded, total_, total_ == 1 ? "" : "s",
               verb_, failed_, links.c_str(), fixed(elapsed, 2).c_str());
  std::fflush(out_);
  return failed_;
}

void BatchReporter::ticker() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    draw_locked();
    // Waiting releases the mutex so record() can get in; the predicate ends the wait early on a
    // stop.
    wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; });
  }
}

void BatchReporter::draw_locked() {
  double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  double rate = elapsed > 0 ? static_cast<double>(completed_) / elapsed : 0.0;
  // With 30 of 120 done in 10 seconds the rate is 3.0 and the ETA 90 / 3 = 30 seconds; -1 shows as
  // "--:--" before the first file is done.
  double eta = rate > 0 ? static_cast<double>(total_ - completed_) / rate : -1.0;
  std::string counts = " " + std::to_string(completed_) + "/" + std::to_string(total_);
  if (failed_ > 0) counts += " (" + std::to_string(failed_) + " failed)";
  std::string tail = counts + "  " + fixed(rate, 1) + " files/s  ETA " + format_duration(eta);

  size_t width = terminal_width(out_);
  std::string line;
  // The bar gets what is left of the line, up to 30 columns.
  if (width > tail.size() + 8) {
    // Brackets take two columns and one stays free: width 60 with a 40-character tail gives a bar
    // of 17.
    size_t bar = std::min<size_t>(30, width - tail.size() - 3);
    size_t filled = total_ == 0 ? bar : bar * completed_ / total_;
    line = "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "]";
  }
  line += tail;
  // A full-width line could wrap, and the carriage return would then reach only its last row.
  if (line.size() >= width) line.resize(width - 1);
  std::fprintf(out_, "\r\033[K%s", line.c_str());
  std::fflush(out_);
  bar_drawn_ = true;
}

void BatchReporter::clear_bar_locked() {
  if (!bar_drawn_) return;
  std::fputs("\r\033[K", out_);
  bar_drawn_ = false;
}

}  // namespace varnline_cli
