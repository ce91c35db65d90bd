#include "history_replay/history_replay.h"

#include <utility>
#include <variant>
#include <vector>

#include "actions/transcribe/dictation_glossary.h"
#include "actions/transcribe/start_plan.h"
#include "audio/wav/read_wav_file.h"
#include "cloud/secrets.h"
#include "core/json_value.h"
#include "core/log.h"
#include "core/task.h"
#include "history_replay/soniox_replay.h"
#include "managers/history/history_error.h"
#include "managers/transcription/text/chinese_script_conversion.h"
#include "orvana/state/hosted_session.h"
#include "orvana/state/orvana_state.h"
#include "orvana/text/cloud_cleanup_job.h"
#include "orvana/text/llm/llm_config.h"
#include "orvana/text/llm_cleanup_job.h"
#include "orvana/text/output_guard.h"
#include "orvana/text/unicode_trim.h"
#include "settings/privacy_notice.h"
#include "settings/settings_store.h"
#include "speech/hosted_reservation.h"

namespace quorvel::history_replay {

namespace {

namespace mt = managers::transcription;
namespace llm = orvana::text::llm;
using managers::history::HistoryEntry;
using managers::history::HistoryError;
using settings::SpeechProviderId;

constexpr core::log::Logger orvana_log{"quorvel_lib::orvana"};

// What the replay works on once the row, its audio and the settings passed their checks.
struct Prepared {
  std::vector<float> samples;
  settings::AppSettings settings;
  std::vector<std::string> terms;
  std::optional<llm::LlmConfig> cleanup;  // resolved when clean-up is enabled
};

// The raw transcript (index 0) or the command's error text.
using Transcript = std::variant<std::string, std::string>;

std::string not_found(std::int64_t id) { return "History entry " + std::to_string(id) + " not found"; }

// Whether the settings send anything off this machine: a cloud speech provider, or a clean-up
// endpoint whose host is not local.
bool sends_data_to_cloud(const settings::AppSettings& settings, const std::optional<llm::LlmConfig>& cleanup) {
  if (settings.speech_provider != SpeechProviderId::Local) return true;
  return cleanup && !llm::llm_endpoint_is_local(*cleanup);
}

bool pipeline_busy(const core::AppHandle& app) {
  auto orvana = app.try_state<orvana::OrvanaState>();
  return orvana && (orvana->pipeline_busy.load() || orvana->current_session().has_value());
}

// Steps before any transcription: the row, its recording, consent and the pipeline.
std::variant<Prepared, std::string> prepare(const HistoryReplayServices& services, std::int64_t id) {
  std::optional<HistoryEntry> entry;
  try {
    entry = services.history->get_entry_by_id(id);
  } catch (const HistoryError& e) {
    return std::string(e.what());
  }
  if (!entry) return not_found(id);

  auto read = audio::read_wav_file_in_folder(services.history->recordings_dir(), entry->file_name);
  if (auto* error = std::get_if<audio::WavError>(&read)) return "Failed to load audio: " + error->message;
  Prepared prepared;
  prepared.samples = std::move(std::get<std::vector<float>>(read));
  if (prepared.samples.empty()) return std::string("Recording has no audio samples");

  const speech::TranscriptRoutes& routes = services.routes;
  prepared.settings = settings::load_settings(routes.app);
  if (prepared.settings.cleanup_enabled && routes.keychain) {
    prepared.cleanup = llm::resolve_llm_config(prepared.settings, *routes.keychain, routes.env);
  }
  if (sends_data_to_cloud(prepared.settings, prepared.cleanup) && !settings::privacy_notice_accepted(prepared.settings)) {
    return std::string(kConsentRequired);
  }
  if (pipeline_busy(routes.app)) return std::string(kBusy);
  prepared.terms = actions::transcribe::default_vocabulary_terms(prepared.settings.custom_words);
  return prepared;
}

// The reason code of a provider error: its kind, with every cloud account refusal as "account".
std::string reason_code(const mt::SpeechProviderError& error) {
  return error.variant() == mt::SpeechProviderError::Variant::Account ? std::string("account") : error.kind();
}
std::string reason_code(const speech::SpeechProviderError& error) {
  return error.kind == speech::SpeechProviderError::Kind::Account ? std::string("account") : error.kind_text();
}

core::Task<Transcript> local_replay(std::shared_ptr<const speech::TranscriptRoutes> routes,
                                    std::vector<float> samples) {
  auto manager = routes->manager;
  if (!manager->has_loaded_model()) manager->load_model_in_background();
  auto recording = std::make_shared<std::vector<float>>(std::move(samples));
  core::JoinHandle<mt::TranscriptionOutcome> run =
      routes->app.runtime().spawn_blocking([manager, recording] { return manager->run_transcription(*recording); });
  Transcript result(std::in_place_index<1>, std::string("local transcription did not run"));
  try {
    mt::TranscriptionOutcome outcome = co_await run.join();
    if (outcome) {
      result.emplace<0>(std::move(outcome).value().text);
    } else {
      result.emplace<1>(outcome.error().message);
    }
  } catch (const core::JoinError&) {
  }
  co_return result;
}

// The live dictation's fallback chain; a failure that survives it is its reason code.
core::Task<Transcript> cloud_fallbacks(std::shared_ptr<const speech::TranscriptRoutes> routes,
                                       std::vector<float> samples, std::string reason, bool groq_allowed,
                                       const Prepared& prepared) {
  speech::FallbackRequest request;
  request.samples = std::move(samples);
  request.kind = std::move(reason);
  request.groq_allowed = groq_allowed;
  request.terms = prepared.terms;
  request.settings = prepared.settings;
  speech::TranscriptResult rescued = (co_await speech::fallback_transcript(routes, std::move(request))).result;
  Transcript result(std::in_place_index<1>, std::string());
  if (rescued.index() == 0) {
    result.emplace<0>(std::move(std::get<0>(rescued)));
  } else {
    result.emplace<1>(std::get<1>(rescued).kind);
  }
  co_return result;
}

core::Task<Transcript> groq_replay(std::shared_ptr<const speech::TranscriptRoutes> routes, const Prepared& prepared) {
  speech::BatchResult groq =
      co_await speech::groq_transcript(routes, prepared.samples, prepared.terms, prepared.settings.selected_language);
  if (groq.index() == 0) {
    Transcript done(std::in_place_index<0>, std::move(std::get<0>(groq)));
    co_return done;
  }
  std::string reason = reason_code(std::get<1>(groq));
  Transcript rescued = co_await cloud_fallbacks(routes, prepared.samples, std::move(reason), false, prepared);
  co_return rescued;
}

// Groq first when it has a key; then a Soniox session with the user's key; then the fallbacks
// (without Groq when it already failed).
core::Task<Transcript> soniox_replay(std::shared_ptr<const HistoryReplayServices> services,
                                     std::shared_ptr<const speech::TranscriptRoutes> routes, const Prepared& prepared) {
  const bool groq_keyed = speech::read_groq_key(*routes).has_value();
  if (groq_keyed) {
    speech::BatchResult groq =
        co_await speech::groq_transcript(routes, prepared.samples, prepared.terms, prepared.settings.selected_language);
    if (groq.index() == 0) {
      Transcript done(std::in_place_index<0>, std::move(std::get<0>(groq)));
      co_return done;
    }
  }
  std::optional<std::string> key;
  if (routes->keychain) key = cloud::read_api_key(*routes->keychain, "soniox", "SONIOX_API_KEY", routes->env);
  mt::SpeechProviderError error = mt::SpeechProviderError::missing_api_key();
  if (key && services->soniox) {
    SonioxReplayResult replayed =
        co_await replay_through_soniox(services->soniox, routes->app.runtime(), *key, std::nullopt, prepared.samples,
                                       prepared.terms, prepared.settings.selected_language);
    if (replayed.index() == 0) {
      Transcript done(std::in_place_index<0>, std::move(std::get<0>(replayed)));
      co_return done;
    }
    error = std::get<1>(replayed);
  }
  orvana_log.warn("Soniox retry failed: {}", error.display());
  Transcript rescued = co_await cloud_fallbacks(routes, prepared.samples, reason_code(error), !groq_keyed, prepared);
  co_return rescued;
}

// A Soniox session through the cloud relay on the account's hosted session; then the fallbacks,
// Groq among them.
core::Task<Transcript> cloud_replay(std::shared_ptr<const HistoryReplayServices> services,
                                    std::shared_ptr<const speech::TranscriptRoutes> routes, const Prepared& prepared,
                                    const orvana::HostedRequest& hosted) {
  mt::SpeechProviderError error = mt::SpeechProviderError::network("no cloud relay");
  if (services->cloud_relay) {
    SonioxReplayResult replayed = co_await replay_through_soniox(
        services->cloud_relay, routes->app.runtime(), hosted.token,
        speech::hosted_reservation(routes->app.runtime(), hosted, routes->env), prepared.samples, prepared.terms,
        prepared.settings.selected_language);
    if (replayed.index() == 0) {
      Transcript done(std::in_place_index<0>, std::move(std::get<0>(replayed)));
      co_return done;
    }
    error = std::get<1>(replayed);
  }
  orvana_log.warn("Cloud retry failed: {}", error.display());
  Transcript rescued = co_await cloud_fallbacks(routes, prepared.samples, reason_code(error), true, prepared);
  co_return rescued;
}

// `hosted` is set for a quorvel_cloud replay.
core::Task<Transcript> raw_transcript(std::shared_ptr<const HistoryReplayServices> services,
                                      std::shared_ptr<const speech::TranscriptRoutes> routes,
                                      const Prepared& prepared, const std::optional<orvana::HostedRequest>& hosted) {
  Transcript result(std::in_place_index<1>, std::string());
  switch (prepared.settings.speech_provider) {
    case SpeechProviderId::Local:
      result = co_await local_replay(routes, prepared.samples);
      break;
    case SpeechProviderId::GroqWhisper:
      result = co_await groq_replay(routes, prepared);
      break;
    case SpeechProviderId::Soniox:
      result = co_await soniox_replay(services, routes, prepared);
      break;
    case SpeechProviderId::QuorvelCloud:
      result = co_await cloud_replay(services, routes, prepared, *hosted);
      break;
  }
  co_return result;
}

// The signed-in account's credentials for a quorvel_cloud replay: its token, a fresh idempotency
// key and the slot the session driver fills with the reserved hosted session.
std::optional<orvana::HostedRequest> cloud_credentials(const speech::TranscriptRoutes& routes) {
  if (!routes.keychain) return std::nullopt;
  std::optional<std::string> token = cloud::read_account_token(*routes.keychain);
  if (!token) return std::nullopt;
  return orvana::HostedRequest{.token = std::move(*token),
                               .idempotency_key = actions::transcribe::idempotency_key(),
                               .slot = std::make_shared<orvana::HostedSessionSlot>()};
}

// With credentials the hosted clean-up bound to them, or none when clean-up is off; without,
// the clean-up job of the settings.
std::shared_ptr<orvana::text::CleanupProvider> cleanup_provider(const HistoryReplayServices& services,
                                                                const Prepared& prepared,
                                                                const std::optional<orvana::HostedRequest>& hosted) {
  if (hosted) {
    if (!prepared.settings.cleanup_enabled) return nullptr;
    return std::make_shared<orvana::text::CloudCleanupJob>(
        *hosted, actions::transcribe::clamp_cleanup_timeout(prepared.settings.cleanup_timeout_ms),
        services.routes.env);
  }
  if (prepared.cleanup) return orvana::text::make_llm_cleanup_job(*prepared.cleanup);
  return nullptr;
}

}  // namespace

core::Task<std::optional<std::string>> retry_history_entry_transcription(
    std::shared_ptr<const HistoryReplayServices> services, std::int64_t id) {
  std::variant<Prepared, std::string> checked = prepare(*services, id);
  if (checked.index() == 1) {
    std::optional<std::string> refused = std::move(std::get<1>(checked));
    co_return refused;
  }
  const Prepared& prepared = std::get<0>(checked);

  std::optional<orvana::HostedRequest> hosted;
  // Held until the clean-up is done; its release closes a reserved hosted session, without
  // waiting, on every way out.
  std::unique_ptr<orvana::HostedSessionHold> hosted_hold;
  if (prepared.settings.speech_provider == SpeechProviderId::QuorvelCloud) {
    hosted = cloud_credentials(services->routes);
    if (!hosted) {
      std::optional<std::string> refused = std::string(kSigninRequired);
      co_return refused;
    }
    hosted_hold = std::make_unique<orvana::HostedSessionHold>(hosted->slot);
  }

  auto routes = std::make_shared<speech::TranscriptRoutes>(services->routes);
  routes->take_live_stream = false;
  Transcript transcript = co_await raw_transcript(services, routes, prepared, hosted);
  if (transcript.index() == 1) {
    std::optional<std::string> failed = std::move(std::get<1>(transcript));
    co_return failed;
  }

  std::string raw =
      mt::convert_chinese_script(std::get<0>(transcript), false, prepared.settings.chinese_script);
  if (orvana::text::trim_unicode_whitespace(raw).empty()) {
    std::optional<std::string> empty = std::string(kNoSpeech);
    co_return empty;
  }

  std::shared_ptr<orvana::text::CleanupProvider> provider = cleanup_provider(*services, prepared, hosted);
  orvana::text::CleanupRequest request;
  request.text = raw;
  request.terms = prepared.terms;
  request.mode = prepared.settings.cleanup_mode;
  orvana::text::CleanupOutcome cleaned = co_await orvana::text::run_guarded_cleanup(
      std::move(request), std::move(provider), std::nullopt, services->routes.app.clock_ptr());
  hosted_hold.reset();

  std::optional<std::string> post_processed;
  if (cleaned.text != raw) post_processed = std::move(cleaned.text);
  const std::string prompt(settings::enum_debug_name(prepared.settings.cleanup_mode));
  std::optional<std::string> failure;
  try {
    if (!services->history->update_transcription(id, raw, post_processed, prompt)) failure = not_found(id);
  } catch (const HistoryError& e) {
    failure = e.what();
  }
  co_return failure;
}

void register_history_replay_command(core::CommandRegistry& registry) {
  registry.add_async("retry_history_entry_transcription", [](core::Invocation call) -> core::Task<core::json::Json> {
    const std::int64_t id = call.decode_arg("id", core::json::read_i64);
    std::shared_ptr<const HistoryReplayServices> services = call.state<HistoryReplayServices>("historyReplay");
    core::Task<std::optional<std::string>> replay = retry_history_entry_transcription(std::move(services), id);
    std::optional<std::string> failure = co_await std::move(replay);
    if (failure) throw core::CommandFailure(*failure);
    co_return nullptr;
  });
}

}  // namespace quorvel::history_replay
