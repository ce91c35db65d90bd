#pragma once

// What clean-up providers reported about their limits, per provider and model: a cool-down
// after a 402 or 429 reply, and the tokens that remain in the current window. Keys are
// "{provider_id}/{model}" (rate_key). One process-wide memory serves every clean-up.
//
//   auto& memory = process_rate_limit_memory();
//   memory.record_rate_limit("groq/openai/gpt-oss-20b", reply_header("retry-after"));
//   memory.is_rate_limited("groq/openai/gpt-oss-20b");   // true for the cool-down
//   memory.has_budget({primary_key, fallback_key});

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "orvana/text/llm/cleanup_reply.h"

namespace quorvel::orvana::text::llm {

std::string rate_key(std::string_view provider_id, std::string_view model);

// A header value as a whole number: only tab and visible ASCII bytes count; trimmed; an
// unsigned integer with an optional "+", else a decimal number rounded up (negative gives 0).
std::optional<std::uint64_t> header_number(std::optional<std::string_view> value);

struct RateState {
  bool has_remaining = false;
  std::uint64_t remaining_tokens = 0;
  std::uint64_t observed_at_ms = 0;
  std::uint64_t blocked_until_ms = 0;  // 0: no cool-down
  std::uint64_t last_total_tokens = 0;
  bool operator==(const RateState&) const = default;
};

class RateLimitMemory {
 public:
  explicit RateLimitMemory(std::shared_ptr<core::Clock> clock = core::Clock::system()) : clock_(std::move(clock)) {}

  bool is_rate_limited(std::string_view key) const;
  // After a 402 or 429 reply, with its Retry-After header.
  void record_rate_limit(std::string_view key, std::optional<std::string_view> retry_after);
  // After a successful reply, with its x-ratelimit-remaining-tokens header and its usage.
  void record_llm_success(std::string_view key, std::optional<std::string_view> remaining_tokens,
                          const std::optional<LlmUsage>& usage);
  // Whether the first candidate (primary, then fallbacks) that is not cooling down has tokens to
  // spare; false when every candidate cools down.
  bool has_budget(const std::vector<std::string>& candidate_keys) const;

  std::optional<RateState> state(std::string_view key) const;

 private:
  std::uint64_t now_ms() const;
  bool limited_locked(std::string_view key, std::uint64_t now) const;

  std::shared_ptr<core::Clock> clock_;
  mutable std::mutex mutex_;
  std::map<std::string, RateState, std::less<>> states_;
};

RateLimitMemory& process_rate_limit_memory();

}  // namespace quorvel::orvana::text::llm
