// A whole dictation's finish as the application assembles it: fixture speech (espeak-ng) stands
// in for the recorder, Groq Whisper and the clean-up model are loopback servers, and the text is
// pasted through the X11 clipboard owner and XTest into a test client on a private Xvfb. The
// discard of a session whose start could not complete runs over the same neighbours.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "audio/testing/private_pulse_server.h"
#include "core/events.h"
#include "core/main_loop.h"
#include "core/notifier.h"
#include "core/task.h"
#include "managers/history/history_manager.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "net/http_client.h"
#include "net/testing/loopback_server.h"
#include "orvana/metrics/metrics_store.h"
#include "orvana/state/orvana_state.h"
#include "orvana/text/speculative_cleanup.h"
#include "orvana/usage/local_records.h"
#include "pipeline/app_finish_services.h"
#include "pipeline/finish_dictation.h"
#include "pipeline/session_discard.h"
#include "pipeline/stream_context_slot.h"
#include "platform/keychain/in_memory_keychain.h"
#include "settings/provider_keys.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "support/fake_llm_server.h"
#include "support/fake_model_records.h"
#include "support/fake_supervisor.h"
#include "support/temp_folder.h"
#include "testing/prerequisites.h"
#include "testing/xvfb_display.h"
#include "transcription_coordinator/session_reset.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "x11/x11_paste_facilities.h"

// Last: Xlib defines None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "x11/x11_workspace.h"
#include "x11_test_input.h"

namespace quorvel::pipeline {
namespace {

namespace mt = managers::transcription;
namespace tc = transcription_coordinator;

class NoShortcuts final : public tc::DictationShortcuts {
 public:
  void recording_ended() override {}
  void release_cancel_shortcut() override {}
};

// Plays the window manager's part that delivery reads: an (unmapped) client window announcing
// this process, named as the active window.
class ActiveApplication {
 public:
  explicit ActiveApplication(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
    const Window root = DefaultRootWindow(display_);
    window_ = XCreateSimpleWindow(display_, root, 0, 0, 10, 10, 0, 0, 0);
    long pid = ::getpid();
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    long active = static_cast<long>(window_);
    XChangeProperty(display_, root, XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&active), 1);
    XSync(display_, False);
  }
  ~ActiveApplication() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

 private:
  Display* display_;
  Window window_;
};

class DictationToPasteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_START_XVFB_OR_SKIP(xvfb_);
    QUORVEL_REQUIRE(platform::testing::missing_tools({"espeak-ng", "sox"}));
    ASSERT_TRUE(audio::testing::write_speech_wav("hello world", folder_.path() / "speech.wav"));
    speech_ = audio::testing::read_resampled_mono(folder_.path() / "speech.wav", 16000);
    ASSERT_GT(speech_.size(), 8000u);

    app_.manage(std::make_shared<settings::SettingsContext>(settings::SettingsContext{
        .store_path = folder_.path() / "settings_store.json",
        .keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>())}));
    app_.manage(managers::history::HistoryManager::create(app_, [this] { return settings_; }));
    orvana::manage_local_records(app_, folder_.path());
    app_.manage(orvana_);
    app_.manage(std::shared_ptr<tc::DictationShortcuts>(std::make_shared<NoShortcuts>()));
    auto [drained_tx, drained_rx] = core::unbounded_channel<tc::CoordinatorMsg>();
    drained_ = std::make_unique<core::Receiver<tc::CoordinatorMsg>>(std::move(drained_rx));
    app_.manage(std::make_shared<tc::TranscriptionCoordinator>(std::move(drained_tx)));
    mt::TranscriptionManagerOptions manager_options;
    manager_options.start_supervisor = [this] { return supervisor_.handle(); };
    manager_ = mt::TranscriptionManager::create(app_, records_, std::move(manager_options));
    app_.manage(manager_);

    ASSERT_EQ(platform::x11::install_x11_paste_facilities(app_, xvfb_.name()), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<platform::x11::KeyboardInputInit>(
        platform::x11::initialize_x11_keyboard_input(app_, xvfb_.name())));
    ASSERT_EQ(platform::x11::install_x11_workspace(app_, xvfb_.name()), std::nullopt);
    ASSERT_EQ(keychain_->write("Quorvel/groq", "gsk-test"), 0);

    groq_.route("POST", "/openai/v1/audio/transcriptions", [](const net::testing::RecordedRequest&) {
      return net::testing::ScriptedReply::json(200, R"({"text":"hello world"})");
    });
    llm_.reply_with([](const net::testing::RecordedRequest&) {
      return net::testing::ScriptedReply::json(200, orvana::text::testing::openai_answer("Hello, world."));
    });

    speech::TranscriptRoutes routes{.app = app_, .manager = manager_, .models = records_, .keychain = keychain_};
    routes.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    routes.groq_base_url = groq_.origin() + "/openai/v1";
    routes.http = &http_;
    routes.show_notice = [](const events::OverlayNotice&) {};
    services_ = make_app_finish_services(
        {.routes = routes,
         .display = {.show_overlay_state = [](std::string_view) {}, .hide_overlay = [] {}, .set_tray_idle = [] {}}});
    // The recorder's part: the fixture speech, and no cancel.
    services_->stop_recording = [this](const std::string&, std::uint64_t, const settings::AppSettings&) {
      return std::optional<std::vector<float>>(speech_);
    };
    services_->cancel_generation = [] { return std::uint64_t{0}; };
    app_.manage(services_);
  }

  void TearDown() override {
    if (manager_) manager_->shutdown();
    supervisor_.stop();
    app_.shutdown();
    loop_->quit();
    if (loop_thread_.joinable()) loop_thread_.join();
    settings::flush_settings_store();
  }

  platform::testing::XvfbDisplay xvfb_;
  test_support::TempFolder folder_;
  std::shared_ptr<core::PlainMainLoop> loop_ = std::make_shared<core::PlainMainLoop>();
  std::thread loop_thread_{[loop = loop_] { loop->run(); }};
  std::shared_ptr<core::RecordingWindowSink> sink_ = std::make_shared<core::RecordingWindowSink>();
  core::AppHandle app_ = [this] {
    auto app = core::AppHandle::create({.main_loop = loop_, .paths = {.app_data_dir = [dir = folder_.path()] {
                                                                   return dir;
                                                                 }}});
    app.events().add_window_sink(sink_);
    return app;
  }();
  settings::AppSettings settings_{};
  std::vector<float> speech_;
  std::shared_ptr<orvana::OrvanaState> orvana_ = std::make_shared<orvana::OrvanaState>();
  std::unique_ptr<core::Receiver<tc::CoordinatorMsg>> drained_;
  mt::testing::FakeSupervisor supervisor_;
  std::shared_ptr<mt::testing::FakeModelRecords> records_ =
      std::make_shared<mt::testing::FakeModelRecords>(folder_.path() / "models");
  std::shared_ptr<mt::TranscriptionManager> manager_;
  std::shared_ptr<platform::keychain::InMemoryKeychain> keychain_ =
      std::make_shared<platform::keychain::InMemoryKeychain>();
  net::testing::LoopbackServer groq_;
  net::HttpClient http_{net::HttpClientOptions{}};
  orvana::text::testing::FakeLlmServer llm_;
  std::shared_ptr<FinishServices> services_;
};

TEST_F(DictationToPasteTest, FixtureSpeechBecomesCleanedTextInTheFocusedApplication) {
  ActiveApplication active(xvfb_.name());
  platform::x11::testing::PastingWindow target(xvfb_.name());

  settings_.speech_provider = settings::SpeechProviderId::GroqWhisper;
  settings_.history_enabled = true;
  settings_.auto_paste = true;
  orvana::DictationSession session{
      .session_number = 1,
      .started_at = app_.clock().now(),
      .target = orvana::DictationTarget{.name = "pasting window", .pid = ::getpid()},
      .glossary = {"Quorvel"},
      .cleanup = orvana::CleanupPlan{.config = llm_.openai_config("groq", "llama-test"), .key = "groq:llama-test"},
      .cleanup_mode = settings::CleanupMode::Clear,
      .speech_provider = settings::SpeechProviderId::GroqWhisper,
  };
  orvana_->store_session(std::move(session));
  orvana_->pipeline_busy.store(true);

  std::string pasted;
  std::thread reader([&] { pasted = target.wait_for_paste(); });
  // As the transcribe action's stop hands it over.
  auto finishing = app_.runtime().spawn(finish_stopped_dictation(
      app_, {.settings = settings_, .binding_id = "transcribe", .stopped_at = app_.clock().now()}));
  finishing.wait();
  reader.join();

  EXPECT_EQ(pasted, "Hello, world.");
  const auto metrics = app_.state<orvana::MetricsStore>()->records();
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics[0].outcome, "inserted");
  EXPECT_EQ(metrics[0].target_status, "Ready");
  EXPECT_EQ(metrics[0].audio_ms, speech_.size() / 16);
  EXPECT_EQ(metrics[0].speech_provider, "groqwhisper");

  const auto groq_requests = groq_.requests();
  ASSERT_EQ(groq_requests.size(), 1u);
  EXPECT_NE(groq_requests[0].body.find("RIFF"), std::string::npos) << "the recording went up as WAV";
  EXPECT_GT(groq_requests[0].body.size(), speech_.size() * 2) << "all of it, as 16-bit samples";
  const auto llm_requests = llm_.server().requests();
  ASSERT_EQ(llm_requests.size(), 1u);
  EXPECT_NE(llm_requests[0].body.find("hello world"), std::string::npos);

  const auto rows = app_.state<managers::history::HistoryManager>()->get_history_entries(std::nullopt, 5).entries;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].transcription_text, "hello world");
  EXPECT_EQ(rows[0].post_processed_text, "Hello, world.");

  app_.events().flush();
  EXPECT_EQ(sink_->events_named("usage-updated").size(), 1u);
  EXPECT_EQ(sink_->events_named("orvana-session-finished").size(), 1u);
  EXPECT_FALSE(orvana_->pipeline_busy.load());
  const auto drained = drained_->try_recv();
  ASSERT_TRUE(drained);
  EXPECT_TRUE(std::holds_alternative<tc::PipelineDrained>(*drained)) << "the coordinator heard the end";
}

// Answers nothing until it is dropped, and counts the drops.
class SilentCleanupProvider final : public orvana::text::CleanupProvider {
 public:
  core::Task<orvana::text::CleanupResult> clean(orvana::text::CleanupRequest) override {
    struct Dropped {
      std::atomic<int>& count;
      ~Dropped() { ++count; }
    } dropped{drops};
    co_await never->wait();
    co_return orvana::text::CleanupResult(std::string("late"));
  }
  bool speculation_allowed() const override { return true; }
  std::shared_ptr<core::Notifier> never = core::Notifier::create();
  std::atomic<int> drops{0};
};

TEST_F(DictationToPasteTest, ADiscardedSessionTakesItsStreamStateAlong) {
  auto slot = std::make_shared<StreamContextSlot>();
  app_.manage(slot);
  auto provider = std::make_shared<SilentCleanupProvider>();
  auto stream = std::make_shared<speech::SonioxDictationContext>(app_);
  stream->speculative = std::make_shared<orvana::text::SpeculativeState>();
  orvana::text::maybe_start_speculative_cleanup(*stream->speculative, provider,
                                                {"hello there world", {}, settings::CleanupMode::Clear},
                                                app_.runtime());
  slot->store(stream);
  orvana_->store_session(orvana::DictationSession{.session_number = 4});

  discard_dictation_session(app_);
  EXPECT_FALSE(orvana_->current_session());
  EXPECT_FALSE(slot->take());
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (provider->drops.load() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  EXPECT_EQ(provider->drops.load(), 1) << "the speculative request went with the session";

  discard_dictation_session(app_);  // nothing stored: only the live stream is ended
  EXPECT_FALSE(manager_->live_stream_active());
}

}  // namespace
}  // namespace quorvel::pipeline
