#pragma once

// The finish over fake neighbours that note what they are asked, in order, with a real history,
// usage store, metrics store, OrvanaState and settings store on a manual clock. A scripted
// clean-up provider answers, fails or holds its answer until it is dropped.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "actions/transcribe/dictation_ports.h"
#include "core/notifier.h"
#include "core/task.h"
#include "managers/history/tests/history_fixture.h"
#include "orvana/metrics/metrics_store.h"
#include "orvana/state/orvana_state.h"
#include "orvana/usage/local_records.h"
#include "orvana/usage/usage_store.h"
#include "pipeline/finish_dictation.h"
#include "settings/provider_keys.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"

namespace quorvel::pipeline::testing {

namespace text = orvana::text;
using namespace std::chrono_literals;

class ScriptedCleanupProvider final : public text::CleanupProvider {
 public:
  // The answer to a request; by default the text upper-cased in its first letter with a period.
  std::function<text::CleanupResult(const text::CleanupRequest&)> answer = [](const text::CleanupRequest& r) {
    std::string out = r.text;
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return text::CleanupResult(out + ".");
  };
  // When set, every request waits for it before answering.
  std::shared_ptr<core::Notifier> hold;
  bool allowed = true;

  core::Task<text::CleanupResult> clean(text::CleanupRequest request) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request.text);
    }
    struct Dropped {
      std::atomic<int>& count;
      ~Dropped() { ++count; }
    } dropped{ended_};
    if (hold) co_await hold->wait();
    co_return answer(request);
  }
  bool speculation_allowed() const override { return allowed; }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int ended() const { return ended_.load(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::atomic<int> ended_{0};
};

class FinishFixture : public managers::history::testing::HistoryFixture {
 protected:
  void SetUp() override {
    app_.manage(std::make_shared<settings::SettingsContext>(settings::SettingsContext{
        .store_path = data_dir_ / "settings_store.json",
        .keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>())}));
    app_.manage(make_manager());
    orvana::manage_local_records(app_, data_dir_);
    app_.manage(orvana_);
    settings_.history_enabled = true;
    settings_.keep_failed_recordings = true;
    build_services();
  }
  void TearDown() override {
    app_.shutdown();
    settings::flush_settings_store();
  }

  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool called(const std::string& call) const {
    for (const auto& c : calls()) {
      if (c == call) return true;
    }
    return false;
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const auto& c : calls()) {
      if (c.rfind("notice ", 0) == 0) out.push_back(c.substr(7));
    }
    return out;
  }

  void build_services() {
    auto s = std::make_shared<FinishServices>(FinishServices{.app = app_});
    s->stop_recording = [this](const std::string& binding, std::uint64_t generation, const settings::AppSettings&) {
      note("stop " + binding + " " + std::to_string(generation));
      if (stop_throws) throw std::runtime_error("recorder gone");
      return recorded;
    };
    s->cancel_generation = [this] { return generation.load(); };
    s->route_transcript = [this](settings::SpeechProviderId, std::vector<float> samples, std::vector<std::string> terms,
                                 settings::AppSettings settings) {
      return scripted_route(this, std::move(samples), std::move(terms), std::move(settings));
    };
    s->finish_live_stream = [this] { note("live stream finished"); };
    s->take_stream_context = [this] { return std::exchange(stream, nullptr); };
    s->cleanup_provider = [this](const orvana::CleanupPlan& plan) -> std::shared_ptr<text::CleanupProvider> {
      note("cleanup provider " + plan.key);
      return provider;
    };
    s->cleanup_notices = &limiter;
    s->deliver = [this](const std::string& text, const std::optional<orvana::DictationTarget>& target, bool auto_paste) {
      note("deliver " + text + (target ? " to " + target->name : "") + (auto_paste ? "" : " (no paste)"));
      if (on_deliver) on_deliver();
      if (deliver_throws) throw std::runtime_error("delivery crashed");
      return delivery;
    };
    s->paste_chord_time = [this] { return chord_time; };
    s->write_clipboard = [this](const std::string& text) {
      note("clipboard " + text);
      return clipboard_error;
    };
    s->show_notice = [this](const events::OverlayNotice& n) {
      note("notice " + n.key + " " + n.kind + " " + n.detail.value_or("<none>"));
    };
    s->show_overlay_state = [this](std::string_view state) { note("overlay " + std::string(state)); };
    s->emit_polishing_phase = [this] { note("phase polishing"); };
    s->hide_overlay = [this] { note("overlay hidden"); };
    s->set_tray_idle = [this] { note("tray idle"); };
    s->prewarm_connections = [this] { note("prewarm"); };
    s->end_session = [this] {
      orvana_->pipeline_busy.store(false);
      note("end");
    };
    services_ = s;
  }

  static core::Task<speech::RoutedTranscript> scripted_route(FinishFixture* self, std::vector<float> samples,
                                                             std::vector<std::string> terms, settings::AppSettings) {
    self->note("route " + std::to_string(samples.size()) + " samples, " + std::to_string(terms.size()) + " terms");
    if (self->route_hold) co_await self->route_hold->wait();
    if (self->on_route) self->on_route();
    co_return self->routed;
  }

  orvana::DictationSession session(settings::SpeechProviderId provider = settings::SpeechProviderId::Local) {
    orvana::DictationSession s;
    s.session_number = 7;
    s.started_at = clock_->now();
    s.started_at_unix_ms = 1736107632000;
    s.target = orvana::DictationTarget{.name = "gedit", .bundle_id = "Gedit", .pid = 4242};
    s.glossary = {"GitHub"};
    s.speech_provider = provider;
    s.cleanup_mode = settings::CleanupMode::Clear;
    return s;
  }
  void with_cleanup(orvana::DictationSession& s) {
    s.cleanup = orvana::CleanupPlan{.key = "groq:llama"};
    provider = std::make_shared<ScriptedCleanupProvider>();
  }
  void transcript_is(std::string text) { routed.result.emplace<0>(std::move(text)); }
  void transcript_fails(std::string kind, std::string partial) {
    routed.result.emplace<1>(speech::TranscriptFailure{std::move(kind), std::move(partial)});
  }

  actions::transcribe::PipelineContext context() {
    return {.settings = settings_,
            .binding_id = "transcribe",
            .stopped_at = clock_->now(),
            .cancel_generation = generation.load(),
            .stream_phase_sent = stream_phase_sent};
  }
  // Stores the session, marks the pipeline busy as the stop does and starts the finish.
  core::JoinHandle<void> start(orvana::DictationSession s) {
    orvana_->store_session(std::move(s));
    orvana_->pipeline_busy.store(true);
    return spawn_finish_dictation(services_, context());
  }
  // Runs a whole finish; the metrics record it left (none without one).
  std::optional<orvana::SessionMetrics> finish(orvana::DictationSession s) {
    start(std::move(s)).wait();
    return last_metrics();
  }
  std::optional<orvana::SessionMetrics> last_metrics() const {
    auto records = app_.state<orvana::MetricsStore>()->records();
    if (records.empty()) return std::nullopt;
    return records.back();
  }
  std::size_t events_named(const char* name) const {
    app_.events().flush();
    return sink_->events_named(name).size();
  }
  // Names of the pipeline's own events, in order.
  std::vector<std::string> pipeline_events() const {
    app_.events().flush();
    std::vector<std::string> out;
    for (const auto& e : sink_->events()) {
      if (e.name == "orvana-session-finished" || e.name == "history-updated" || e.name == "usage-updated") {
        out.push_back(e.name + (e.payload.is_null() ? "" : " (payload)"));
      }
    }
    return out;
  }

  std::shared_ptr<orvana::OrvanaState> orvana_ = std::make_shared<orvana::OrvanaState>();
  std::shared_ptr<FinishServices> services_;
  CleanupNoticeLimiter limiter;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;

  std::optional<std::vector<float>> recorded = std::vector<float>(16000, 0.1f);
  bool stop_throws = false;
  std::atomic<std::uint64_t> generation{3};
  speech::RoutedTranscript routed;
  std::shared_ptr<core::Notifier> route_hold;
  std::function<void()> on_route;
  std::shared_ptr<speech::SonioxDictationContext> stream;
  std::shared_ptr<ScriptedCleanupProvider> provider;
  orvana::DeliveryResult delivery = orvana::DeliveryResult::inserted(orvana::TargetStatus::Ready);
  std::function<void()> on_deliver;
  bool deliver_throws = false;
  std::optional<core::Clock::time_point> chord_time;
  std::optional<std::string> clipboard_error;
  bool stream_phase_sent = false;
};

}  // namespace quorvel::pipeline::testing
