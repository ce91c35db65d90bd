// The live-preview worker: one stream on the engine worker for a local streaming model.

#include "core/clock.h"
#include "core/debug_text.h"
#include "managers/transcription/live/live_log.h"
#include "managers/transcription/live/live_text_emitter.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "managers/transcription/text/language_resolution.h"
#include "settings/settings_store.h"

namespace quorvel::managers::transcription {

namespace {

namespace es = engine_supervisor;

constexpr std::string_view kNoCloudStream = "no cloud stream is active";
constexpr std::string_view kLiveFailed = "live transcription failed and the model could not be restarted";

CloudFinishReply no_cloud_stream() {
  return CloudStreamFailure{{}, SpeechProviderError::other(std::string(kNoCloudStream))};
}

// Characters of a text: bytes that do not continue a UTF-8 sequence.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Reads the channel of a worker without a stream until its end.
void drain(core::Receiver<LiveStreamMessage>& receiver) {
  while (auto message = receiver.recv_blocking()) {
    if (std::holds_alternative<LiveStreamMessage::Audio>(message->value)) continue;
    if (auto* finalize = std::get_if<LiveStreamMessage::Finalize>(&message->value)) {
      std::move(finalize->reply).send(LiveFinalizeReply{LiveFinalizeReply::Unavailable{}});
    } else if (auto* cloud = std::get_if<LiveStreamMessage::FinalizeCloud>(&message->value)) {
      std::move(cloud->reply).send(no_cloud_stream());
    }
    return;
  }
}

// Held while a stream is open: unless finalized, its end silences the stream and resets it.
class StreamResetGuard {
 public:
  StreamResetGuard(const es::EngineSupervisor& supervisor, es::StreamCancelFlag cancelled, std::uint64_t id)
      : supervisor_(supervisor), cancelled_(std::move(cancelled)), id_(id) {}
  ~StreamResetGuard() {
    if (done_) return;
    cancelled_->store(true);
    supervisor_.stream_reset(id_);
  }
  StreamResetGuard(const StreamResetGuard&) = delete;
  StreamResetGuard& operator=(const StreamResetGuard&) = delete;
  void mark_done() { done_ = true; }

 private:
  const es::EngineSupervisor& supervisor_;
  es::StreamCancelFlag cancelled_;
  std::uint64_t id_;
  bool done_ = false;
};

// Run and stream options of a live stream: a streaming engine never translates.
es::RunOptions live_run_options(const RunLanguageChoice& choice) {
  es::RunOptions options;
  options.task = es::RunTask::Transcribe;
  options.timestamps = es::TimestampKind::Auto;
  options.language = choice.language;
  if (!choice.translate) options.target_language = choice.target_language;
  return options;
}

}  // namespace

void TranscriptionManager::run_live_preview_worker(core::Receiver<LiveStreamMessage> receiver, std::uint64_t id) {
  { const auto idle = loading_->lock_when_idle(); }
  const std::string model_id = get_current_model().value_or(std::string());
  const std::optional<es::LoadedInfo> info = current_model();

  auto end = [&] { release_stream_worker_slot(id); };
  if (!info) {
    kLiveLog.info(
        "Live preview: model '{}' is not a loaded zelcor-engine model; streaming is unavailable, using batch "
        "transcription",
        model_id);
    stream_tap_->close();
    drain(receiver);
    return end();
  }
  const es::Capabilities& capabilities = info->capabilities;
  kLiveLog.info("Live preview: model '{}' arch='{}' variant='{}' supports_streaming={} supports_translate={} languages={}",
                model_id, info->arch, info->variant, core::debug(capabilities.supports_streaming),
                core::debug(capabilities.supports_translate), quoted_list(capabilities.languages));
  if (!capabilities.supports_streaming) {
    stream_tap_->close();
    drain(receiver);
    return end();
  }

  const settings::AppSettings settings = settings::load_settings(app_);
  const std::string language = resolve_language_for_model(settings.selected_language, *models_, model_id);
  const RunLanguageChoice choice = choose_run_language(settings.translate_to_english, language,
                                                       capabilities.languages, capabilities.supports_translate);
  // A translation comes from the batch run; the preview shows the spoken language.
  const bool translating = choice.translate;
  const LanguageSource source = classify_language_source(settings.selected_language, choice.language,
                                                         capabilities.languages,
                                                         !translating && choice.target_language == "en");

  LiveTextEmitterConfig emitter_config{capabilities.languages, settings.chinese_script, ScriptForm::Undecided, false};
  if (settings.chinese_script != settings::ChineseScript::AsTranscribed) {
    const auto output = source.output_language();
    emitter_config.script_form = script_form_of(output ? std::optional<std::string_view>(*output) : std::nullopt);
    emitter_config.detect_script_from_text = source.kind == LanguageSource::Kind::Unknown;
  }
  auto stats = std::make_shared<SharedLivePreviewStats>();
  stats->stats.last_perf_log = app_.clock().now();
  auto emitter = std::make_shared<LiveTextEmitter>(app_, stats, std::move(emitter_config));

  const std::uint64_t stream_id = supervisor_.next_stream_id() + 1;
  const std::uint64_t cancel_value = supervisor_.cancel_epoch();
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  std::optional<es::StreamBeginReply> begun;
  try {
    begun = supervisor_
                .stream_begin(live_run_options(choice), es::StreamOptions{}, cancelled,
                              [emitter](const es::StreamEvent& event) { emitter->on_update(event); }, stream_id,
                              cancel_value)
                .recv_blocking();
  } catch (const core::ChannelClosed&) {
  }
  if (!begun || !*begun) {
    const std::string failure = begun ? begun->error().text() : std::string(kEngineStopped);
    kLiveLog.error("Failed to begin stream: {}", failure);
    handle_model_gone(model_id, failure);
    drain(receiver);
    return end();
  }

  auto guard = std::make_unique<StreamResetGuard>(supervisor_, cancelled, stream_id);
  live_stream_active_.store(true);
  touch();
  kLiveLog.info("Live streaming transcription started (model '{}', backend '{}')", model_id, info->backend);

  while (auto message = receiver.recv_blocking()) {
    if (auto* audio = std::get_if<LiveStreamMessage::Audio>(&message->value)) {
      touch();
      {
        std::lock_guard lock(stats->mutex);
        ++stats->stats.blocks_fed;
        stats->stats.samples_fed += audio->samples.size();
      }
      supervisor_.stream_feed(stream_id, std::move(audio->samples));
      continue;
    }
    if (auto* cloud = std::get_if<LiveStreamMessage::FinalizeCloud>(&message->value)) {
      std::move(cloud->reply).send(no_cloud_stream());
      break;
    }
    auto* finalize = std::get_if<LiveStreamMessage::Finalize>(&message->value);
    if (!finalize) break;  // Cancel
    if (translating) {
      kLiveLog.info("Live preview: the translation comes from the batch transcription");
      std::move(finalize->reply).send(LiveFinalizeReply{LiveFinalizeReply::Unavailable{}});
      break;
    }

    guard->mark_done();
    std::optional<es::FinalizeReply> final_reply;
    try {
      final_reply =
          supervisor_.stream_finalize(stream_id, source.kind == LanguageSource::Kind::Unknown, cancel_value)
              .recv_blocking();
    } catch (const core::ChannelClosed&) {
    }
    LiveFinalizeReply answer{LiveFinalizeReply::Unavailable{}};
    std::size_t chars = 0;
    if (final_reply && std::holds_alternative<es::StreamFinal>(final_reply->value)) {
      const auto& final_text = std::get<es::StreamFinal>(final_reply->value);
      {
        std::lock_guard lock(stats->mutex);
        LivePreviewStats& s = stats->stats;
        s.compute_time += final_text.elapsed;
        s.input_received_ms = final_text.update.input_received_ms;
        s.audio_committed_ms = final_text.update.audio_committed_ms;
        s.buffered_ms = final_text.update.buffered_ms;
        s.revision = static_cast<std::uint32_t>(final_text.update.revision);
      }
      LanguageSource final_source = source;
      if (source.kind == LanguageSource::Kind::Unknown && final_text.language && !final_text.language->empty() &&
          *final_text.language != "auto") {
        final_source = LanguageSource::model_detected(*final_text.language);
      }
      chars = char_count(final_text.text.full);
      answer = LiveFinalizeReply{
          LiveFinalizeReply::Done{LiveStreamResult{final_source, final_text.text.full, capabilities.languages}}};
    } else if (final_reply && std::holds_alternative<es::FinalizeReply::Cancelled>(final_reply->value)) {
      const std::string reason = es::SupervisorError::cancelled().text();
      kLiveLog.info("Live transcription finalize stopped: {}", reason);
      answer = LiveFinalizeReply{LiveFinalizeReply::Stopped{reason}};
    } else {
      kLiveLog.error("Live transcription could not be finalized; falling back to batch transcription");
      handle_model_gone(model_id, std::string(kLiveFailed));
    }
    {
      std::lock_guard lock(stats->mutex);
      const LivePreviewStats& s = stats->stats;
      kLiveLog.info(
          "Live preview finalized in {:.2f}s model compute for {:.2f}s streamed audio ({:.2f}x real-time): "
          "input_received={:.2f}s, committed_audio={:.2f}s, buffered={}ms, revision={}, {} frames fed, {} updates "
          "emitted, {} chars",
          s.compute_seconds(), s.streamed_seconds(), s.real_time_factor(),
          static_cast<double>(s.input_received_ms) / 1000.0, static_cast<double>(s.audio_committed_ms) / 1000.0,
          s.buffered_ms, s.revision, s.blocks_fed, s.updates_emitted, chars);
    }
    std::move(finalize->reply).send(std::move(answer));
    break;
  }
  guard.reset();
  end();
}

}  // namespace quorvel::managers::transcription
