// The transcribe actions as start-up installs them, over the real neighbours: the recording
// manager on test devices, a transcription manager over a fake supervisor, the settings store,
// the in-memory keychain, the tray synchronisation, the overlay and the main window of an
// in-memory desktop, the cancel shortcut on journal back ends and the coordinator's channel.

#include "core/task.h"
#include "shell/dictation_ports/install_transcribe_actions.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "actions/transcribe/transcribe_action.h"
#include "bindings/binding_builder.h"
#include "cloud/keychain_secret_store.h"
#include "desktop/in_memory_desktop.h"
#include "journal_backend.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "orvana/state/orvana_state.h"
#include "pipeline/app_finish_services.h"
#include "pipeline/stream_context_slot.h"
#include "platform/keychain/in_memory_keychain.h"
#include "recording_fixture.h"
#include "settings/key_value_store.h"
#include "settings/settings_store.h"
#include "shortcut/cancel_shortcut.h"
#include "shortcut/dictation_shortcuts.h"
#include "support/fake_model_records.h"
#include "support/fake_supervisor.h"
#include "support/manager_fixture.h"
#include "transcription_coordinator/session_reset.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "ui/overlay/overlay_control.h"
#include "ui/overlay/overlay_window.h"
#include "ui/tray/tray_sync.h"

namespace quorvel::shell::dictation_ports {
namespace {

namespace coordinator = transcription_coordinator;
namespace mt = managers::transcription;
using actions::ActionMap;
using actions::ActionMapParts;
using actions::transcribe::CloudStreamConfig;
using actions::transcribe::DictationPorts;
using actions::transcribe::PipelineContext;
using actions::transcribe::TranscribeAction;
using core::log::Level;
using settings::SpeechProviderId;
using Lines = std::vector<std::string>;

// What the finish pipeline was handed, and what it saw of the shared state then.
struct FinishProbe {
  std::mutex mutex;
  std::vector<PipelineContext> contexts;
  bool busy_at_start = false;
  std::optional<std::vector<float>> samples;
};

// Stops the recording as the real pipeline does and ends with the pipeline's end steps.
core::Task<void> finish_probe(std::shared_ptr<FinishProbe> probe, core::AppHandle app, PipelineContext context) {
  {
    std::lock_guard lock(probe->mutex);
    probe->busy_at_start = app.state<orvana::OrvanaState>()->pipeline_busy.load();
    probe->samples = app.state<audio::AudioRecordingManager>()->schedule_delayed_stop(
        context.binding_id, context.cancel_generation, context.settings);
    probe->contexts.push_back(context);
  }
  coordinator::reset_after_orvana_session(app);
  co_return;
}

// What a stop's way to its transcript read: the transcript, and the settings store's and the
// keychain's reads counted when it was there.
struct TranscriptProbe {
  std::mutex mutex;
  std::optional<speech::RoutedTranscript> routed;
  std::uint64_t store_reads = 0;
  std::size_t keychain_reads = 0;
};

// The application's finish services up to the transcript (the recorder's stop, then the route
// of the dictation's provider), then the pipeline's end steps.
core::Task<void> transcript_probe(std::shared_ptr<const pipeline::FinishServices> services,
                                  std::shared_ptr<TranscriptProbe> probe,
                                  std::shared_ptr<platform::keychain::InMemoryKeychain> keychain, core::AppHandle app,
                                  PipelineContext context) {
  core::JoinHandle<std::optional<std::vector<float>>> stop = app.runtime().spawn_blocking(
      [services, context] { return services->stop_recording(context.binding_id, context.cancel_generation, context.settings); });
  std::optional<std::vector<float>> samples = co_await stop.join();
  speech::RoutedTranscript routed = co_await services->route_transcript(
      context.settings.speech_provider, samples.value_or(std::vector<float>{}), {}, context.settings);
  {
    std::lock_guard lock(probe->mutex);
    probe->routed = std::move(routed);
    probe->store_reads = settings::KeyValueStore::open(app.state<settings::SettingsContext>()->store_path)->reads();
    probe->keychain_reads = keychain->reads();
  }
  coordinator::reset_after_orvana_session(app);
}

class DesktopDictationPortsTest : public audio::testing::RecordingFixture {
 protected:
  void SetUp() override {
    RecordingFixture::SetUp();
    change_settings([](settings::AppSettings& s) {
      s.speech_provider = SpeechProviderId::Local;
      s.privacy_consent_version = 2;
      s.selected_model = "tiny";
      s.overlay_style = settings::OverlayStyle::Minimal;
      s.vad_enabled = false;
      s.audio_feedback = true;
      s.mute_while_recording = true;
      s.prewarm_connections = false;
    });
    records_ = std::make_shared<mt::testing::FakeModelRecords>(root_ / "models");
    records_->put(mt::testing::worker_model("tiny"));
    mt::testing::write_file(root_ / "models" / "tiny.gguf");

    app_.manage<desktop::Desktop>(desktop_);
    ui::overlay::OverlayTimings timings;
    timings.launch_timer = [](const core::AppHandle&, core::Clock::duration, std::function<void()>) {};
    app_.manage(std::make_shared<ui::overlay::OverlayControl>(timings));
    ui::overlay::build_recording_overlay_on_first_show(app_, {});
    ASSERT_TRUE(ui::overlay::overlay_window_to_show(app_));
    desktop::WindowOptions main;
    main.label = "main";
    main.visible = false;
    ASSERT_TRUE(desktop_->create_window(main).ok());
    app_.manage<desktop::TrayIcon>(tray_);
    app_.manage(std::make_shared<ui::tray::TraySyncState>(
        [this](ui::tray::TrayIconState state, const settings::AppSettings*) {
          note("tray " + std::to_string(static_cast<int>(state)));
          return ui::tray::TraySnapshot{};
        },
        [](const std::filesystem::path& file) -> desktop::Result<ui::tray::TrayImage> {
          return ui::tray::TrayImage{file};
        },
        [] { return false; }));
    bindings::mount_typed_events(bindings::BindingBuilder::build(), app_);

    app_.manage(cancel_shortcut_);
    app_.manage<coordinator::DictationShortcuts>(std::make_shared<shortcut::AppDictationShortcuts>(app_));
    auto [sender, receiver] = core::unbounded_channel<coordinator::CoordinatorMsg>();
    coordinator_inbox_.emplace(std::move(receiver));
    app_.manage(std::make_shared<coordinator::TranscriptionCoordinator>(std::move(sender)));
    app_.manage(orvana_);

    app_.manage(create_manager().shared_from_this());
    mt::TranscriptionManagerOptions options;
    options.start_supervisor = [this] { return supervisor_.handle(); };
    transcription_ = mt::TranscriptionManager::create(app_, records_, std::move(options));
    app_.manage(transcription_);

    DesktopDictationServices services;
    services.keychain = keychain_;
    services.models = records_;
    // Nothing listens there: a stream's session keeps reconnecting until it is cancelled.
    services.soniox = speech::new_soniox_client("ws://127.0.0.1:1/stream", {}, clock_);
    services.frontmost = [] { return orvana::DictationTarget{.name = "gedit", .bundle_id = "Gedit", .pid = 4242}; };
    services.env = [this](const char* name) -> std::optional<std::string> {
      const auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    services.launch_detached = [this](std::function<void()> work) {
      std::lock_guard lock(launch_mutex_);
      launched_.push_back(std::move(work));
    };
    ports_ = install_transcribe_actions(app_, std::move(services), parts_);
    map_ = make_action_map(parts_);
  }

  void TearDown() override {
    take_launched();
    if (transcription_) {
      transcription_->cancel_stream();
      transcription_->wait_for_stream_worker();
      transcription_->shutdown();
    }
    transcription_.reset();
    supervisor_.stop();
    RecordingFixture::TearDown();
  }

  void start(std::string_view binding = "transcribe") { map_->find(binding)->start(app_, binding, "ctrl+space"); }
  void stop(std::string_view binding = "transcribe") { map_->find(binding)->stop(app_, binding, "ctrl+space"); }

  std::vector<std::function<void()>> take_launched() {
    std::lock_guard lock(launch_mutex_);
    return std::exchange(launched_, {});
  }
  // Runs the readiness waiter of the started recording while the microphone delivers samples.
  void run_readiness_waiter(std::function<void()> waiter) {
    default_mic_->prime(audio::testing::kPrimer);
    std::thread(std::move(waiter)).join();
    default_mic_->prime(std::nullopt);
  }

  void note(std::string line) {
    std::lock_guard lock(journal_mutex_);
    journal_.push_back(std::move(line));
  }
  Lines journal() {
    std::lock_guard lock(journal_mutex_);
    return journal_;
  }
  // The overlay's and the page's events, in order, as "name payload".
  Lines page_events() {
    Lines lines;
    for (const char* name : {"show-overlay", "hide-overlay", "orvana-notice", "navigate", "recording-error",
                             "stream-phase-event"}) {
      for (const auto& event : events_named(name)) lines.push_back(std::string(name) + " " + event.payload.dump());
    }
    return lines;
  }
  std::string last_event(const std::string& name) {
    const auto events = events_named(name);
    return events.empty() ? "" : events.back().payload.dump();
  }
  coordinator::CoordinatorMsg next_coordinator_message() { return *coordinator_inbox_->recv_blocking(); }

  std::shared_ptr<mt::testing::FakeModelRecords> records_;
  mt::testing::FakeSupervisor supervisor_;
  std::shared_ptr<mt::TranscriptionManager> transcription_;
  std::shared_ptr<orvana::OrvanaState> orvana_ = std::make_shared<orvana::OrvanaState>();
  std::shared_ptr<platform::keychain::InMemoryKeychain> keychain_ =
      std::make_shared<platform::keychain::InMemoryKeychain>();
  std::map<std::string, std::string> env_;
  std::shared_ptr<desktop::InMemoryDesktop> desktop_ = std::make_shared<desktop::InMemoryDesktop>();
  std::shared_ptr<desktop::InMemoryTrayIcon> tray_ = std::make_shared<desktop::InMemoryTrayIcon>(desktop::TrayOptions{});
  std::shared_ptr<shortcut::testing::JournalBackend> shortcut_backend_ =
      std::make_shared<shortcut::testing::JournalBackend>("shell");
  std::shared_ptr<shortcut::CancelShortcut> cancel_shortcut_ =
      std::make_shared<shortcut::CancelShortcut>(shortcut::ShortcutBackends{shortcut_backend_, shortcut_backend_});
  std::optional<core::Receiver<coordinator::CoordinatorMsg>> coordinator_inbox_;
  ActionMapParts parts_;
  std::shared_ptr<const ActionMap> map_;
  std::shared_ptr<DesktopDictationPorts> ports_;
  std::mutex launch_mutex_;
  std::vector<std::function<void()>> launched_;
  std::mutex journal_mutex_;
  Lines journal_;
};

TEST_F(DesktopDictationPortsTest, ALocalDictationRecordsMutesAndHandsItsRecordingToTheFinish) {
  platform_->set_output_state(false);
  auto probe = std::make_shared<FinishProbe>();
  ports_->set_finish([probe](core::AppHandle app, PipelineContext context) {
    return finish_probe(probe, std::move(app), std::move(context));
  });

  start();
  ASSERT_TRUE(manager_->recording_active());
  EXPECT_TRUE(cancel_shortcut_->wanted());
  auto session = orvana_->current_session();
  ASSERT_TRUE(session && session->target);
  EXPECT_EQ(session->target->bundle_id, "Gedit");
  auto launched = take_launched();
  ASSERT_EQ(launched.size(), 1u) << "the readiness waiter (the detector pre-load is the manager's own)";
  manager_->join_vad_preload();
  EXPECT_FALSE(logs_->contains(Level::Debug, "VAD pre-load failed"));
  run_readiness_waiter(std::move(launched[0]));
  EXPECT_EQ(played_sounds_, std::vector<std::filesystem::path>{root_ / "resources" / "sounds" / "marimba_start.wav"});
  EXPECT_EQ(platform_->mute_calls(), std::vector<bool>{true});
  default_mic_->queue(audio::testing::constant(1600, 0.5f));
  default_mic_->wait_until_delivered();

  stop();
  EXPECT_TRUE(std::holds_alternative<coordinator::PipelineDrained>(next_coordinator_message()));

  EXPECT_EQ(platform_->mute_calls(), (std::vector<bool>{true, false})) << "the stop undid the mute";
  EXPECT_EQ(take_launched().size(), 1u) << "the stop sound";
  EXPECT_EQ(journal(), (Lines{"tray 1", "tray 2"}));
  EXPECT_EQ(page_events(), (Lines{R"(show-overlay "recording")", R"(show-overlay "transcribing")"}));
  std::lock_guard lock(probe->mutex);
  ASSERT_EQ(probe->contexts.size(), 1u);
  EXPECT_TRUE(probe->busy_at_start);
  EXPECT_EQ(probe->contexts[0].binding_id, "transcribe");
  EXPECT_EQ(probe->contexts[0].cancel_generation, manager_->cancel_generation());
  EXPECT_FALSE(probe->contexts[0].stream_phase_sent);
  ASSERT_TRUE(probe->samples);
  EXPECT_GE(probe->samples->size(), 1600u) << "the recording reached the finish";
  EXPECT_FALSE(orvana_->pipeline_busy.load()) << "the finish's end cleared busy";
}

TEST_F(DesktopDictationPortsTest, AStopReadsTheSettingsOnceAndNoKeyOnItsWayToTheTranscript) {
  // Provider keys come from this keychain, as in the application; none is stored.
  app_.state<settings::SettingsContext>()->keys =
      std::make_shared<settings::ProviderKeyVault>(std::make_shared<cloud::KeychainSecretStore>(keychain_));
  change_settings([](settings::AppSettings& s) {
    s.overlay_style = settings::OverlayStyle::Live;
    s.extra_recording_buffer_ms = 0;
    s.model_unload_timeout = settings::ModelUnloadTimeout::Never;
  });
  ASSERT_TRUE(transcription_->load_model("tiny"));
  const auto services = pipeline::make_app_finish_services(
      {.routes = {.app = app_, .manager = transcription_, .models = records_, .keychain = keychain_,
                  .show_notice = [](const events::OverlayNotice&) {}},
       .display = {.show_overlay_state = [](std::string_view) {}, .hide_overlay = [] {}, .set_tray_idle = [] {}}});
  auto probe = std::make_shared<TranscriptProbe>();
  ports_->set_finish([services, probe, keychain = keychain_](core::AppHandle app, PipelineContext context) {
    return transcript_probe(services, probe, keychain, std::move(app), std::move(context));
  });
  // The recording is started by the manager itself: the start's own tasks (the cancel shortcut's
  // registration reads its binding) stay out of the count.
  manager_->try_start_recording("transcribe", audio::VadMode::Off, settings::load_settings(app_));
  ASSERT_TRUE(manager_->recording_active());
  default_mic_->queue(audio::testing::constant(1600, 0.5f));
  default_mic_->wait_until_delivered();

  const auto store = settings::KeyValueStore::open(app_.state<settings::SettingsContext>()->store_path);
  const std::uint64_t store_reads = store->reads();
  const std::size_t keychain_reads = keychain_->reads();
  stop();
  EXPECT_TRUE(std::holds_alternative<coordinator::PipelineDrained>(next_coordinator_message()));

  std::lock_guard lock(probe->mutex);
  ASSERT_TRUE(probe->routed);
  EXPECT_EQ(probe->routed->result, speech::TranscriptResult(std::string("hello world")));
  EXPECT_EQ(probe->store_reads - store_reads, 1u) << "the stop's one read served the tray, the overlay, the "
                                                     "recorder and the transcription";
  EXPECT_EQ(probe->keychain_reads - keychain_reads, 0u);
  EXPECT_EQ(journal(), (Lines{"tray 2"}));
  EXPECT_EQ(page_events(), (Lines{R"(show-overlay "transcribing")"}));
}

TEST_F(DesktopDictationPortsTest, TheFirstRecordingStartsWhileItsModelLoadIsStillBlocked) {
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  supervisor_.on_load = [load = supervisor_.on_load, released](const engine_supervisor::ModelSpec& model) {
    released.wait();
    return load(model);
  };
  start();
  EXPECT_TRUE(manager_->recording_active()) << "the recorder did not wait for the model";
  supervisor_.wait_for_commands(1);
  EXPECT_EQ(supervisor_.kinds(), std::vector<std::string>{"Load"});
  EXPECT_TRUE(transcription_->loading()->is_loading());
  EXPECT_EQ(take_launched().size(), 1u) << "the readiness waiter";
  manager_->join_vad_preload();
  EXPECT_FALSE(logs_->contains(Level::Debug, "VAD pre-load failed"));

  release.set_value();
  { const auto idle = transcription_->loading()->lock_when_idle(); }
  EXPECT_EQ(transcription_->get_current_model(), "tiny");
}

TEST_F(DesktopDictationPortsTest, WithoutAFinishTheStopDropsTheRecordingAndStillDrains) {
  start();
  auto launched = take_launched();
  ASSERT_EQ(launched.size(), 1u);
  run_readiness_waiter(std::move(launched[0]));

  stop();
  EXPECT_TRUE(std::holds_alternative<coordinator::PipelineDrained>(next_coordinator_message()));

  EXPECT_FALSE(manager_->recording_active());
  EXPECT_FALSE(orvana_->current_session());
  EXPECT_FALSE(orvana_->pipeline_busy.load());
  EXPECT_EQ(journal(), (Lines{"tray 1", "tray 2", "tray 0"}));
  EXPECT_EQ(last_event("hide-overlay"), "null");
  EXPECT_TRUE(logs_->contains(Level::Warn, "No dictation pipeline is installed; the recording of transcribe is dropped"));
}

TEST_F(DesktopDictationPortsTest, ReadinessOfARecordingAlreadyStoppedIsIgnored) {
  start();
  auto launched = take_launched();
  ASSERT_EQ(launched.size(), 1u);
  ports_->invalidate_readiness();
  run_readiness_waiter(std::move(launched[0]));
  EXPECT_TRUE(played_sounds_.empty());
  EXPECT_TRUE(platform_->mute_calls().empty());
  EXPECT_TRUE(logs_->contains(Level::Debug, "Microphone became ready for an inactive recording"));
}

TEST_F(DesktopDictationPortsTest, AMicrophoneThatCannotOpenReportsItsKindAndReturnsToIdle) {
  const struct {
    const char* failure;
    const char* error_type;
  } cases[] = {
      {"Permission denied", "microphone_permission_denied"},
      {"device is busy", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    events_->clear();
    default_mic_->fail_openings(-1, c.failure);  // the retry fails too

    start();

    EXPECT_FALSE(manager_->recording_active());
    EXPECT_FALSE(orvana_->current_session());
    EXPECT_FALSE(cancel_shortcut_->wanted());
    const auto error = core::json::Json::parse(last_event("recording-error"));
    ASSERT_TRUE(error.is_object());
    EXPECT_EQ(error["error_type"], c.error_type);
    EXPECT_NE(error["detail"].get<std::string>().find(c.failure), std::string::npos);
    EXPECT_EQ(last_event("hide-overlay"), "null");
    EXPECT_EQ(journal().back(), "tray 0");
  }
}

TEST_F(DesktopDictationPortsTest, ACloudStartThatCannotRecordLeavesNoStreamContextForTheNextFinish) {
  const auto slot = std::make_shared<pipeline::StreamContextSlot>();
  app_.manage(slot);
  env_["SONIOX_API_KEY"] = "sk";
  change_settings([](settings::AppSettings& s) { s.speech_provider = SpeechProviderId::Soniox; });
  default_mic_->fail_openings(-1, "device is busy");

  start();

  EXPECT_FALSE(last_event("recording-error").empty());
  EXPECT_FALSE(orvana_->current_session());
  EXPECT_FALSE(ports_->live_stream_active()) << "the stream it opened is cancelled";
  EXPECT_EQ(slot->take(), nullptr) << "a later local dictation would finish with this stream's context";
}

TEST_F(DesktopDictationPortsTest, RefusedStartsShowTheirNoticeAndPage) {
  const struct {
    const char* name;
    std::function<void(settings::AppSettings&)> change;
    std::string notice;
    std::optional<std::string> route;
  } cases[] = {
      {"soniox without a key", [](auto& s) { s.speech_provider = SpeechProviderId::Soniox; },
       "orvana.notice.missingSpeechKey", "settings:engine"},
      {"cloud while signed out", [](auto& s) { s.speech_provider = SpeechProviderId::QuorvelCloud; },
       "orvana.notice.signInRequired", "account"},
      {"local model not downloaded", [](auto& s) { s.selected_model = "absent"; }, "orvana.notice.noLocalModel",
       "models"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_->clear();
    change_settings(c.change);
    auto main = desktop_->in_memory_window("main");

    start();

    EXPECT_FALSE(manager_->recording_active());
    EXPECT_FALSE(orvana_->current_session());
    const auto notice = core::json::Json::parse(last_event("orvana-notice"));
    ASSERT_TRUE(notice.is_object());
    EXPECT_EQ(notice["kind"], "error");
    EXPECT_EQ(notice["key"], c.notice);
    EXPECT_EQ(last_event("navigate"), core::json::Json(*c.route).dump());
    EXPECT_TRUE(main->is_visible().value());
    ASSERT_TRUE(main->hide().ok());
    change_settings([](auto& s) {
      s.speech_provider = SpeechProviderId::Local;
      s.selected_model = "tiny";
    });
  }
}

TEST_F(DesktopDictationPortsTest, ProviderKeysPreferTheEnvironmentAndTheTokenComesFromTheKeychain) {
  EXPECT_FALSE(ports_->speech_provider_key(SpeechProviderId::Soniox));
  EXPECT_FALSE(ports_->account_token());

  ASSERT_EQ(keychain_->write("Quorvel/soniox", "sk-keychain"), platform::keychain::kSuccess);
  ASSERT_EQ(keychain_->write("Quorvel/groq", "gk-keychain"), platform::keychain::kSuccess);
  ASSERT_EQ(keychain_->write("Quorvel/account", "tok"), platform::keychain::kSuccess);
  EXPECT_EQ(ports_->speech_provider_key(SpeechProviderId::Soniox), "sk-keychain");
  EXPECT_EQ(ports_->speech_provider_key(SpeechProviderId::GroqWhisper), "gk-keychain");
  EXPECT_EQ(ports_->account_token(), "tok");

  env_["SONIOX_API_KEY"] = "sk-usual";
  EXPECT_EQ(ports_->speech_provider_key(SpeechProviderId::Soniox), "sk-usual");
  env_["ORVANA_SONIOX_API_KEY"] = "sk-own";
  env_["GROQ_API_KEY"] = "gk-usual";
  EXPECT_EQ(ports_->speech_provider_key(SpeechProviderId::Soniox), "sk-own");
  EXPECT_EQ(ports_->speech_provider_key(SpeechProviderId::GroqWhisper), "gk-usual");

  keychain_->fail_reads(platform::keychain::kInteractionNotAllowed);
  EXPECT_FALSE(ports_->account_token()) << "a locked keychain counts as signed out";
}

TEST_F(DesktopDictationPortsTest, ModelQueriesReadTheTableTheDiskAndTheLoadedModel) {
  auto streamer = mt::testing::worker_model("streamer");
  streamer.supports_streaming = true;
  records_->put(streamer);

  EXPECT_EQ(ports_->missing_model_error("tiny"), std::nullopt);
  EXPECT_EQ(ports_->missing_model_error("streamer"), "Complete model file not found: streamer");
  EXPECT_EQ(ports_->missing_model_error("absent"), "Model not found: absent");
  EXPECT_EQ(ports_->model_supports_streaming("streamer"), true);
  EXPECT_EQ(ports_->model_supports_streaming("tiny"), false);
  EXPECT_EQ(ports_->model_supports_streaming("absent"), std::nullopt);

  EXPECT_FALSE(ports_->local_model_ready());
  ASSERT_TRUE(transcription_->load_model("tiny"));
  EXPECT_TRUE(ports_->local_model_ready());
}

TEST_F(DesktopDictationPortsTest, ACloudStreamIsTakenOnlyWhileNoStreamWorkerRuns) {
  const CloudStreamConfig config{.provider = SpeechProviderId::Soniox, .api_key = "sk", .language_hints = {"en"}};

  ASSERT_TRUE(ports_->start_cloud_stream(config));
  EXPECT_TRUE(ports_->live_stream_active());
  EXPECT_FALSE(ports_->start_cloud_stream(config)) << "the first dictation's bridge still runs";
  EXPECT_TRUE(logs_->contains(Level::Warn, "start_cloud_stream called while a stream worker is already active"));

  ports_->discard_dictation_session();
  EXPECT_FALSE(ports_->live_stream_active());
}

TEST_F(DesktopDictationPortsTest, TheLiveOverlaySwitchesToTheWorkingPhaseAtTheStop) {
  change_settings([](settings::AppSettings& s) { s.overlay_style = settings::OverlayStyle::Live; });
  ASSERT_TRUE(ports_->start_cloud_stream({.provider = SpeechProviderId::Soniox, .api_key = "sk"}));
  auto probe = std::make_shared<FinishProbe>();
  ports_->set_finish([probe](core::AppHandle app, PipelineContext context) {
    return finish_probe(probe, std::move(app), std::move(context));
  });

  stop();
  EXPECT_TRUE(std::holds_alternative<coordinator::PipelineDrained>(next_coordinator_message()));

  EXPECT_EQ(page_events(), Lines{R"(stream-phase-event {"phase":"working","kind":"transcribing"})"});
  std::lock_guard lock(probe->mutex);
  ASSERT_EQ(probe->contexts.size(), 1u);
  EXPECT_TRUE(probe->contexts[0].stream_phase_sent);
  EXPECT_FALSE(probe->samples) << "nothing was recording";
}

TEST_F(DesktopDictationPortsTest, BothTranscribeBindingsAreInstalled) {
  EXPECT_TRUE(std::dynamic_pointer_cast<const TranscribeAction>(map_->find("transcribe")));
  const auto with_cleanup = std::dynamic_pointer_cast<const TranscribeAction>(map_->find("transcribe_with_post_process"));
  ASSERT_TRUE(with_cleanup);
  EXPECT_TRUE(with_cleanup->post_process());
  EXPECT_EQ(app_.try_state<DictationPorts>(), ports_);
}

}  // namespace
}  // namespace quorvel::shell::dictation_ports
