#include "orvana/text/llm/llm_config.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "cloud/secrets.h"
#include "net/url_host.h"
#include "orvana/text/llm/llm_presets.h"
#include "orvana/text/unicode_trim.h"

namespace quorvel::orvana::text::llm {

namespace {

constexpr std::array<std::string_view, 2> kGroqFallbackModels{"openai/gpt-oss-120b", "openai/gpt-oss-20b"};

bool blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

std::optional<std::string> owned(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  return std::string(*value);
}

}  // namespace

std::optional<LlmConfig> resolve_llm_config(const settings::AppSettings& settings,
                                            platform::keychain::Keychain& keychain, const settings::EnvLookup& env) {
  const LlmProviderPreset* preset = find_llm_preset(settings.llm_provider_id);
  if (preset == nullptr) return std::nullopt;

  const std::string env_var = preset->env_var ? std::string(*preset->env_var) : std::string();
  std::optional<std::string> key =
      cloud::read_api_key(keychain, preset->id, preset->env_var ? env_var.c_str() : nullptr, env);
  if (!key || key->empty()) {
    if (preset->id != "custom") return std::nullopt;
    key = std::string();
  }

  std::string model(preset->default_model);
  if (auto stored = settings.llm_models.find(std::string(preset->id));
      stored != settings.llm_models.end() && !blank(stored->second)) {
    model = stored->second;
  }
  if (model.empty()) return std::nullopt;

  std::string base_url(preset->base_url);
  if (preset->base_url_editable && settings.llm_custom_base_url && !blank(*settings.llm_custom_base_url)) {
    base_url = *settings.llm_custom_base_url;
  }

  const auto timeout = std::clamp<std::uint64_t>(settings.cleanup_timeout_ms, kMinCleanupTimeout.count(),
                                                 kMaxCleanupTimeout.count());
  LlmConfig config;
  config.provider_id = std::string(preset->id);
  config.base_url = std::move(base_url);
  config.reasoning_effort = owned(reasoning_effort_for(*preset, model));
  config.model = std::move(model);
  config.api_key = std::move(*key);
  config.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(timeout));
  config.api_style = preset->api_style;
  config.supports_temperature = preset->supports_temperature;
  return config;
}

std::vector<LlmConfig> fallback_llm_configs(const LlmConfig& primary) {
  std::vector<LlmConfig> out;
  if (primary.provider_id != "groq") return out;
  const LlmProviderPreset* preset = find_llm_preset(primary.provider_id);
  for (std::string_view model : kGroqFallbackModels) {
    if (model == primary.model) continue;
    LlmConfig fallback = primary;
    fallback.model = std::string(model);
    fallback.reasoning_effort = owned(reasoning_effort_for(*preset, model));
    out.push_back(std::move(fallback));
  }
  return out;
}

bool llm_endpoint_is_local(const LlmConfig& config) { return net::is_loopback_url(config.base_url); }

}  // namespace quorvel::orvana::text::llm
