#include "orvana/text/speculative_cleanup.h"

#include "core/log.h"
#include "core/task.h"
#include "orvana/text/siphash.h"
#include "orvana/text/utf8_scan.h"

namespace quorvel::orvana::text {

namespace {

constexpr core::log::Logger kSpeculativeLog{"quorvel_lib::orvana::text::speculative"};
constexpr std::size_t kMinNonBlankChars = 6;

bool is_blank(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

struct CharCounts {
  std::size_t scalars = 0;
  std::size_t non_blank = 0;
};

CharCounts count_chars(std::string_view text) {
  CharCounts counts;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = utf8_char_at(text, at);
    ++counts.scalars;
    if (!is_blank(c.value)) ++counts.non_blank;
    at += c.length;
  }
  return counts;
}

void append_u64_le(std::string& bytes, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

core::Task<std::optional<CleanupResult>> speculative_cleanup_task(std::shared_ptr<CleanupProvider> provider,
                                                                  CleanupRequest request) {
  co_return co_await provider->clean(std::move(request));
}

}  // namespace

std::uint64_t speculative_key(const CleanupRequest& request) {
  std::string bytes = request.text;
  bytes += '\xFF';
  append_u64_le(bytes, static_cast<std::uint64_t>(request.mode));
  append_u64_le(bytes, request.terms.size());
  for (const std::string& term : request.terms) {
    bytes += term;
    bytes += '\xFF';
  }
  return siphash13(bytes);
}

void maybe_start_speculative_cleanup(SpeculativeState& state, const std::shared_ptr<CleanupProvider>& provider,
                                     CleanupRequest request, core::Runtime& runtime) {
  const CharCounts counts = count_chars(request.text);
  if (counts.non_blank < kMinNonBlankChars) return;
  if (!provider->speculation_allowed()) {
    kSpeculativeLog.debug("Speculative cleanup skipped: rate-limit budget is low");
    return;
  }
  const std::uint64_t key = speculative_key(request);
  std::lock_guard slot_lock(state.slot_mutex);
  if (state.slot && state.slot->key == key) return;
  {
    std::lock_guard runs_lock(state.runs_mutex);
    if (state.runs >= SpeculativeState::kMaxRuns) return;
    ++state.runs;
  }
  if (state.slot) state.slot->task.abort();
  state.slot.reset();
  kSpeculativeLog.debug("Speculative cleanup started ({} chars)", counts.scalars);
  auto task = runtime.spawn(speculative_cleanup_task(provider, std::move(request)));
  state.slot = SpeculativeRun{key, std::move(task), runtime.clock().now()};
}

void take_speculative_cleanup(SpeculativeState& state) {
  std::optional<SpeculativeRun> run;
  {
    std::lock_guard lock(state.slot_mutex);
    run = std::move(state.slot);
    state.slot.reset();
  }
  if (run) run->task.abort();
}

core::Task<SpeculationOutcome> claim_speculative_cleanup(SpeculativeState& state, CleanupRequest final_request,
                                                         std::shared_ptr<core::Clock> clock) {
  std::optional<SpeculativeRun> run;
  {
    std::lock_guard lock(state.slot_mutex);
    run = std::move(state.slot);
    state.slot.reset();
  }
  if (!run) co_return SpeculationOutcome{};
  // A claim dropped while it waits takes the run down with it (a no-op once the run ended).
  struct AbortRun {
    SpeculativeRun& run;
    ~AbortRun() { run.task.abort(); }
  } abort_run{*run};
  if (run->key != speculative_key(final_request)) {
    co_return SpeculationOutcome{SpeculationOutcome::Kind::Miss, std::nullopt, {}};
  }
  const auto now = clock->now();
  const auto head_start =
      std::chrono::duration_cast<std::chrono::milliseconds>(now > run->started ? now - run->started : core::Clock::duration::zero());
  std::optional<CleanupResult> reply;
  try {
    reply = co_await run->task.join();
  } catch (const core::JoinError&) {
    // Aborted or failed: the clean-up runs as usual.
  }
  if (!reply) co_return SpeculationOutcome{SpeculationOutcome::Kind::Miss, std::nullopt, {}};
  co_return SpeculationOutcome{SpeculationOutcome::Kind::Hit, std::move(reply), head_start};
}

}  // namespace quorvel::orvana::text
