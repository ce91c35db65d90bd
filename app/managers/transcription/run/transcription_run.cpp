// The transcription run of the transcription manager: waiting for a load, the worker path, the
// common tail (language evidence, post-processing, timing) and the unload after use.

#include <fmt/format.h>

#include "core/channel.h"
#include "core/debug_text.h"
#include "engine_supervisor/protocol/names.h"
#include "managers/transcription/manager/manager_log.h"
#include "managers/transcription/manager/model_state_event.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "managers/transcription/run/worker_run_options.h"
#include "managers/transcription/text/language_resolution.h"
#include "managers/transcription/text/transcript_postprocess.h"
#include "settings/settings_store.h"

namespace quorvel::managers::transcription {

using engine_supervisor::LoadedInfo;
using engine_supervisor::RunReply;
using WorkerOutcome = core::Result<RunOutcome, TranscriptionError>;

namespace {

constexpr std::string_view kNotLoaded = "Model is not loaded for transcription.";

}  // namespace

TranscriptionOutcome TranscriptionManager::run_transcription(std::vector<float> samples) {
  return run_transcription(std::move(samples), settings::load_settings(app_));
}

TranscriptionOutcome TranscriptionManager::run_transcription(std::vector<float> samples,
                                                             const settings::AppSettings& settings) {
  touch();
  const auto start = app_.clock().now();
  kManagerLog.debug("Audio vector length: {}", samples.size());
  if (samples.empty()) {
    kManagerLog.debug("Empty audio vector");
    maybe_unload_immediately("empty audio", settings);
    return TranscriptionOutcome(std::string());
  }
  {
    const auto idle = loading_->lock_when_idle();
    if (!has_loaded_model()) return TranscriptionOutcome(TranscriptionError{std::string(kNotLoaded)});
  }

  const std::string model_id = get_current_model().value_or(settings.selected_model);
  const std::string language = resolve_language_for_model(settings.selected_language, *models_, model_id);
  if (language != settings.selected_language) {
    kManagerLog.debug("Language intent '{}' resolved to '{}' for model '{}'", settings.selected_language, language,
                      model_id);
  }

  const std::size_t sample_count = samples.size();
  auto outcome = [&] {
    if (auto loaded = current_model()) return run_in_worker(*loaded, model_id, language, settings, std::move(samples));
    return run_in_process(model_id, language, settings, samples);
  }();
  if (!outcome) return TranscriptionOutcome(outcome.error());
  const RunOutcome& run = outcome.value();

  LanguageSource source = classify_language_source(settings.selected_language, run.requested_language,
                                                   run.model_languages, run.translated);
  if (source.kind == LanguageSource::Kind::Unknown && run.detected_language && !run.detected_language->empty() &&
      *run.detected_language != "auto") {
    source = LanguageSource::model_detected(*run.detected_language);
  }
  kManagerLog.debug("Output language evidence: {}", debug_text(source));

  std::string text = postprocess_transcription(run.text, settings, run.custom_words_as_prompt, source,
                                               run.model_languages);

  const auto elapsed = app_.clock().since(start);
  const double seconds = elapsed.count() > 0 ? std::chrono::duration<double>(elapsed).count() : 0.0;
  const double audio_seconds = static_cast<double>(sample_count) / 16000.0;
  const double speed = seconds > 0.0 ? audio_seconds / seconds : 0.0;
  kManagerLog.info("Transcription completed in {:.2f}s for {:.2f}s of audio ({:.2f}x real-time){}", seconds,
                   audio_seconds, speed, run.translated ? " (translated)" : "");
  if (text.empty()) {
    kManagerLog.info("Transcription result is empty");
  } else {
    kManagerLog.info("Transcription result: {}", "[REDACTED]");
  }

  maybe_unload_immediately("transcription", settings);
  return TranscriptionOutcome(std::move(text));
}

WorkerOutcome TranscriptionManager::run_in_worker(const LoadedInfo& loaded, const std::string& model_id,
                                                  const std::string& language, const settings::AppSettings& settings,
                                                  std::vector<float> samples) {
  const bool whisper = loaded.arch == "whisper";
  const engine_supervisor::Capabilities& capabilities = loaded.capabilities;
  kManagerLog.debug("zelcor-engine model '{}' on '{}': initial_prompt={}, translate={}, languages={}",
                    settings.selected_model, loaded.backend, core::debug(loaded.supports_initial_prompt),
                    core::debug(capabilities.supports_translate), quoted_list(capabilities.languages));

  std::optional<std::string> prompt = whisper_initial_prompt(whisper, settings.custom_words);
  const bool has_prompt = prompt.has_value();
  const RunLanguageChoice choice = choose_run_language(settings.translate_to_english, language,
                                                       capabilities.languages, capabilities.supports_translate);
  engine_supervisor::RunOptions options = worker_run_options(choice, std::move(prompt));
  kManagerLog.debug("zelcor-engine run: task={}, language={}, initial_prompt={}",
                    engine_supervisor::names::of(options.task), core::debug_optional(options.language),
                    core::debug(has_prompt));

  RunOutcome outcome;
  outcome.model_languages = capabilities.languages;
  outcome.requested_language = options.language;
  outcome.translated = options.target_language == "en";
  outcome.custom_words_as_prompt = whisper;

  const std::uint64_t epoch = supervisor_.cancel_epoch();
  std::optional<RunReply> reply;
  try {
    reply = supervisor_.transcribe(std::move(samples), std::move(options), epoch).recv_blocking();
  } catch (const core::ChannelClosed&) {
    // The supervisor ended without answering.
  }
  std::optional<std::string> failure;
  if (!reply) {
    failure = std::string(kEngineStopped);
  } else if (!*reply) {
    if (reply->error().is_cancelled()) return WorkerOutcome(TranscriptionError{reply->error().text()});
    failure = reply->error().text();
  }
  if (failure) {
    handle_model_gone(model_id, *failure);
    return WorkerOutcome(TranscriptionError{"zelcor-engine transcription failed: " + *failure});
  }
  outcome.text = std::move(reply->value().text);
  outcome.detected_language = std::move(reply->value().language);
  return WorkerOutcome(std::move(outcome));
}

void TranscriptionManager::maybe_unload_immediately(std::string_view reason) {
  maybe_unload_immediately(reason, settings::load_settings(app_));
}

void TranscriptionManager::maybe_unload_immediately(std::string_view reason, const settings::AppSettings& settings) {
  if (settings.model_unload_timeout != settings::ModelUnloadTimeout::Immediately) return;
  if (!current_model() && !lock_engine()->engine) return;
  kManagerLog.info("Immediately unloading model after {}", reason);
  unload_model();
}

void TranscriptionManager::handle_model_gone(const std::string& model_id, const std::string& message) {
  if (current_model()) return;
  {
    std::lock_guard lock(current_model_mutex_);
    if (current_model_id_ != model_id) return;
    current_model_id_.reset();
  }
  kManagerLog.warn("Transcription model '{}' is no longer loaded: {}", model_id, message);
  emit_model_state(app_, ModelStateEvent::unloaded(message));
}

}  // namespace quorvel::managers::transcription
