#pragma once

// Speculative clean-up: while a streaming dictation finalises, the clean-up of its live text
// starts early; when the final transcript is exactly that text, the finish takes the result
// instead of asking the provider again.
//
//   auto state = std::make_shared<SpeculativeState>();
//   maybe_start_speculative_cleanup(*state, provider, {text, terms, mode}, runtime);   // per utterance
//   SpeculationOutcome used = co_await claim_speculative_cleanup(*state, final_request, clock);

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/clock.h"
#include "core/runtime.h"
#include "orvana/text/cleanup_provider.h"

namespace quorvel::orvana::text {

// SipHash-1-3 with zero keys over the text and 0xFF, the mode's index and the number of terms
// (64-bit little-endian), and each term with 0xFF.
std::uint64_t speculative_key(const CleanupRequest& request);

struct SpeculativeRun {
  std::uint64_t key = 0;
  // Always holds the provider's answer; optional only because spawned results must be
  // default-constructible.
  core::JoinHandle<std::optional<CleanupResult>> task;
  core::Clock::time_point started{};
};

// One per dictation. Lock order: slot, then runs.
struct SpeculativeState {
  static constexpr std::uint32_t kMaxRuns = 3;
  std::mutex slot_mutex;
  std::optional<SpeculativeRun> slot;
  std::mutex runs_mutex;
  std::uint32_t runs = 0;
};

// Starts a run for a text of more than 5 non-blank characters unless the provider's budget is
// low, a run for the same request is working, or 3 runs were started already. A new run
// replaces and aborts the one before.
void maybe_start_speculative_cleanup(SpeculativeState& state, const std::shared_ptr<CleanupProvider>& provider,
                                     CleanupRequest request, core::Runtime& runtime);

// Empties the slot and aborts its run (an empty or failed transcript, a cancel, a discarded
// session).
void take_speculative_cleanup(SpeculativeState& state);

struct SpeculationOutcome {
  enum class Kind { None, Hit, Miss };
  Kind kind = Kind::None;
  // For a hit: the provider's answer and how long before the claim the run started.
  std::optional<CleanupResult> reply;
  std::chrono::milliseconds head_start{0};
};

// Takes the slot for the final request: a run of the same request is awaited (hit, or miss
// when it was aborted or failed); a run of another request is aborted (miss).
core::Task<SpeculationOutcome> claim_speculative_cleanup(SpeculativeState& state, CleanupRequest final_request,
                                                         std::shared_ptr<core::Clock> clock);

}  // namespace quorvel::orvana::text
