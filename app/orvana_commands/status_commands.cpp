#include "orvana_commands/status_commands.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/device_sign_in.h"
#include "cloud/secrets.h"
#include "core/blocking_command.h"
#include "core/json_decode.h"
#include "core/log.h"
#include "orvana/metrics/metrics_store.h"
#include "orvana/text/llm/llm_presets.h"
#include "orvana/text/unicode_trim.h"
#include "orvana_commands/command_services.h"
#include "platform/keychain/keychain.h"
#include "settings/enums.h"
#include "settings/key_value_store.h"
#include "settings/privacy_notice.h"
#include "settings/settings_store.h"
#include "speech/connection_prewarm.h"

namespace quorvel::orvana_commands {

namespace {

namespace json = core::json;
namespace llm = orvana::text::llm;
using core::Invocation;
using settings::AppSettings;
using settings::SpeechProviderId;

constexpr core::log::Logger kLog{"quorvel_lib::orvana::commands"};

// The ids whose keys a page may write; the account token is not among them.
constexpr std::array<std::string_view, 8> kKeyProviders{"groq",     "soniox",   "openai",    "custom",
                                                        "cerebras", "deepseek", "anthropic", "dashscope"};

bool has_key(platform::keychain::Keychain* keychain, std::string_view id, const char* variable,
             const settings::EnvLookup& env) {
  return keychain != nullptr && cloud::read_api_key(*keychain, id, variable, env).has_value();
}

// The entry stored for the provider when it is not empty, else the preset's default model.
std::string llm_model(const AppSettings& s, const llm::LlmProviderPreset* preset) {
  if (auto stored = s.llm_models.find(s.llm_provider_id); stored != s.llm_models.end() && !stored->second.empty()) {
    return stored->second;
  }
  return preset ? std::string(preset->default_model) : std::string();
}

}  // namespace

json::Json orvana_status(const core::AppHandle& app) {
  const AppSettings s = settings::load_settings(app);
  const settings::EnvLookup env = settings_env(app);
  const auto keychain_state = app.try_state<platform::keychain::Keychain>();
  platform::keychain::Keychain* keychain = keychain_state.get();
  const llm::LlmProviderPreset* preset = llm::find_llm_preset(s.llm_provider_id);
  const std::string preset_variable = preset && preset->env_var ? std::string(*preset->env_var) : std::string();

  bool speech_key = false;
  if (s.speech_provider == SpeechProviderId::Soniox) speech_key = has_key(keychain, "soniox", "SONIOX_API_KEY", env);
  if (s.speech_provider == SpeechProviderId::GroqWhisper) speech_key = has_key(keychain, "groq", "GROQ_API_KEY", env);
  const auto metrics = app.try_state<orvana::MetricsStore>();

  json::Json out = json::Json::object();
  out["speech_provider"] = std::string(settings::enum_name(s.speech_provider));
  out["speech_key_set"] = speech_key;
  out["cleanup_enabled"] = s.cleanup_enabled;
  out["cleanup_mode"] = std::string(settings::enum_name(s.cleanup_mode));
  out["llm_provider_id"] = s.llm_provider_id;
  out["llm_model"] = llm_model(s, preset);
  out["llm_key_set"] =
      preset != nullptr && has_key(keychain, preset->id, preset->env_var ? preset_variable.c_str() : nullptr, env);
  out["llm_presets"] = llm::llm_presets_json();
  out["metrics_file"] = metrics && metrics->path() ? json::Json(metrics->path()->string()) : json::Json(nullptr);
  out["privacy_notice_version"] = settings::kPrivacyNoticeVersion;
  out["groq_fallback_available"] = has_key(keychain, "groq", "GROQ_API_KEY", env);
  out["signed_in"] = keychain != nullptr && cloud::read_account_token(*keychain).has_value();
  const auto unavailable = keychain != nullptr ? keychain->unavailable_reason() : std::nullopt;
  out["keychain_unavailable"] = unavailable ? json::Json(*unavailable) : json::Json(nullptr);
  return out;
}

void register_status_commands(core::CommandRegistry& registry) {
  // Both call the keychain, which waits while a locked keyring prompts: off the main loop.
  registry.add_async("get_orvana_status", [](Invocation call) {
    return core::run_blocking_command(call.app, [app = call.app] { return orvana_status(app); },
                                      "status task join failed: ");
  });

  registry.add_async("set_api_key", [](Invocation call) {
    const std::string id = call.decode_arg("providerId", json::read_string);
    const std::string value = call.decode_arg("value", json::read_string);
    if (std::find(kKeyProviders.begin(), kKeyProviders.end(), id) == kKeyProviders.end()) {
      throw core::CommandFailure("unknown provider");
    }
    const auto keychain = call.state<platform::keychain::Keychain>("keychain");
    return core::run_blocking_command(call.app, [app = call.app, keychain, id, value]() -> json::Json {
      if (auto failed = cloud::write_secret(*keychain, id, value)) throw core::CommandFailure(failed->display());
      const bool cleared = orvana::text::trim_unicode_whitespace(value).empty();
      kLog.info("API key for '{}' {}", id, cleared ? "cleared" : "updated");
      // The parked Soniox socket was opened with the old key: it is closed before the new warm-up.
      // Any other key's warm-up is decided here, off the main loop already, before the reply.
      if (id == "soniox") {
        discard_warm_soniox_then_rewarm(app);
      } else {
        speech::prewarm_connections(app, settings_env(app));
      }
      return nullptr;
    }, "key task join failed: ");
  });

  registry.add("set_speech_provider", [](const Invocation& call) -> json::Json {
    const auto provider = call.decode_arg("provider", settings::read_enum<SpeechProviderId>);
    settings::update_settings(call.app, [&](AppSettings& s) { s.speech_provider = provider; });
    rewarm(call.app);
    return nullptr;
  });

  registry.add("set_llm_provider", [](const Invocation& call) -> json::Json {
    const std::string id = call.decode_arg("providerId", json::read_string);
    if (llm::find_llm_preset(id) == nullptr) throw core::CommandFailure("unknown provider");
    settings::update_settings(call.app, [&](AppSettings& s) { s.llm_provider_id = id; });
    rewarm(call.app);
    return nullptr;
  });

  registry.add("set_llm_model", [](const Invocation& call) -> json::Json {
    const std::string id = call.decode_arg("providerId", json::read_string);
    const std::string model(
        orvana::text::trim_unicode_whitespace(call.decode_arg("model", json::read_string)));
    settings::update_settings(call.app, [&](AppSettings& s) { s.llm_models[id] = model; });
    return nullptr;
  });

  registry.add("set_llm_custom_base_url", [](const Invocation& call) -> json::Json {
    const std::string url(orvana::text::trim_unicode_whitespace(call.decode_arg("url", json::read_string)));
    settings::update_settings(call.app, [&](AppSettings& s) {
      s.llm_custom_base_url = url.empty() ? std::nullopt : std::optional<std::string>(url);
    });
    return nullptr;
  });

  registry.add("accept_privacy_notice", [](const Invocation& call) -> json::Json {
    const bool local_only = call.decode_arg("localOnly", json::read_bool);
    AppSettings before;
    settings::update_settings(call.app, [&](AppSettings& s) {
      before = s;
      s.privacy_consent_version = settings::kPrivacyNoticeVersion;
      if (local_only) {
        s.speech_provider = SpeechProviderId::Local;
        s.cleanup_enabled = false;
      }
    });
    // The answer holds once it is on disk (the store writes changes later by itself); until then
    // the notice stays unanswered, here too.
    const auto& context = *call.app.state<settings::SettingsContext>();
    if (!settings::KeyValueStore::open(context.store_path, context.store_options)->flush()) {
      settings::update_settings(call.app, [&](AppSettings& s) {
        s.privacy_consent_version = before.privacy_consent_version;
        s.speech_provider = before.speech_provider;
        s.cleanup_enabled = before.cleanup_enabled;
      });
      kLog.error("The data-notice answer could not be stored: the settings file {} could not be written",
                 context.store_path.string());
      throw core::CommandFailure("the settings file could not be written");
    }
    kLog.info("Data notice v{} accepted (local only: {})", settings::kPrivacyNoticeVersion, local_only);
    rewarm(call.app);
    return nullptr;
  });

  registry.add("withdraw_privacy_consent", [](const Invocation& call) -> json::Json {
    settings::update_settings(call.app, [](AppSettings& s) { s.privacy_consent_version = 0; });
    // A sign-in still polling would otherwise go on talking to the cloud service.
    if (const auto sign_in = call.app.try_state<cloud::DeviceSignIn>()) sign_in->stop_attempts();
    discard_warm_soniox(call.app);
    kLog.info("Data notice consent withdrawn");
    return nullptr;
  });
}

}  // namespace quorvel::orvana_commands
