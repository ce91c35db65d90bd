#include "orvana/text/llm/rate_limit_memory.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace quorvel::orvana::text::llm {

namespace {

constexpr std::uint64_t kDefaultCooldownMs = 60'000;
constexpr std::uint64_t kMinCooldownMs = 1'000;
constexpr std::uint64_t kMaxCooldownMs = 900'000;
constexpr std::uint64_t kFreshObservationMs = 60'000;
constexpr std::uint64_t kMinReserveTokens = 1'000;
constexpr std::uint64_t kReserveFactor = 3;

bool header_byte(unsigned char c) { return c == '\t' || (c >= 32 && c <= 126); }

std::string_view trim_ascii(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A decimal floating-point text: optional sign, digits, optional fraction and exponent.
std::optional<double> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::string rate_key(std::string_view provider_id, std::string_view model) {
  std::string key(provider_id);
  key += '/';
  key += model;
  return key;
}

std::optional<std::uint64_t> header_number(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  if (!std::all_of(value->begin(), value->end(), [](char c) { return header_byte(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  const std::string_view text = trim_ascii(*value);
  if (auto whole = parse_unsigned(text)) return whole;
  const auto decimal = parse_decimal(text);
  if (!decimal) return std::nullopt;
  if (*decimal <= 0.0) return 0;
  const double rounded = std::ceil(*decimal);
  if (rounded >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(rounded);
}

std::uint64_t RateLimitMemory::now_ms() const {
  const auto since_epoch = clock_->system_now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

bool RateLimitMemory::limited_locked(std::string_view key, std::uint64_t now) const {
  const auto it = states_.find(key);
  return it != states_.end() && now < it->second.blocked_until_ms;
}

bool RateLimitMemory::is_rate_limited(std::string_view key) const {
  const std::uint64_t now = now_ms();
  std::lock_guard lock(mutex_);
  return limited_locked(key, now);
}

void RateLimitMemory::record_rate_limit(std::string_view key, std::optional<std::string_view> retry_after) {
  std::uint64_t cooldown = kDefaultCooldownMs;
  if (const auto seconds = header_number(retry_after)) {
    const std::uint64_t ms = *seconds > kMaxCooldownMs / 1000 ? kMaxCooldownMs : *seconds * 1000;
    cooldown = std::clamp(ms, kMinCooldownMs, kMaxCooldownMs);
  }
  const std::uint64_t now = now_ms();
  std::lock_guard lock(mutex_);
  auto it = states_.try_emplace(std::string(key)).first;
  it->second.blocked_until_ms = now + cooldown;
}

void RateLimitMemory::record_llm_success(std::string_view key, std::optional<std::string_view> remaining_tokens,
                                         const std::optional<LlmUsage>& usage) {
  const auto remaining = header_number(remaining_tokens);
  const std::uint64_t now = now_ms();
  std::lock_guard lock(mutex_);
  RateState& state = states_.try_emplace(std::string(key)).first->second;
  state.blocked_until_ms = 0;
  if (remaining) {
    state.has_remaining = true;
    state.remaining_tokens = *remaining;
    state.observed_at_ms = now;
  }
  if (usage) state.last_total_tokens = static_cast<std::uint32_t>(usage->prompt_tokens + usage->completion_tokens);
}

bool RateLimitMemory::has_budget(const std::vector<std::string>& candidate_keys) const {
  const std::uint64_t now = now_ms();
  std::lock_guard lock(mutex_);
  const auto candidate = std::find_if(candidate_keys.begin(), candidate_keys.end(),
                                      [&](const std::string& key) { return !limited_locked(key, now); });
  if (candidate == candidate_keys.end()) return false;
  const auto it = states_.find(*candidate);
  if (it == states_.end()) return true;
  const RateState& state = it->second;
  if (now < state.blocked_until_ms) return false;
  const std::uint64_t age = now > state.observed_at_ms ? now - state.observed_at_ms : 0;
  if (state.has_remaining && age <= kFreshObservationMs) {
    return state.remaining_tokens >= kReserveFactor * std::max(state.last_total_tokens, kMinReserveTokens);
  }
  return true;
}

std::optional<RateState> RateLimitMemory::state(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto it = states_.find(key);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

RateLimitMemory& process_rate_limit_memory() {
  static RateLimitMemory memory;
  return memory;
}

}  // namespace quorvel::orvana::text::llm
