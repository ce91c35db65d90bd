#include "core/batch/repetition_guard.h"

#include <algorithm>
#include <mutex>

#include "core/api/log.h"
#include "core/backend/env_switches.h"

namespace zelcor {
namespace {

constexpr int kStopMaxBlock = 128;
constexpr int kTrimMaxBlock = 256;

int64_t span_for(int64_t block, int64_t length, int64_t min_copies) {
  const int64_t copies = std::max((length + block - 1) / block, min_copies);
  return copies * block;
}

// True when the last `span` tokens repeat with period `block`.
bool repeats(const std::vector<int32_t>& tokens, int64_t block, int64_t span) {
  const int64_t n = static_cast<int64_t>(tokens.size());
  if (n < span) return false;
  for (int64_t i = n - span + block; i < n; ++i) {
    if (tokens[static_cast<size_t>(i)] != tokens[static_cast<size_t>(i - block)]) return false;
  }
  return true;
}

// Removes trailing copies of the last `block` tokens until one copy stays.
void drop_trailing_copies(std::vector<int32_t>& tokens, int64_t block) {
  const size_t b = static_cast<size_t>(block);
  while (tokens.size() >= 2 * b && std::equal(tokens.end() - static_cast<std::ptrdiff_t>(b), tokens.end(),
                                              tokens.end() - static_cast<std::ptrdiff_t>(2 * b))) {
    tokens.resize(tokens.size() - b);
  }
}

}  // namespace

bool repetition_guard_enabled() {
  static std::once_flag once;
  static bool enabled = true;
  std::call_once(once, [] { enabled = !env_flag("ZELCOR_NO_REPETITION_GUARD"); });
  return enabled;
}

int64_t repetition_stop_span(int block) {
  const int64_t b = block;
  return span_for(b, std::min<int64_t>(std::max<int64_t>(8 * b, 64), 192), 4);
}

int64_t repetition_trim_span(int block) {
  const int64_t b = block;
  return span_for(b, std::min<int64_t>(std::max<int64_t>(3 * b, 32), 768), 3);
}

bool repetition_guard_stop(std::vector<int32_t>& tokens, const char* label, int level) {
  if (!repetition_guard_enabled()) return false;
  for (int b = 1; b <= kStopMaxBlock; ++b) {
    if (!repeats(tokens, b, repetition_stop_span(b))) continue;
    drop_trailing_copies(tokens, b);
    log_printf(level,
               "%s: output began repeating a %d-token block; decode stopped with the repeats dropped (%d tokens "
               "kept). The transcript may be incomplete.",
               label, b, static_cast<int>(tokens.size()));
    return true;
  }
  return false;
}

int repetition_guard_trim(std::vector<int32_t>& tokens, const char* label, int level) {
  if (!repetition_guard_enabled()) return 0;
  for (int b = 1; b <= kTrimMaxBlock; ++b) {
    if (!repeats(tokens, b, repetition_trim_span(b))) continue;
    const size_t before = tokens.size();
    drop_trailing_copies(tokens, b);
    const int dropped = static_cast<int>(before - tokens.size());
    log_printf(level, "%s: dropped %d tokens of a repeating %d-token block at the budget stop", label, dropped, b);
    return dropped;
  }
  return 0;
}

}  // namespace zelcor
