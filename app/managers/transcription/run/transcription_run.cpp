// The transcription run of the transcription manager: waiting for a load, the worker path, the
// common tail (language evidence, post-processing, timing) and the unload after use.

#include <fmt/format.h>

#include "binding/engine_error.h"
#include "core/channel.h"
#include "core/debug_text.h"
#include "engine_supervisor/protocol/names.h"
#include "managers/transcription/manager/manager_log.h"
#include "managers/transcription/manager/model_state_event.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "managers/transcription/run/audio_pieces.h"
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
// Recordings up to this long go to the engine without a copy: no model refuses them as too long.
constexpr std::size_t kCopiedFromSamples = 10 * 16000;
// A piece the engine refuses as too long is cut again unless its halves would be shorter than this.
constexpr std::size_t kShortestCutPiece = 16000;

// The engine refused the audio as longer than its model takes (status 17).
bool refused_as_too_long(const engine_supervisor::SupervisorError& error) {
  return error.message && error.message->starts_with(zelcor::kInputTooLongPrefix);
}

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
    return TranscriptionOutcome(Transcription{});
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
  return TranscriptionOutcome(Transcription{std::move(text), run.early_stop});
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

  // Every piece carries the value read here, so a cancel during one stops the rest.
  const std::uint64_t epoch = supervisor_.cancel_epoch();
  std::optional<std::optional<VoicedFrames>> judged;  // the detector runs once, when a cut is needed
  auto voiced = [&]() -> const std::optional<VoicedFrames>& {
    if (!judged) judged.emplace(voiced_frames_of(samples));
    return *judged;
  };
  std::vector<AudioPiece> pieces = worker_pieces(samples, capabilities.max_audio_ms, voiced);
  // A short recording in one piece goes to the engine without a copy; any other stays here, so
  // that a piece the engine refuses as too long can be cut again.
  const bool keep_samples = pieces.size() > 1 || samples.size() > kCopiedFromSamples;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < pieces.size();) {
    const AudioPiece piece = pieces[i];
    std::vector<float> piece_samples;
    if (!keep_samples) {
      piece_samples = std::move(samples);
    } else {
      if (pieces.size() > 1) {
        kManagerLog.debug("Piece {} of {}: {:.2f}s to {:.2f}s (samples {} to {})", i + 1, pieces.size(),
                          static_cast<double>(piece.begin) / 16000.0, static_cast<double>(piece.end) / 16000.0,
                          piece.begin, piece.end);
      }
      piece_samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(piece.begin),
                           samples.begin() + static_cast<std::ptrdiff_t>(piece.end));
    }
    std::optional<RunReply> reply;
    try {
      reply = supervisor_.transcribe(std::move(piece_samples), options, epoch).recv_blocking();
    } catch (const core::ChannelClosed&) {
      // The supervisor ended without answering.
    }
    std::optional<std::string> failure;
    if (!reply) {
      failure = std::string(kEngineStopped);
    } else if (!*reply) {
      if (reply->error().is_cancelled()) return WorkerOutcome(TranscriptionError{reply->error().text()});
      if (auto& partial = reply->error().partial) {
        kManagerLog.warn("The engine stopped early and kept what it had recognised: {}", partial->message);
        outcome.early_stop = partial->reason;
        texts.push_back(std::move(partial->transcript.text));
        if (!outcome.detected_language) outcome.detected_language = std::move(partial->transcript.language);
        ++i;
        continue;
      }
      const std::size_t length = piece.end - piece.begin;
      if (keep_samples && refused_as_too_long(reply->error()) && length >= 2 * kShortestCutPiece) {
        std::vector<AudioPiece> halves = plan_audio_pieces(samples, piece, length / 2, voiced());
        kManagerLog.warn("The engine refused {:.2f}s of audio as too long; cutting it into {} pieces",
                         static_cast<double>(length) / 16000.0, halves.size());
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i));
        pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(i), halves.begin(), halves.end());
        continue;
      }
      failure = reply->error().text();
    }
    if (failure) {
      handle_model_gone(model_id, *failure);
      return WorkerOutcome(TranscriptionError{"zelcor-engine transcription failed: " + *failure});
    }
    texts.push_back(std::move(reply->value().text));
    if (!outcome.detected_language) outcome.detected_language = std::move(reply->value().language);
    ++i;
  }
  outcome.text = texts.size() == 1 ? std::move(texts.front()) : join_piece_texts(texts);
  return WorkerOutcome(std::move(outcome));
}

std::optional<VoicedFrames> TranscriptionManager::voiced_frames_of(std::span<const float> samples) const {
  std::optional<VoicedFrames> frames;
  if (options_.find_voiced_frames) frames = options_.find_voiced_frames(samples);
  if (!frames) kManagerLog.warn("No voice detector for cutting the recording; cutting it at its quietest points");
  return frames;
}

std::vector<AudioPiece> TranscriptionManager::worker_pieces(
    std::span<const float> samples, std::int64_t max_audio_ms,
    const std::function<const std::optional<VoicedFrames>&()>& voiced) const {
  const std::optional<std::size_t> longest = max_piece_samples(max_audio_ms);
  if (!longest || samples.size() <= *longest) return {AudioPiece{0, samples.size()}};
  std::vector<AudioPiece> pieces = plan_audio_pieces(samples, {0, samples.size()}, *longest, voiced());
  kManagerLog.info("The recording ({:.2f}s) is longer than the model accepts in one run ({} ms); transcribing it "
                   "in {} pieces",
                   static_cast<double>(samples.size()) / 16000.0, max_audio_ms, pieces.size());
  return pieces;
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
