// What a batch shows on stderr while it runs: failures in input order as soon
// as every earlier file is done, and on a terminal a progress bar with count,
// rate and ETA, redrawn a few times a second.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace varnline_cli {

class BatchReporter {
 public:
  // `verb` ends the summary line: "3 of 4 files decompiled, 1 failed".
  BatchReporter(size_t total, bool show_bar, std::FILE* out = stderr, const char* verb = "decompiled");
  ~BatchReporter();
  BatchReporter(const BatchReporter&) = delete;
  BatchReporter& operator=(const BatchReporter&) = delete;

  // Thread-safe. `failure` is the full line to print ("path: text"), or
  // nullopt when the file succeeded; then `note`, when not empty, is a line
  // printed in the same order but not counted as a failure. Each index is
  // recorded once.
  void record(size_t index, std::optional<std::string> failure, std::string note = {});

  // Stops the bar, prints the summary line and returns the number of failures.
  // `skipped_links` symbolic links passed over by the folder walks are
  // counted in the summary when there are any; `totals`, when not empty, is
  // a line printed just before it (the summary stays the last line).
  size_t finish(size_t skipped_links = 0, const std::string& totals = {});

 private:
  void ticker();
  void draw_locked();
  void clear_bar_locked();

  using Clock = std::chrono::steady_clock;
  std::FILE* out_;
  const char* verb_;
  size_t total_;
  bool show_bar_;
  Clock::time_point start_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<uint8_t> done_;                           // per index: recorded yet?
  std::vector<std::optional<std::string>> lines_;       // failures and notes, held until printed in order
  size_t next_to_print_ = 0;
  size_t completed_ = 0;
  size_t failed_ = 0;
  bool bar_drawn_ = false;
  bool stopping_ = false;
  std::thread ticker_;
};

// "1:05", "12:00:07": for ETAs and durations on the bar.
std::string format_duration(double seconds);

}  // namespace varnline_cli
