#include "managers/transcription/live/live_text_emitter.h"

#include "core/clock.h"
#include "core/json_value.h"
#include "managers/transcription/live/live_log.h"
#include "managers/transcription/text/chinese_script_conversion.h"
#include "managers/transcription/text/unicode_text.h"

namespace quorvel::managers::transcription {

namespace {

constexpr std::size_t kDetectionMinChars = 6;
constexpr auto kPerfLogInterval = std::chrono::seconds(5);

}  // namespace

void emit_stream_text_event(const core::AppHandle& app, std::string_view committed, std::string_view tentative) {
  core::json::Json payload = core::json::Json::object();
  payload["committed"] = committed;
  payload["tentative"] = tentative;
  app.emit(std::string(kStreamTextEvent), std::move(payload));
}

LiveTextEmitter::LiveTextEmitter(core::AppHandle app, std::shared_ptr<SharedLivePreviewStats> stats,
                                 LiveTextEmitterConfig config, const TextLanguageDetector& detector)
    : app_(std::move(app)), stats_(std::move(stats)), config_(std::move(config)), detector_(&detector) {}

void LiveTextEmitter::on_update(const engine_supervisor::StreamEvent& event) {
  std::lock_guard lock(stats_->mutex);
  LivePreviewStats& stats = stats_->stats;
  stats.compute_time += event.elapsed;
  stats.revision = static_cast<std::uint32_t>(event.update.revision);
  stats.input_received_ms = event.update.input_received_ms;
  stats.audio_committed_ms = event.update.audio_committed_ms;
  stats.buffered_ms = event.update.buffered_ms;

  if (event.text) {
    ++stats.updates_emitted;
    const std::string& committed = event.text->committed;
    const std::string& tentative = event.text->tentative;
    if (config_.script_form == ScriptForm::Undecided && config_.detect_script_from_text) {
      decide_script_form(committed, tentative);
    }
    if (config_.script_form == ScriptForm::Undecided) {
      emit_stream_text_event(app_, committed, tentative);
    } else {
      const bool hong_kong = config_.script_form == ScriptForm::HongKong;
      emit_stream_text_event(app_, convert_chinese_script(committed, hong_kong, config_.chinese_script),
                             convert_chinese_script(tentative, hong_kong, config_.chinese_script));
    }
  }
  log_perf(stats);
}

void LiveTextEmitter::decide_script_form(const std::string& committed, const std::string& tentative) {
  const std::string text = committed + tentative;
  if (decode_utf8(text).size() < kDetectionMinChars) return;
  if (const auto language = detector_->detect(text, config_.model_languages)) {
    config_.script_form = script_form_of(*language);
  }
}

void LiveTextEmitter::log_perf(LivePreviewStats& stats) {
  const auto now = app_.clock().now();
  if (std::chrono::duration_cast<std::chrono::seconds>(now - stats.last_perf_log) < kPerfLogInterval) return;
  kLiveLog.debug(
      "Live preview perf: {:.2f}s streamed audio, {:.2f}s model compute ({:.2f}x real-time), input_received={:.2f}s, "
      "committed_audio={:.2f}s, buffered={}ms, revision={}, {} frames fed, {} updates emitted",
      stats.streamed_seconds(), stats.compute_seconds(), stats.real_time_factor(),
      static_cast<double>(stats.input_received_ms) / 1000.0, static_cast<double>(stats.audio_committed_ms) / 1000.0,
      stats.buffered_ms, stats.revision, stats.blocks_fed, stats.updates_emitted);
  stats.last_perf_log = now;
}

}  // namespace quorvel::managers::transcription
