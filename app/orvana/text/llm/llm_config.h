#pragma once

// One resolved clean-up target: which provider, model and key a request uses. Resolved afresh
// from freshly loaded settings for every job, warm-up or preview; nothing caches it.
//
//   auto config = resolve_llm_config(load_settings(app), keychain);
//   if (!config) return;  // clean-up is unavailable
//   auto fallbacks = fallback_llm_configs(*config);

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "orvana/text/llm/cleanup_reply.h"
#include "platform/keychain/keychain.h"
#include "settings/app_settings.h"
#include "settings/preferred_language.h"

namespace quorvel::orvana::text::llm {

struct LlmConfig {
  std::string provider_id;
  std::string base_url;
  std::string model;
  std::string api_key;  // may be empty only for "custom"
  std::optional<std::string> reasoning_effort;
  std::chrono::milliseconds timeout{5000};
  LlmApiStyle api_style = LlmApiStyle::OpenAiCompatible;
  bool supports_temperature = true;
  bool operator==(const LlmConfig&) const = default;
};

inline constexpr std::chrono::milliseconds kMinCleanupTimeout{1000};
inline constexpr std::chrono::milliseconds kMaxCleanupTimeout{30000};

// The configuration of the settings' clean-up provider (`llm_provider_id`), or none when the id
// is unknown, a provider other than "custom" has no key, or no model is chosen and the preset has
// no default. The key comes from the environment or the keychain (cloud::read_api_key).
std::optional<LlmConfig> resolve_llm_config(const settings::AppSettings& settings,
                                            platform::keychain::Keychain& keychain,
                                            const settings::EnvLookup& env = settings::process_environment());

// The models a groq job falls back to when the primary is rate limited, as copies of the primary
// with their own model and reasoning effort; the primary's own model is skipped. Empty for every
// other provider.
std::vector<LlmConfig> fallback_llm_configs(const LlmConfig& primary);

// Whether the configuration's endpoint is on this machine (its URL's host is localhost,
// 127.0.0.0/8 or ::1), so a clean-up sends nothing off the device. A URL that does not parse is
// not local.
bool llm_endpoint_is_local(const LlmConfig& config);

}  // namespace quorvel::orvana::text::llm
