#pragma once

// A worker's standard error, cut into lines: marked lines (0x01 LEVEL \t TARGET \t TEXT) are
// relayed at their level, every other line at info, all with target `transcribe_worker`, and
// the last 64 lines are kept for crash and hang reports.

#include <cstddef>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/lock_policy.h"

namespace quorvel::engine_supervisor {

inline constexpr std::size_t NATIVE_OUTPUT_LINES = 64;
// A run of bytes without a line feed is cut into lines of at most this many bytes.
inline constexpr std::size_t MAX_NATIVE_LINE_BYTES = 64 * 1024;
inline constexpr std::string_view kWorkerRelayTarget = "transcribe_worker";

// The last NATIVE_OUTPUT_LINES lines, oldest first.
class NativeOutputRing {
 public:
  void push(std::string line);
  std::vector<std::string> lines() const;
  // The stored lines that are not marked log lines: the child's raw output.
  std::vector<std::string> native_lines() const;

 private:
  mutable core::Guarded<std::deque<std::string>> lines_{"native output"};
};

// Logs one decoded line (without its line feed and carriage return).
void relay_worker_line(std::string_view line);

// Cuts a byte stream into lines across chunks; each complete line is decoded (invalid UTF-8
// replaced by U+FFFD, one trailing carriage return removed), relayed and kept in the ring.
class StderrLineSplitter {
 public:
  explicit StderrLineSplitter(std::shared_ptr<NativeOutputRing> ring) : ring_(std::move(ring)) {}
  void feed(std::span<const char> bytes);
  // The end of the stream: a last line without a line feed is processed too.
  void finish();

 private:
  void emit();
  std::shared_ptr<NativeOutputRing> ring_;
  std::string pending_;
};

}  // namespace quorvel::engine_supervisor
