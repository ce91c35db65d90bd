#include "orvana_commands/provider_checks.h"

#include <utility>
#include <vector>

#include "actions/transcribe/dictation_glossary.h"
#include "cloud/secrets.h"
#include "core/json_decode.h"
#include "core/runtime.h"
#include "managers/transcription/live/cloud_audio_feeder.h"
#include "orvana/text/llm/llm_config.h"
#include "orvana/text/llm/llm_models.h"
#include "orvana/text/llm/redact_api_keys.h"
#include "orvana/text/llm_cleanup_job.h"
#include "orvana/text/output_guard.h"
#include "orvana_commands/command_services.h"
#include "platform/keychain/keychain.h"
#include "settings/settings_store.h"
#include "speech/soniox_endpoints.h"
#include "speech/soniox_stream_start.h"

namespace quorvel::orvana_commands {

namespace {

namespace json = core::json;
namespace llm = orvana::text::llm;
using core::Invocation;
using managers::transcription::CloudFinishReply;
using settings::SpeechProviderId;

constexpr const char* kNotConfigured = "cleanup provider is not configured";

std::uint64_t whole_ms(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The stream of a dictation with the user's own key, fed one second of silence and finished;
// blocks its thread until the session answers or the finishing deadline passes.
CloudFinishReply silence_through_soniox(core::AppHandle app, std::shared_ptr<speech::SonioxClient> client,
                                        std::string key, std::chrono::milliseconds finalize) {
  speech::SonioxStreamParams params;
  params.client = std::move(client);
  params.credential = std::move(key);
  params.language_hints = {"zh", "en"};
  params.finalize_timeout = finalize;
  managers::transcription::CloudAudioFeeder feeder =
      speech::start_soniox_stream(app.runtime(), std::move(params), [](speech::SonioxEvent) {});
  feeder.push(std::vector<float>(kSpeechTestSamples, 0.0f));
  return std::move(feeder).finish();
}

core::Task<ProviderTestResult> soniox_test(core::AppHandle app, std::shared_ptr<speech::SonioxClient> client,
                                           std::string key, std::chrono::milliseconds finalize) {
  const auto start = app.clock().now();
  auto blocking = app.runtime().spawn_blocking([app, client = std::move(client), key, finalize]() mutable {
    return silence_through_soniox(app, std::move(client), std::move(key), finalize);
  });
  ProviderTestResult result;
  try {
    CloudFinishReply reply = co_await blocking.join();
    result.ok = reply.ok();
    result.detail = reply ? std::string("ok") : llm::redact_api_keys(reply.error().error.display(), key);
  } catch (const core::JoinError& failed) {
    result.detail = failed.is_cancelled() ? std::string("cancelled") : std::string(failed.what());
  }
  result.latency_ms = whole_ms(app.clock().now() - start);
  co_return result;
}

core::Task<ProviderTestResult> groq_test(core::AppHandle app, std::string base_url, std::string key) {
  speech::BatchTranscriptionRequest request = speech::new_groq_batch_request(key, {}, "auto");
  request.base_url = std::move(base_url);
  const auto start = app.clock().now();
  auto pending = speech::transcribe_batch_request(std::move(request), std::vector<float>(kSpeechTestSamples, 0.0f));
  speech::BatchResult reply = co_await std::move(pending);
  ProviderTestResult result;
  result.latency_ms = whole_ms(app.clock().now() - start);
  if (const auto* failed = std::get_if<speech::SpeechProviderError>(&reply)) {
    result.detail = llm::redact_api_keys(failed->display(), key);
  } else {
    result.ok = true;
    result.detail = "ok";
  }
  co_return result;
}

std::shared_ptr<platform::keychain::Keychain> keychain_of(const core::AppHandle& app) {
  return app.try_state<platform::keychain::Keychain>();
}

// The settings' clean-up configuration, or none (no keychain to read the key from counts as none).
std::optional<llm::LlmConfig> cleanup_config(const core::AppHandle& app, const settings::AppSettings& s) {
  const auto keychain = keychain_of(app);
  if (!keychain) return std::nullopt;
  return llm::resolve_llm_config(s, *keychain, settings_env(app));
}

// The key of the settings' speech provider, for the Groq test (first) or the Soniox one.
std::pair<bool, std::optional<std::string>> speech_test_key(const core::AppHandle& app) {
  const settings::AppSettings s = settings::load_settings(app);
  const bool groq = s.speech_provider == SpeechProviderId::GroqWhisper;
  const auto keychain = keychain_of(app);
  if (!keychain) return {groq, std::nullopt};
  const settings::EnvLookup env = settings_env(app);
  return {groq, groq ? cloud::read_api_key(*keychain, "groq", "GROQ_API_KEY", env)
                     : cloud::read_api_key(*keychain, "soniox", "SONIOX_API_KEY", env)};
}

// The clean-up job and request of a preview; fails when no clean-up provider can be built.
std::pair<std::shared_ptr<orvana::text::LlmCleanupJob>, orvana::text::CleanupRequest> preview_job(
    const core::AppHandle& app, std::string text, settings::CleanupMode mode) {
  const settings::AppSettings s = settings::load_settings(app);
  std::optional<llm::LlmConfig> config = s.cleanup_enabled ? cleanup_config(app, s) : std::nullopt;
  if (!config) throw core::CommandFailure(kNotConfigured);
  orvana::text::CleanupRequest request{
      .text = std::move(text),
      .terms = actions::transcribe::default_vocabulary_terms(s.custom_words),
      .mode = mode,
  };
  return {orvana::text::make_llm_cleanup_job(std::move(*config)), std::move(request)};
}

}  // namespace

json::Json ProviderTestResult::to_json() const {
  json::Json out = json::Json::object();
  out["ok"] = ok;
  out["latency_ms"] = latency_ms;
  out["detail"] = detail;
  return out;
}

core::Task<ProviderTestResult> test_speech_provider(core::AppHandle app, SpeechTestTargets targets) {
  auto [groq, key] = speech_test_key(app);
  ProviderTestResult result{false, 0, "missing_api_key"};
  if (key && groq) {
    auto pending = groq_test(app, std::move(targets.groq_base_url), std::move(*key));
    result = co_await std::move(pending);
  } else if (key && targets.soniox) {
    auto pending = soniox_test(app, std::move(targets.soniox), std::move(*key), targets.soniox_finalize);
    result = co_await std::move(pending);
  } else if (key) {
    result.detail = "speech provider error: no Soniox endpoint";
  }
  co_return result;
}

core::Task<json::Json> preview_cleanup(core::AppHandle app, std::string text, settings::CleanupMode mode) {
  auto [job, request] = preview_job(app, std::move(text), mode);
  auto pending = orvana::text::run_guarded_cleanup(std::move(request), std::move(job), std::nullopt, app.clock_ptr());
  orvana::text::CleanupOutcome outcome = co_await std::move(pending);
  json::Json out = json::Json::object();
  out["text"] = outcome.text;
  out["latency_ms"] = whole_ms(outcome.latency);
  out["fallback"] = outcome.fallback ? json::Json(outcome.fallback->debug_text()) : json::Json(nullptr);
  out["missing_code_tokens"] = outcome.missing_code_tokens;
  co_return out;
}

void register_provider_check_commands(core::CommandRegistry& registry) {
  registry.add_async("test_speech_provider", [](Invocation call) -> core::Task<json::Json> {
    const auto endpoints = call.app.try_state<speech::SonioxEndpoints>();
    SpeechTestTargets targets{.soniox = endpoints ? endpoints->direct : nullptr};
    auto pending = test_speech_provider(call.app, std::move(targets));
    ProviderTestResult result = co_await std::move(pending);
    co_return result.to_json();
  });
  registry.add_async("list_llm_models", [](Invocation call) -> core::Task<json::Json> {
    std::optional<llm::LlmConfig> config = cleanup_config(call.app, settings::load_settings(call.app));
    if (!config) throw core::CommandFailure(kNotConfigured);
    auto pending = llm::list_llm_models(std::move(*config));
    llm::LlmModelList models = co_await std::move(pending);
    if (!models) throw core::CommandFailure(models.error());
    co_return json::Json(models.value());
  });
  registry.add_async("preview_cleanup", [](Invocation call) -> core::Task<json::Json> {
    std::string text = call.decode_arg("text", json::read_string);
    const auto mode = call.decode_arg("mode", settings::read_enum<settings::CleanupMode>);
    auto pending = preview_cleanup(call.app, std::move(text), mode);
    json::Json preview = co_await std::move(pending);
    co_return preview;
  });
}

}  // namespace quorvel::orvana_commands
