// Cancelling the current operation over the real recording manager (on test devices), a
// transcription manager over a fake supervisor, the tray synchronisation, the overlay and the
// coordinator's channel. A journal takes the log records of the cancellation and each
// neighbour's call, each noting what the earlier steps had done by then.

#include "core/task.h"
#include "ui/cancellation/cancel_current_operation.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "actions/action_map.h"
#include "commands/application_commands.h"
#include "core/command_registry.h"
#include "desktop/in_memory_desktop.h"
#include "engine_supervisor/process/worker_child.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "orvana/metrics/metrics_store.h"
#include "orvana/state/orvana_state.h"
#include "orvana/text/speculative_cleanup.h"
#include "pipeline/stream_context_slot.h"
#include "recording_fixture.h"
#include "speech/soniox_events.h"
#include "support/fake_model_records.h"
#include "support/fake_supervisor.h"
#include "support/manager_fixture.h"
#include "transcription_coordinator/session_reset.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "ui/overlay/overlay_control.h"
#include "ui/overlay/overlay_window.h"
#include "ui/tray/tray_sync.h"
#include "ui/tray_menu/tray_menu_events.h"

namespace quorvel::ui {
namespace {

namespace coordinator = transcription_coordinator;
using core::log::Level;
using managers::transcription::TranscriptionManager;
using managers::transcription::testing::FakeModelRecords;
using managers::transcription::testing::FakeSupervisor;

struct Journal {
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// The info and louder records of the cancellation, of the coordinator's channel and of the
// session metrics, and the transcription manager's immediate unload (its other records come from
// its worker threads too).
class JournalSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit JournalSink(Journal& journal) : journal_(journal) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.level < spdlog::level::info) return;
    const std::string target(msg.logger_name.begin(), msg.logger_name.end());
    const std::string message(msg.payload.begin(), msg.payload.end());
    const bool unload = target == "quorvel_lib::managers::transcription" && message.starts_with("Immediately unloading");
    if (target != "quorvel_lib::utils" && target != "quorvel_lib::transcription_coordinator" &&
        target != "quorvel_lib::orvana::metrics" && !unload) {
      return;
    }
    journal_.add("log " + target.substr(target.rfind(':') + 1) + ": " + message);
  }
  void flush_() override {}

 private:
  Journal& journal_;
};

// A clean-up provider whose answer never comes; it notes when a request starts and when it ends.
class NeverAnsweringProvider final : public orvana::text::CleanupProvider {
 public:
  explicit NeverAnsweringProvider(core::Runtime& runtime) : runtime_(runtime) {}
  core::Task<orvana::text::CleanupResult> clean(orvana::text::CleanupRequest) override {
    struct Ended {
      std::promise<void>& ended;
      ~Ended() { ended.set_value(); }
    } guard{ended_};
    started_.set_value();
    co_await runtime_.sleep(std::chrono::hours(1));
    co_return orvana::text::CleanupResult(std::string());
  }
  bool speculation_allowed() const override { return true; }
  std::future<void> started() { return started_.get_future(); }
  std::future<void> ended() { return ended_.get_future(); }

 private:
  core::Runtime& runtime_;
  std::promise<void> started_;
  std::promise<void> ended_;
};

class CancelOperationTest : public audio::testing::RecordingFixture {
 protected:
  void SetUp() override {
    RecordingFixture::SetUp();
    records_ = std::make_shared<FakeModelRecords>(root_ / "models");
    app_.manage<coordinator::DictationShortcuts>(std::make_shared<Shortcuts>(*this));
    app_.manage(std::make_shared<tray::TraySyncState>(
        [this](tray::TrayIconState state, const settings::AppSettings*) {
          journal_.add("tray " + std::to_string(static_cast<int>(state)) + observed());
          tray::TraySnapshot snapshot;
          snapshot.icon = "tray/tray_idle.png";
          return snapshot;
        },
        [](const std::filesystem::path& file) { return desktop::Result<tray::TrayImage>(tray::TrayImage{file, 22, 22}); },
        [] { return false; }));
    app_.manage<desktop::TrayIcon>(tray_);
    app_.manage<desktop::Desktop>(desktop_);
    overlay::OverlayTimings timings;
    timings.launch_timer = [this](const core::AppHandle&, core::Clock::duration, std::function<void()>) {
      journal_.add("overlay hide" + observed());
    };
    app_.manage(std::make_shared<overlay::OverlayControl>(timings));
    overlay::build_recording_overlay_on_first_show(app_, {});
    ASSERT_TRUE(overlay::overlay_window_to_show(app_));
    journal_attached_ = std::make_unique<core::log::ScopedSink>(std::make_shared<JournalSink>(journal_));
  }
  void TearDown() override {
    journal_attached_.reset();
    if (transcription_) transcription_->shutdown();
    transcription_.reset();
    supervisor_.stop();
    RecordingFixture::TearDown();
  }

  // Builds and registers both managers from the stored settings.
  void start_managers() {
    app_.manage(create_manager().shared_from_this());
    managers::transcription::TranscriptionManagerOptions options;
    options.start_supervisor = [this] { return supervisor_.handle(); };
    transcription_ = TranscriptionManager::create(app_, records_, std::move(options));
    app_.manage(transcription_);
  }
  coordinator::TranscriptionCoordinator& add_coordinator() {
    auto [sender, receiver] = core::unbounded_channel<coordinator::CoordinatorMsg>();
    coordinator_inbox_.emplace(std::move(receiver));
    auto handle = std::make_shared<coordinator::TranscriptionCoordinator>(std::move(sender));
    app_.manage(handle);
    return *handle;
  }
  std::optional<coordinator::CoordinatorMsg> coordinator_message() { return coordinator_inbox_->try_recv(); }

  // What the earlier steps had done when a neighbour was called.
  std::string observed() {
    std::string text;
    if (orvana_) text += orvana_->current_session() ? " session" : " no-session";
    text += manager_->recording_active() ? " recording" : " not-recording";
    text += transcription_->stream_tap()->active() ? " preview" : " no-preview";
    text += supervisor_.shared()->cancel_epoch.load() > epoch_before_ ? " engine-cancelled" : " engine-untouched";
    return text;
  }

  class Shortcuts final : public coordinator::DictationShortcuts {
   public:
    explicit Shortcuts(CancelOperationTest& test) : test_(test) {}
    void recording_ended() override { test_.journal_.add("shortcuts recording ended" + test_.observed()); }
    void release_cancel_shortcut() override { test_.journal_.add("shortcuts cancel released" + test_.observed()); }

   private:
    CancelOperationTest& test_;
  };

  Journal journal_;
  std::unique_ptr<core::log::ScopedSink> journal_attached_;
  std::shared_ptr<FakeModelRecords> records_;
  FakeSupervisor supervisor_;
  std::shared_ptr<TranscriptionManager> transcription_;
  std::shared_ptr<orvana::OrvanaState> orvana_;
  std::uint64_t epoch_before_ = 0;
  std::shared_ptr<desktop::InMemoryTrayIcon> tray_ = std::make_shared<desktop::InMemoryTrayIcon>(desktop::TrayOptions{});
  std::shared_ptr<desktop::InMemoryDesktop> desktop_ = std::make_shared<desktop::InMemoryDesktop>();
  std::optional<core::Receiver<coordinator::CoordinatorMsg>> coordinator_inbox_;
};

TEST_F(CancelOperationTest, DuringARecordingEveryStepRunsInOrderAndTheCoordinatorHearsItWasRecording) {
  supervisor_.loaded_info.capabilities.supports_streaming = true;
  start_managers();
  records_->put(managers::transcription::testing::worker_model("streamer"));
  managers::transcription::testing::write_file(root_ / "models" / "streamer.gguf");
  ASSERT_TRUE(transcription_->load_model("streamer"));
  transcription_->start_stream();
  supervisor_.wait_for_commands(2);  // the live preview's stream has begun
  orvana_ = std::make_shared<orvana::OrvanaState>();
  auto speculative = std::make_shared<orvana::text::SpeculativeState>();
  const auto provider = std::make_shared<NeverAnsweringProvider>(app_.runtime());
  auto cleanup_started = provider->started();
  auto cleanup_ended = provider->ended();
  orvana::text::maybe_start_speculative_cleanup(*speculative, provider, {"hello there world", {}, {}}, app_.runtime());
  ASSERT_EQ(cleanup_started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  orvana_->store_session({.session_number = orvana_->next_session_number(),
                          .started_at_unix_ms = 1'700'000'000'000,
                          .speech_provider = settings::SpeechProviderId::Soniox,
                          .speculative = speculative});
  app_.manage(orvana_);
  const auto metrics = std::make_shared<orvana::MetricsStore>(std::nullopt);
  app_.manage(metrics);
  add_coordinator();
  start_and_wait_until_ready(*default_mic_);
  default_mic_->queue(audio::testing::constant(16000, 0.5f));
  epoch_before_ = supervisor_.shared()->cancel_epoch.load();
  journal_.take();

  cancel_current_operation(app_);

  EXPECT_EQ(journal_.take(), (std::vector<std::string>{
                                 "log utils: Initiating operation cancellation...",
                                 "log metrics: [metrics] session 1 outcome=cancelled provider=soniox mode=clear "
                                 "audio=0ms release→transcript=None cleanup=None spec=none insert=None "
                                 "release→insert=None",
                                 "shortcuts recording ended no-session recording preview engine-untouched",
                                 "shortcuts cancel released no-session recording preview engine-untouched",
                                 "tray 0 no-session not-recording no-preview engine-cancelled",
                                 "overlay hide no-session not-recording no-preview engine-cancelled",
                                 "log utils: Operation cancellation completed - returned to idle state",
                             }));
  const auto message = coordinator_message();
  ASSERT_TRUE(message);
  ASSERT_TRUE(std::holds_alternative<coordinator::CoordinatorCancelled>(*message));
  EXPECT_TRUE(std::get<coordinator::CoordinatorCancelled>(*message).was_recording);
  EXPECT_FALSE(coordinator_message()) << "one message only";
  const auto kept = metrics->records();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].outcome, "cancelled");
  EXPECT_EQ(kept[0].started_unix_ms, 1'700'000'000'000);
  EXPECT_EQ(kept[0].press_to_recording_ms, std::nullopt);
  EXPECT_FALSE(speculative->slot) << "the early clean-up is taken out";
  EXPECT_EQ(cleanup_ended.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "and aborted";
  EXPECT_EQ(stop_now(), std::nullopt) << "the recorded audio is discarded";
  EXPECT_FALSE(manager_->stream_open()) << "an on-demand stream closes at once";
  supervisor_.wait_for_commands(3);
  transcription_->wait_for_stream_worker();
  EXPECT_EQ(supervisor_.kinds(), (std::vector<std::string>{"Load", "StreamBegin", "Reset"}))
      << "the live preview's stream is reset";
}

TEST_F(CancelOperationTest, ACloudStreamsContextGoesWithItsEarlyCleanupSoTheNextFinishCannotTakeIt) {
  start_managers();
  add_coordinator();
  const auto slot = std::make_shared<pipeline::StreamContextSlot>();
  app_.manage(slot);
  auto context = std::make_shared<speech::SonioxDictationContext>(app_);
  context->speculative = std::make_shared<orvana::text::SpeculativeState>();
  const auto provider = std::make_shared<NeverAnsweringProvider>(app_.runtime());
  auto cleanup_started = provider->started();
  auto cleanup_ended = provider->ended();
  orvana::text::maybe_start_speculative_cleanup(*context->speculative, provider, {"hello there world", {}, {}},
                                                app_.runtime());
  ASSERT_EQ(cleanup_started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  slot->store(context);

  cancel_current_operation(app_);

  EXPECT_EQ(slot->take(), nullptr);
  EXPECT_FALSE(context->speculative->slot) << "the early clean-up is taken out";
  EXPECT_EQ(cleanup_ended.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "and aborted";
}

TEST_F(CancelOperationTest, WhileNothingRunsEachStepFindsNothingAndTheCoordinatorHearsItWasNotRecording) {
  start_managers();
  add_coordinator();
  epoch_before_ = supervisor_.shared()->cancel_epoch.load();

  cancel_current_operation(app_);

  EXPECT_EQ(journal_.take(), (std::vector<std::string>{
                                 "log utils: Initiating operation cancellation...",
                                 "shortcuts recording ended not-recording no-preview engine-untouched",
                                 "shortcuts cancel released not-recording no-preview engine-untouched",
                                 "tray 0 not-recording no-preview engine-cancelled",
                                 "overlay hide not-recording no-preview engine-cancelled",
                                 "log utils: Operation cancellation completed - returned to idle state",
                             }));
  const auto message = coordinator_message();
  ASSERT_TRUE(message);
  EXPECT_FALSE(std::get<coordinator::CoordinatorCancelled>(*message).was_recording);
  EXPECT_EQ(supervisor_.kinds(), std::vector<std::string>{}) << "nothing was asked of the engine";
}

TEST_F(CancelOperationTest, AnEngineRequestInFlightLosesItsWorkerToSigkill) {
  start_managers();
  // A worker busy with a transcription: a real child that would sleep for a minute.
  char program[] = "/bin/sleep";
  char seconds[] = "60";
  char* argv[] = {program, seconds, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(pidfd, 0);
  auto [frames, unused] = core::unbounded_channel<std::vector<std::uint8_t>>();
  auto child = std::make_shared<engine_supervisor::WorkerChild>(static_cast<std::uint32_t>(pid), pidfd, std::move(frames));
  *supervisor_.shared()->in_flight.lock() = engine_supervisor::InFlightRequest{"transcription", child};
  logs_->clear();

  cancel_current_operation(app_);

  EXPECT_EQ(child->lock_process().wait_for_exit_until(std::chrono::seconds(10)),
            (engine_supervisor::ExitStatus{engine_supervisor::ExitStatus::Kind::Killed, SIGKILL}));
  EXPECT_TRUE(logs_->contains(core::log::Level::Info,
                              "Cancelling the transcription by stopping its worker (pid " + std::to_string(pid) + ")"));
  EXPECT_FALSE(*supervisor_.shared()->in_flight.lock()) << "the request is no longer in flight";
}

struct MicrophoneModeCase {
  const char* name;
  bool always_on;
  bool lazy_close;
  bool open_after_cancel;
  bool open_after_idle_time;
};

void PrintTo(const MicrophoneModeCase& c, std::ostream* out) { *out << c.name; }

class MicrophoneModeTest : public CancelOperationTest, public ::testing::WithParamInterface<MicrophoneModeCase> {};

TEST_P(MicrophoneModeTest, TheStreamStaysOpenClosesAtOnceOrClosesAfterTheIdleTime) {
  const MicrophoneModeCase& c = GetParam();
  change_settings([&](settings::AppSettings& s) {
    s.always_on_microphone = c.always_on;
    s.lazy_stream_close = c.lazy_close;
  });
  start_managers();
  start_and_wait_until_ready(*default_mic_);

  cancel_current_operation(app_);

  EXPECT_FALSE(manager_->recording_active());
  EXPECT_EQ(manager_->stream_open(), c.open_after_cancel);
  run_idle_closes();
  EXPECT_EQ(manager_->stream_open(), c.open_after_idle_time);
}

INSTANTIATE_TEST_SUITE_P(Modes, MicrophoneModeTest,
                         ::testing::Values(MicrophoneModeCase{"always_on", true, false, true, true},
                                           MicrophoneModeCase{"on_demand", false, false, false, false},
                                           MicrophoneModeCase{"on_demand_lazy_close", false, true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CancelOperationTest, AnImmediateUnloadSettingUnloadsTheModelBeforeTheCoordinatorIsTold) {
  change_settings([](settings::AppSettings& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::Immediately; });
  start_managers();
  records_->put(managers::transcription::testing::worker_model("tiny"));
  managers::transcription::testing::write_file(root_ / "models" / "tiny.gguf");
  ASSERT_TRUE(transcription_->load_model("tiny"));
  add_coordinator();
  journal_.take();

  cancel_current_operation(app_);

  const auto lines = journal_.take();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[5], "log transcription: Immediately unloading model after cancellation");
  EXPECT_EQ(lines[6], "log utils: Operation cancellation completed - returned to idle state");
  EXPECT_FALSE(transcription_->current_model());
  supervisor_.wait_for_commands(2);
  EXPECT_EQ(supervisor_.kinds(), (std::vector<std::string>{"Load", "Unload"}));
}

TEST_F(CancelOperationTest, AGoneOrMissingCoordinatorStillLetsTheCancellationComplete) {
  start_managers();
  cancel_current_operation(app_);
  EXPECT_EQ(journal_.take().back(), "log utils: Operation cancellation completed - returned to idle state")
      << "without a coordinator the step is skipped";

  add_coordinator();
  coordinator_inbox_.reset();  // the coordinator thread has ended
  cancel_current_operation(app_);
  const auto lines = journal_.take();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "log transcription_coordinator: Transcription coordinator channel closed");
  EXPECT_EQ(lines.back(), "log utils: Operation cancellation completed - returned to idle state");
}

TEST_F(CancelOperationTest, TheTrayTheCommandAndTheCancelBindingEachCancel) {
  start_managers();
  add_coordinator();
  core::CommandRegistry registry;
  commands::register_application_commands(registry);
  const auto action_map = actions::make_action_map({.cancel_current_operation = cancel_current_operation});
  const struct {
    const char* caller;
    std::function<void()> call;
  } callers[] = {
      {"tray menu", [&] { tray_menu::handle_tray_menu_event(app_, "cancel"); }},
      {"command",
       [&] {
         registry.dispatch(core::Invocation{"cancel_operation", core::json::parse("{}"), std::nullopt, "main", app_},
                           [](core::CommandOutcome outcome) { EXPECT_TRUE(outcome.ok) << outcome.error; });
       }},
      {"cancel binding", [&] { action_map->find("cancel")->start(app_, "cancel", "Escape"); }},
  };
  for (const auto& c : callers) {
    SCOPED_TRACE(c.caller);
    journal_.take();
    c.call();
    EXPECT_EQ(journal_.take().back(), "log utils: Operation cancellation completed - returned to idle state");
    const auto message = coordinator_message();
    ASSERT_TRUE(message);
    EXPECT_TRUE(std::holds_alternative<coordinator::CoordinatorCancelled>(*message));
  }
}

}  // namespace
}  // namespace quorvel::ui
