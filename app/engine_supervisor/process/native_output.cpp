#include "engine_supervisor/process/native_output.h"

#include <cctype>

#include "core/log.h"
#include "core/utf8.h"

namespace quorvel::engine_supervisor {

namespace {

constexpr char kLogMarker = '\x01';

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

core::log::Level marked_level(std::string_view word) {
  using core::log::Level;
  if (equals_ignoring_case(word, "error")) return Level::Error;
  if (equals_ignoring_case(word, "warn")) return Level::Warn;
  if (equals_ignoring_case(word, "debug")) return Level::Debug;
  if (equals_ignoring_case(word, "trace")) return Level::Trace;
  return Level::Info;
}

}  // namespace

void NativeOutputRing::push(std::string line) {
  auto lines = lines_.lock();
  if (lines->size() >= NATIVE_OUTPUT_LINES) lines->pop_front();
  lines->push_back(std::move(line));
}

std::vector<std::string> NativeOutputRing::lines() const {
  auto lines = lines_.lock();
  return {lines->begin(), lines->end()};
}

std::vector<std::string> NativeOutputRing::native_lines() const {
  auto lines = lines_.lock();
  std::vector<std::string> native;
  for (const auto& line : *lines) {
    if (!line.starts_with(kLogMarker)) native.push_back(line);
  }
  return native;
}

void relay_worker_line(std::string_view line) {
  if (line.starts_with(kLogMarker)) {
    const std::string_view rest = line.substr(1);
    const auto first_tab = rest.find('\t');
    const auto second_tab = first_tab == std::string_view::npos ? first_tab : rest.find('\t', first_tab + 1);
    if (second_tab != std::string_view::npos) {
      const auto level = marked_level(rest.substr(0, first_tab));
      core::log::record(level, kWorkerRelayTarget, "[{}] {}", rest.substr(first_tab + 1, second_tab - first_tab - 1),
                        rest.substr(second_tab + 1));
      return;
    }
  }
  core::log::info(kWorkerRelayTarget, "{}", line);
}

void StderrLineSplitter::feed(std::span<const char> bytes) {
  for (const char byte : bytes) {
    if (byte == '\n') {
      emit();
      continue;
    }
    pending_.push_back(byte);
    if (pending_.size() >= MAX_NATIVE_LINE_BYTES) emit();
  }
}

void StderrLineSplitter::finish() {
  if (!pending_.empty()) emit();
}

void StderrLineSplitter::emit() {
  std::string line = core::utf8_lossy(pending_);
  pending_.clear();
  if (line.ends_with('\r')) line.pop_back();
  relay_worker_line(line);
  ring_->push(std::move(line));
}

}  // namespace quorvel::engine_supervisor
