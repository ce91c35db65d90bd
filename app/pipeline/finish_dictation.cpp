#include "pipeline/finish_dictation.h"

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/log.h"
#include "core/select.h"
#include "core/task.h"
#include "events/event_emitters.h"
#include "orvana/history/dictation_history.h"
#include "orvana/metrics/metrics_store.h"
#include "orvana/metrics/session_metrics.h"
#include "orvana/state/orvana_state.h"
#include "orvana/text/output_guard.h"
#include "orvana/text/speculative_cleanup.h"
#include "orvana/text/unicode_trim.h"
#include "orvana/usage/usage_store.h"
#include "pipeline/chinese_script.h"
#include "pipeline/cleanup_report.h"
#include "pipeline/failure_notices.h"
#include "settings/settings_store.h"

namespace quorvel::pipeline {

namespace {

namespace text = orvana::text;
using actions::transcribe::PipelineContext;
using orvana::DeliveryResult;
using settings::SpeechProviderId;

constexpr core::log::Logger kLog{"quorvel_lib::orvana"};
// The failure kind of a recording with speech whose transcript is empty.
constexpr std::string_view kNothingRecognised = "nothing_recognised";

bool blank(std::string_view value) { return text::trim_unicode_whitespace(value).empty(); }

std::uint64_t scalar_count(std::string_view value) {
  std::uint64_t count = 0;
  for (const char c : value) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

bool streams(SpeechProviderId provider) {
  return provider == SpeechProviderId::Soniox || provider == SpeechProviderId::QuorvelCloud;
}

// The end-of-session reset, run when the finish leaves by any way: return, failure or abort.
class EndSteps {
 public:
  explicit EndSteps(std::shared_ptr<const FinishServices> services) : services_(std::move(services)) {}
  ~EndSteps() {
    if (services_->end_session) services_->end_session();
  }
  EndSteps(const EndSteps&) = delete;
  EndSteps& operator=(const EndSteps&) = delete;

 private:
  std::shared_ptr<const FinishServices> services_;
};

// A spawned task that must not outlive its awaiter.
template <typename T>
struct AbortOnExit {
  core::JoinHandle<T>& handle;
  ~AbortOnExit() { handle.abort(); }
};

// The speculative state held shared while the claim runs as a task of its own.
core::Task<text::SpeculationOutcome> claim_shared(std::shared_ptr<text::SpeculativeState> state,
                                                  text::CleanupRequest request, std::shared_ptr<core::Clock> clock) {
  co_return co_await text::claim_speculative_cleanup(*state, std::move(request), std::move(clock));
}

class DictationFinish {
 public:
  DictationFinish(std::shared_ptr<const FinishServices> services, PipelineContext context,
                  orvana::DictationSession session, std::shared_ptr<speech::SonioxDictationContext> stream)
      : s_(std::move(services)), context_(std::move(context)), session_(std::move(session)), stream_(std::move(stream)) {
    if (stream_ && stream_->cleanup_provider) {
      provider_ = stream_->cleanup_provider;
    } else if (session_.cleanup && s_->cleanup_provider) {
      provider_ = s_->cleanup_provider(*session_.cleanup);
    }
    speculative_ = stream_ && stream_->speculative ? stream_->speculative : std::make_shared<text::SpeculativeState>();
  }
  // Dropping the session aborts what still runs for it.
  ~DictationFinish() { text::take_speculative_cleanup(*speculative_); }
  DictationFinish(const DictationFinish&) = delete;
  DictationFinish& operator=(const DictationFinish&) = delete;

  core::Task<void> run();

 private:
  const core::AppHandle& app() const { return s_->app; }
  const settings::AppSettings& settings() const { return context_.settings; }
  core::Clock::time_point now() const { return s_->app.clock().now(); }
  bool cancelled() const { return s_->cancel_generation() != context_.cancel_generation; }

  core::Task<std::vector<float>> stop_recording();
  void start_release_speculation();
  // None after a cancel.
  core::Task<std::optional<text::CleanupOutcome>> clean_up(text::CleanupRequest request);
  template <typename T>
  core::Task<std::optional<T>> unless_cancelled(core::Task<T> task);
  core::Task<void> deliver(std::string transcript, std::string final_text,
                           std::optional<text::CleanupFallback> fallback);
  void transcript_failed(const speech::TranscriptFailure& failure);
  void nothing_to_insert();
  void cancel();
  void log_metrics(bool persist);

  std::shared_ptr<const FinishServices> s_;
  PipelineContext context_;
  orvana::DictationSession session_;
  std::shared_ptr<speech::SonioxDictationContext> stream_;
  std::shared_ptr<text::CleanupProvider> provider_;
  std::shared_ptr<text::SpeculativeState> speculative_;
  orvana::SessionMetrics metrics_;
  orvana::SessionStamps stamps_;
  std::vector<float> samples_;
  // The kind of an incomplete transcript, when the engine stopped early.
  std::optional<std::string> incomplete_;
};

core::Task<void> DictationFinish::run() {
  metrics_ = orvana::build_session_metrics(session_);
  stamps_.press = session_.started_at;
  stamps_.recording_started = session_.recording_started_at;
  stamps_.release = context_.stopped_at;

  samples_ = co_await stop_recording();
  metrics_.audio_ms = orvana::audio_ms_of(samples_.size());

  if (cancelled()) {
    cancel();
    co_return;
  }
  start_release_speculation();

  core::Task<speech::RoutedTranscript> routing =
      s_->route_transcript(session_.speech_provider, samples_, session_.glossary, settings());
  speech::RoutedTranscript routed = co_await std::move(routing);
  metrics_.error_kind = routed.error_kind;
  stamps_.transcript_done = now();
  if (stream_) {
    std::lock_guard lock(stream_->first_text_mutex);
    stamps_.first_text = stream_->first_text_at;
  }

  if (cancelled()) {
    cancel();
    co_return;
  }
  if (const auto* failure = std::get_if<speech::TranscriptFailure>(&routed.result)) {
    transcript_failed(*failure);
    co_return;
  }

  incomplete_ = routed.incomplete;
  std::string transcript = apply_chinese_script(std::get<std::string>(routed.result), settings().chinese_script);
  metrics_.reconnects = routed.reconnects;
  metrics_.transcript_chars = scalar_count(transcript);
  if (blank(transcript)) {
    text::take_speculative_cleanup(*speculative_);
    // Speech that gave no text is a failure to recognise it, not an empty dictation.
    const std::uint64_t voiced_ms = speech::estimate_voiced_ms(samples_);
    if (voiced_ms >= speech::kMinVoicedMs) {
      kLog.warn("Nothing was recognised in {} ms of speech", voiced_ms);
      transcript_failed({std::string(kNothingRecognised), {}});
    } else {
      nothing_to_insert();
    }
    co_return;
  }

  text::CleanupRequest request{transcript, session_.glossary, session_.cleanup_mode};
  std::optional<text::CleanupOutcome> cleaned = co_await clean_up(std::move(request));
  if (!cleaned) {
    cancel();
    co_return;
  }
  stamps_.cleanup_done = now();
  metrics_.missing_code_tokens = cleaned->missing_code_tokens.size();
  metrics_.cleanup_fallback = cleanup_fallback_metric(cleaned->fallback);
  if (cleaned->fallback) {
    if (const auto* error = std::get_if<text::CleanupFallback::Error>(&cleaned->fallback->reason)) {
      kLog.warn("Text cleanup failed ({}); inserting the transcript instead", cleanup_error_kind(error->error));
    }
  }
  std::string final_text = std::move(cleaned->text);
  metrics_.output_chars = scalar_count(final_text);

  if (cancelled()) {
    cancel();
    co_return;
  }
  if (blank(final_text)) {
    nothing_to_insert();
    co_return;
  }
  co_await deliver(std::move(transcript), std::move(final_text), std::move(cleaned->fallback));
}

core::Task<std::vector<float>> DictationFinish::stop_recording() {
  // Spawned outside the co_await: GCC 12 frees a lambda's moved capture twice when the lambda is a
  // temporary of a co_await expression.
  core::JoinHandle<std::optional<std::vector<float>>> stop = app().runtime().spawn_blocking(
      [services = s_, binding = context_.binding_id, generation = context_.cancel_generation,
       settings = context_.settings] { return services->stop_recording(binding, generation, settings);
      });
  std::optional<std::vector<float>> samples;
  try {
    samples = co_await stop.join();
  } catch (const core::JoinError& e) {
    kLog.error("Stopping the recording failed: {}", e.what());
  }
  co_return samples ? std::move(*samples) : std::vector<float>{};
}

void DictationFinish::start_release_speculation() {
  if (!stream_ || !provider_ || !settings().speculative_cleanup || !streams(session_.speech_provider)) return;
  std::string live;
  {
    std::lock_guard lock(stream_->live_text_mutex);
    live = stream_->live_text;
  }
  std::string converted = apply_chinese_script(live, settings().chinese_script);
  if (blank(converted)) return;
  text::maybe_start_speculative_cleanup(*speculative_, provider_,
                                        {std::move(converted), session_.glossary, session_.cleanup_mode},
                                        app().runtime());
}

template <typename T>
core::Task<std::optional<T>> DictationFinish::unless_cancelled(core::Task<T> task) {
  if (cancelled()) co_return std::nullopt;
  core::JoinHandle<T> running = app().runtime().spawn(std::move(task));
  AbortOnExit<T> abort_on_exit{running};
  while (true) {
    core::Task<T> joined = running.join();
    core::Task<void> tick = app().clock().sleep(s_->cancel_poll);
    auto first = co_await core::select(std::move(joined), std::move(tick));
    if (first.index() == 0) co_return std::optional<T>(std::move(std::get<0>(first)));
    if (cancelled()) co_return std::nullopt;
  }
}

core::Task<std::optional<text::CleanupOutcome>> DictationFinish::clean_up(text::CleanupRequest request) {
  std::optional<text::CleanupResult> earlier;
  if (provider_) {
    if (context_.stream_phase_sent) {
      s_->emit_polishing_phase();
    } else {
      s_->show_overlay_state("processing");
    }
    std::optional<text::SpeculationOutcome> claimed =
        co_await unless_cancelled(claim_shared(speculative_, request, app().clock_ptr()));
    if (!claimed) co_return std::nullopt;
    switch (claimed->kind) {
      case text::SpeculationOutcome::Kind::None:
        break;
      case text::SpeculationOutcome::Kind::Hit:
        metrics_.speculation = "hit";
        metrics_.speculation_head_start_ms = static_cast<std::uint64_t>(claimed->head_start.count());
        earlier = std::move(claimed->reply);
        break;
      case text::SpeculationOutcome::Kind::Miss:
        metrics_.speculation = "miss";
        break;
    }
  }
  std::optional<text::CleanupOutcome> outcome = co_await unless_cancelled(
      text::run_guarded_cleanup(std::move(request), provider_, std::move(earlier), app().clock_ptr()));
  co_return outcome;
}

core::Task<void> DictationFinish::deliver(std::string transcript, std::string final_text,
                                          std::optional<text::CleanupFallback> fallback) {
  // A transcript the engine left incomplete, or one the clean-up failed on, keeps its recording
  // for a retry when failed recordings are kept, and as long as they are kept.
  std::optional<std::string> cleanup_failure;
  if (fallback) {
    if (const auto* error = std::get_if<text::CleanupFallback::Error>(&fallback->reason)) {
      cleanup_failure = std::string(cleanup_error_kind(error->error));
    }
  }
  const bool keep_for_retry = (incomplete_ || cleanup_failure) && settings().keep_failed_recordings && !samples_.empty();
  bool audio_kept = false;
  if (settings().history_enabled) {
    if (orvana::try_history_manager(app())) {
      using orvana::EntryRecording;
      const EntryRecording recording = settings().keep_recordings ? EntryRecording::Kept
                                       : keep_for_retry           ? EntryRecording::ForRetry
                                                                  : EntryRecording::None;
      audio_kept = orvana::save_history_entry(app(), recording, samples_, transcript, final_text, session_.cleanup_mode);
    } else {
      kLog.warn("History is not available; the dictation is not saved");
    }
  } else if (keep_for_retry) {
    if (orvana::try_history_manager(app())) {
      audio_kept = orvana::save_failed_dictation(app(), samples_, transcript);
      events::emit_history_updated(app());
    } else {
      kLog.warn("History is not available; the recording is not kept");
    }
  }

  const core::Clock::time_point insert_start = now();
  core::JoinHandle<DeliveryResult> delivery = app().runtime().spawn_blocking(
      [services = s_, delivered_text = final_text, target = session_.target, auto_paste = settings().auto_paste] {
        return services->deliver(delivered_text, target, auto_paste);
      });
  DeliveryResult delivered = DeliveryResult::failed("join");
  try {
    delivered = co_await delivery.join();
  } catch (const core::JoinError& e) {
    kLog.error("Delivery of the final text did not run: {}", e.what());
  }
  const std::optional<core::Clock::time_point> chord = s_->paste_chord_time ? s_->paste_chord_time() : std::nullopt;
  stamps_.insert_done = chord && *chord >= insert_start && delivered.kind == DeliveryResult::Kind::Inserted
                            ? *chord
                            : now();

  switch (delivered.kind) {
    case DeliveryResult::Kind::Inserted:
      metrics_.outcome = "inserted";
      metrics_.target_status = std::string(orvana::target_status_name(delivered.status));
      s_->hide_overlay();
      break;
    case DeliveryResult::Kind::Copied:
      metrics_.outcome = "copied_fallback";
      metrics_.target_status = delivered.detail;
      s_->show_notice({"copied", std::string(copied_notice_key(delivered.detail, incomplete_.has_value(), audio_kept,
                                                               cleanup_failure.has_value())),
                       incomplete_ ? *incomplete_ : cleanup_failure.value_or(delivered.detail)});
      break;
    case DeliveryResult::Kind::Failed:
      metrics_.outcome = "error";
      metrics_.error_kind = "insert:" + delivered.detail;
      s_->show_notice({"error", "orvana.notice.insertFailed", delivered.detail});
      break;
  }

  if (delivered.kind == DeliveryResult::Kind::Inserted && incomplete_) {
    s_->show_notice({"info",
                     audio_kept ? "orvana.notice.transcriptIncompleteAudioSaved" : "orvana.notice.transcriptIncomplete",
                     *incomplete_});
  } else if (delivered.kind == DeliveryResult::Kind::Inserted && cleanup_failure) {
    if (s_->cleanup_notices->should_notify(*cleanup_failure, now())) {
      s_->show_notice({"info", "orvana.notice.cleanupFailed", *cleanup_failure});
    }
  }
  if (delivered.kind != DeliveryResult::Kind::Failed) orvana::record_dictation(app(), transcript, final_text);

  s_->set_tray_idle();
  orvana::session_timings_ms(stamps_, metrics_);
  log_metrics(settings().perf_logging_enabled);
  events::emit_orvana_session_finished(app());
  if (s_->prewarm_connections) s_->prewarm_connections();
}

void DictationFinish::transcript_failed(const speech::TranscriptFailure& failure) {
  text::take_speculative_cleanup(*speculative_);
  metrics_.outcome = "error";
  metrics_.error_kind = failure.kind;

  bool audio_saved = false;
  if (!samples_.empty() && settings().keep_failed_recordings) {
    if (orvana::try_history_manager(app())) {
      audio_saved = orvana::save_failed_dictation(app(), samples_, failure.partial);
    } else {
      kLog.warn("History is not available; the failed recording is not kept");
    }
  }
  bool partial_copied = false;
  const std::string_view partial = text::trim_unicode_whitespace(failure.partial);
  if (!partial.empty()) {
    if (auto error = s_->write_clipboard(std::string(partial))) {
      kLog.warn("The partial transcript could not be left on the clipboard: {}", *error);
    } else {
      partial_copied = true;
    }
  }
  s_->show_notice({"error", std::string(speech_failure_notice_key(failure.kind, partial_copied, audio_saved)),
                   failure.kind});
  s_->set_tray_idle();
  orvana::session_timings_ms(stamps_, metrics_);
  log_metrics(settings().perf_logging_enabled);
  events::emit_history_updated(app());
}

void DictationFinish::nothing_to_insert() {
  metrics_.outcome = "empty";
  orvana::session_timings_ms(stamps_, metrics_);
  log_metrics(settings().perf_logging_enabled);
  s_->hide_overlay();
  s_->set_tray_idle();
}

void DictationFinish::cancel() {
  kLog.debug("Dictation cancelled");
  text::take_speculative_cleanup(*speculative_);
  s_->finish_live_stream();
  metrics_.outcome = "cancelled";
  orvana::session_timings_ms(stamps_, metrics_);
  log_metrics(settings::load_settings(app()).perf_logging_enabled);
  s_->hide_overlay();
  s_->set_tray_idle();
}

void DictationFinish::log_metrics(bool persist) {
  orvana::log_session_metrics(*app().state<orvana::MetricsStore>(), metrics_, persist);
}

}  // namespace

core::Task<void> finish_dictation(std::shared_ptr<const FinishServices> services, PipelineContext context) {
  const EndSteps end_steps(services);
  std::optional<orvana::DictationSession> session = services->app.state<orvana::OrvanaState>()->take_session();
  std::shared_ptr<speech::SonioxDictationContext> stream =
      services->take_stream_context ? services->take_stream_context() : nullptr;
  if (!session) {
    kLog.warn("Stop without an active dictation session");
    if (stream && stream->speculative) text::take_speculative_cleanup(*stream->speculative);
    services->finish_live_stream();
    services->hide_overlay();
    services->set_tray_idle();
    co_return;
  }
  DictationFinish finish(services, std::move(context), std::move(*session), std::move(stream));
  co_await finish.run();
}

core::JoinHandle<void> spawn_finish_dictation(std::shared_ptr<const FinishServices> services, PipelineContext context) {
  core::Runtime& runtime = services->app.runtime();
  return runtime.spawn(finish_dictation(std::move(services), std::move(context)));
}

core::Task<void> finish_stopped_dictation(core::AppHandle app, PipelineContext context) {
  return finish_dictation(app.state<FinishServices>(), std::move(context));
}

}  // namespace quorvel::pipeline
