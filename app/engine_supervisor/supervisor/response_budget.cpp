#include "engine_supervisor/supervisor/response_budget.h"

#include <algorithm>

namespace quorvel::engine_supervisor {

namespace {

std::uint64_t pending_samples(std::int64_t pending_ms) {
  return kSamplesPerMs * static_cast<std::uint64_t>(std::max<std::int64_t>(pending_ms, 0));
}

}  // namespace

std::chrono::nanoseconds response_budget(const ResponseBudget& budget, std::uint64_t samples) {
  const double seconds = static_cast<double>(samples) / static_cast<double>(kSamplesPerSecond) * budget.factor;
  const auto scaled = std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
  return std::max(budget.base, scaled);
}

std::chrono::nanoseconds run_deadline(const ResponseBudget& budget, std::uint64_t samples) {
  return std::max(budget.floor, response_budget(budget, samples));
}

std::chrono::nanoseconds feed_deadline(const ResponseBudget& budget, std::uint64_t samples, std::int64_t pending_ms) {
  return response_budget(budget, samples + pending_samples(pending_ms));
}

std::chrono::nanoseconds finalize_deadline(const ResponseBudget& budget, std::int64_t pending_ms) {
  return response_budget(budget, pending_samples(pending_ms));
}

std::int64_t pending_ms_after(const StreamUpdate& update) {
  return std::max<std::int64_t>(
      0, std::max(update.input_received_ms - update.audio_committed_ms, update.buffered_ms));
}

}  // namespace quorvel::engine_supervisor
