#include "actions/transcribe/transcribe_action.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/clock.h"
#include "core/log_capture.h"
#include "fake_dictation_ports.h"
#include "orvana/state/orvana_state.h"

namespace quorvel::actions::transcribe {
namespace {

namespace qlog = core::log;
using settings::CleanupMode;
using settings::OverlayStyle;
using settings::SpeechProviderId;
using Journal = std::vector<std::string>;

orvana::text::llm::LlmConfig cleanup_at(std::string url, std::string provider = "custom") {
  orvana::text::llm::LlmConfig config;
  config.provider_id = std::move(provider);
  config.model = "m1";
  config.base_url = std::move(url);
  return config;
}

class TranscribeActionTest : public ::testing::Test {
 protected:
  TranscribeActionTest() {
    app_.manage<DictationPorts>(ports_);
    app_.manage(orvana_);
    ports_->orvana = orvana_;
    auto& s = ports_->settings;
    s.speech_provider = SpeechProviderId::Local;
    s.privacy_consent_version = 2;
    s.cleanup_enabled = false;
    s.prewarm_connections = false;
    s.overlay_style = OverlayStyle::Live;
    s.vad_enabled = true;
    s.selected_model = "parakeet";
  }

  void start() { action_.start(app_, "transcribe", "ctrl+space"); }
  void stop() { action_.stop(app_, "transcribe", "ctrl+space"); }

  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  core::AppHandle app_ = core::AppHandle::create({.clock = clock_});
  std::shared_ptr<FakeDictationPorts> ports_ = std::make_shared<FakeDictationPorts>();
  std::shared_ptr<orvana::OrvanaState> orvana_ = std::make_shared<orvana::OrvanaState>();
  std::shared_ptr<qlog::CapturingSink> log_ = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached_{log_};
  TranscribeAction action_{false};
};

TEST_F(TranscribeActionTest, RefusalsAndTheirNoticesAndPages) {
  const struct {
    const char* name;
    std::function<void(FakeDictationPorts&)> arrange;
    std::optional<std::string> refusal;  // none: recording starts
    Journal journal;
    bool session_kept;
  } cases[] = {
      {"local, clean-up off, consent 0",
       [](auto& p) { p.settings.privacy_consent_version = 0; },
       std::nullopt,
       {"preload vad", "tray 1", "overlay recording", "record transcribe mode 1", "recording started", "load model"},
       true},
      {"local clean-up on LOCALHOST in capitals",
       [](auto& p) {
         p.settings.privacy_consent_version = 0;
         p.settings.cleanup_enabled = true;
         p.cleanup_config = cleanup_at("HTTP://LOCALHOST:8080/v1");
       },
       std::nullopt,
       {"preload vad", "tray 1", "overlay recording", "record transcribe mode 1", "recording started", "load model"},
       true},
      {"public clean-up host with consent 1",
       [](auto& p) {
         p.settings.privacy_consent_version = 1;
         p.settings.cleanup_enabled = true;
         p.cleanup_config = cleanup_at("https://api.example.com/v1");
       },
       "consent_required",
       {"notice orvana.notice.consentRequired", "main window"},
       false},
      {"cloud without a token",
       [](auto& p) { p.settings.speech_provider = SpeechProviderId::QuorvelCloud; },
       "signin_required",
       {"notice orvana.notice.signInRequired", "navigate account"},
       false},
      {"cloud with an empty token",
       [](auto& p) {
         p.settings.speech_provider = SpeechProviderId::QuorvelCloud;
         p.token = "";
       },
       "signin_required",
       {"notice orvana.notice.signInRequired", "navigate account"},
       false},
      {"soniox without a key",
       [](auto& p) { p.settings.speech_provider = SpeechProviderId::Soniox; },
       "missing_api_key",
       {"notice orvana.notice.missingSpeechKey", "navigate settings:engine"},
       false},
      {"groq whisper without a key",
       [](auto& p) { p.settings.speech_provider = SpeechProviderId::GroqWhisper; },
       "missing_api_key",
       {"notice orvana.notice.missingSpeechKey", "navigate settings:engine"},
       false},
      {"stream busy",
       [](auto& p) {
         p.settings.speech_provider = SpeechProviderId::Soniox;
         p.provider_key = "sk";
         p.stream_taken = false;
       },
       "stream_busy",
       {"cloud stream refused", "notice orvana.notice.busy"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ports_ = std::make_shared<FakeDictationPorts>();
    ports_->settings.speech_provider = SpeechProviderId::Local;
    ports_->settings.privacy_consent_version = 2;
    ports_->settings.cleanup_enabled = false;
    ports_->settings.prewarm_connections = false;
    ports_->settings.overlay_style = OverlayStyle::Minimal;
    ports_->settings.vad_enabled = true;
    orvana_ = std::make_shared<orvana::OrvanaState>();
    app_ = core::AppHandle::create({.clock = clock_});
    app_.manage<DictationPorts>(ports_);
    app_.manage(orvana_);
    log_->clear();
    c.arrange(*ports_);

    start();

    EXPECT_EQ(ports_->journal, c.journal);
    EXPECT_EQ(orvana_->current_session().has_value(), c.session_kept);
    if (c.refusal) {
      EXPECT_EQ(log_->messages(qlog::Level::Warn), Journal{"Not starting recording: " + *c.refusal});
    } else {
      EXPECT_TRUE(log_->messages(qlog::Level::Warn).empty());
    }
  }
}

TEST_F(TranscribeActionTest, MissingLocalModelDiscardsTheSessionAndOpensModels) {
  ports_->model_ready = false;
  ports_->model_error = "model parakeet is not downloaded";
  start();
  EXPECT_EQ(ports_->journal, (Journal{"preload vad", "discard session", "notice orvana.notice.noLocalModel",
                                      "navigate models"}));
  EXPECT_FALSE(orvana_->current_session());
  EXPECT_EQ(orvana_->next_session_number(), 2u) << "the refused start had taken session 1";
  EXPECT_EQ(log_->messages(qlog::Level::Warn),
            Journal{"Not starting recording: no model can transcribe it (model parakeet is not downloaded)"});
}

TEST_F(TranscribeActionTest, UnloadedButDownloadedModelStillStarts) {
  ports_->model_ready = false;
  start();
  EXPECT_EQ(ports_->recorder_modes, std::vector<audio::VadMode>{audio::VadMode::Standard});
  EXPECT_TRUE(orvana_->current_session());
}

TEST_F(TranscribeActionTest, StreamingLocalModelStartsTheLivePreviewWithModeTwo) {
  ports_->model_streams = true;
  ports_->frontmost = orvana::DictationTarget{.name = "Editor", .bundle_id = "gedit", .pid = 4242};
  ports_->settings.custom_words = {"react", "Quorvel"};
  clock_->advance(std::chrono::seconds(5));
  start();

  EXPECT_EQ(ports_->journal, (Journal{"preload vad", "tray 1", "load model", "live preview", "overlay streaming",
                                      "record transcribe mode 2", "recording started"}));
  auto session = orvana_->current_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->session_number, 1u);
  EXPECT_EQ(session->started_at, clock_->now());
  ASSERT_TRUE(session->target);
  EXPECT_EQ(session->target->bundle_id, "gedit");
  EXPECT_EQ(session->target->captured_at, clock_->now());
  EXPECT_EQ(session->glossary.back(), "Quorvel");
  EXPECT_NE(std::find(session->glossary.begin(), session->glossary.end(), "react"), session->glossary.end());
  EXPECT_EQ(session->speech_provider, SpeechProviderId::Local);
  EXPECT_TRUE(log_->contains(qlog::Level::Debug, "Dictation target: Editor (gedit) elevated=false"));
  EXPECT_TRUE(log_->contains(qlog::Level::Debug, "TranscribeAction::start called for binding: transcribe"));
  EXPECT_TRUE(log_->contains(qlog::Level::Debug, "Microphone mode - always_on: false"));
}

TEST_F(TranscribeActionTest, TargetWithoutAProcessIdIsDropped) {
  ports_->frontmost = orvana::DictationTarget{.name = "Desktop", .pid = 0};
  start();
  ASSERT_TRUE(orvana_->current_session());
  EXPECT_FALSE(orvana_->current_session()->target);
}

TEST_F(TranscribeActionTest, OverlayStateFollowsStyleProviderAndPreview) {
  const struct {
    OverlayStyle style;
    SpeechProviderId provider;
    bool streams;
    std::optional<std::string> overlay;
  } cases[] = {
      {OverlayStyle::None, SpeechProviderId::Soniox, false, std::nullopt},
      {OverlayStyle::Minimal, SpeechProviderId::Soniox, false, "overlay recording"},
      {OverlayStyle::Minimal, SpeechProviderId::Local, true, "overlay recording"},
      {OverlayStyle::Live, SpeechProviderId::Local, false, "overlay recording"},
      {OverlayStyle::Live, SpeechProviderId::Local, true, "overlay streaming"},
      {OverlayStyle::Live, SpeechProviderId::GroqWhisper, false, "overlay streaming"},
      {OverlayStyle::Live, SpeechProviderId::Soniox, false, "overlay streaming"},
  };
  for (const auto& c : cases) {
    ports_->journal.clear();
    ports_->settings.overlay_style = c.style;
    ports_->settings.speech_provider = c.provider;
    ports_->provider_key = "key";
    ports_->model_streams = c.streams;
    start();
    std::vector<std::string> overlays;
    for (const auto& entry : ports_->journal) {
      if (entry.starts_with("overlay")) overlays.push_back(entry);
    }
    EXPECT_EQ(overlays, c.overlay ? Journal{*c.overlay} : Journal{})
        << static_cast<int>(c.style) << " " << static_cast<int>(c.provider) << " " << c.streams;
  }
}

TEST_F(TranscribeActionTest, SonioxStreamCarriesHintsTermsAndClampedTimeout) {
  auto& s = ports_->settings;
  s.speech_provider = SpeechProviderId::Soniox;
  s.selected_language = "de-DE";
  s.cloud_finalize_timeout_ms = 500;
  s.cleanup_enabled = true;
  s.speculative_cleanup = true;
  s.prewarm_connections = true;
  s.cleanup_mode = CleanupMode::Structured;
  s.chinese_script = settings::ChineseScript::Traditional;
  ports_->cleanup_config = cleanup_at("https://api.groq.com/openai/v1", "groq");
  ports_->provider_key = "sk-1";
  start();

  ASSERT_EQ(ports_->streams.size(), 1u);
  const auto& stream = ports_->streams[0];
  EXPECT_EQ(stream.api_key, "sk-1");
  EXPECT_EQ(stream.language_hints, (Journal{"de", "en"}));
  EXPECT_EQ(stream.finalize_timeout, std::chrono::milliseconds(1000));
  EXPECT_EQ(stream.context_terms, orvana_->current_session()->glossary);
  ASSERT_TRUE(stream.speculative_cleanup);
  EXPECT_EQ(stream.speculative_cleanup->key, "groq:m1");
  EXPECT_TRUE(stream.live_overlay);
  EXPECT_EQ(stream.cleanup_mode, CleanupMode::Structured);
  EXPECT_EQ(stream.chinese_script, settings::ChineseScript::Traditional);
  EXPECT_EQ(ports_->journal,
            (Journal{"cloud stream", "warm groq", "tray 1", "overlay streaming", "record transcribe mode 0",
                     "recording started"}));

  ports_->settings.speculative_cleanup = false;
  ports_->settings.cloud_finalize_timeout_ms = 60000;
  start();
  ASSERT_EQ(ports_->streams.size(), 2u);
  EXPECT_FALSE(ports_->streams[1].speculative_cleanup);
  EXPECT_EQ(ports_->streams[1].finalize_timeout, std::chrono::milliseconds(20000));
}

TEST_F(TranscribeActionTest, CloudDictationReservesAHostedSessionWithHostedCleanup) {
  auto& s = ports_->settings;
  s.speech_provider = SpeechProviderId::QuorvelCloud;
  s.cleanup_enabled = true;
  s.cleanup_timeout_ms = 45000;
  s.prewarm_connections = true;
  ports_->token = "tok";
  ports_->cleanup_config = cleanup_at("https://api.example.com/v1");
  start();

  ASSERT_EQ(ports_->streams.size(), 1u);
  ASSERT_TRUE(ports_->streams[0].hosted);
  const auto hosted = *ports_->streams[0].hosted;
  EXPECT_EQ(hosted.token, "tok");
  EXPECT_TRUE(hosted.idempotency_key.starts_with("app_"));
  auto session = orvana_->current_session();
  ASSERT_TRUE(session && session->cleanup);
  EXPECT_EQ(session->hosted, hosted);
  EXPECT_EQ(session->cleanup->config.provider_id, "quorvel:cloud");
  EXPECT_EQ(session->cleanup->config.timeout, std::chrono::milliseconds(30000));
  EXPECT_EQ(session->cleanup->hosted, hosted);
  // No warm-up for a hosted dictation.
  EXPECT_EQ(std::count(ports_->journal.begin(), ports_->journal.end(), "warm custom"), 0);
}

TEST_F(TranscribeActionTest, FailedRecordingRunsTheCleanupInOrder) {
  const struct {
    const char* failure;
    const char* error_type;
  } cases[] = {
      {"Already recording", "unknown"},
      {"Recorder not available", "unknown"},
      {"Failed to open microphone stream: Permission denied", "microphone_permission_denied"},
      {"No input device found", "no_input_device"},
  };
  for (const auto& c : cases) {
    ports_->journal.clear();
    ports_->recording_failure = c.failure;
    start();
    const std::string payload =
        std::string(R"({"error_type":")") + c.error_type + R"(","detail":")" + c.failure + R"("})";
    EXPECT_EQ(ports_->journal, (Journal{"preload vad", "tray 1", "overlay recording", "record transcribe mode 1",
                                        "discard session", "hide overlay", "tray 0", "recording-error " + payload,
                                        "load model"}));
    EXPECT_FALSE(orvana_->current_session()) << c.failure;
    EXPECT_TRUE(log_->contains(qlog::Level::Debug, std::string("Failed to start recording: ") + c.failure));
  }
}

TEST_F(TranscribeActionTest, StopHandsTheDictationToThePipelineAfterMarkingBusy) {
  const struct {
    OverlayStyle style;
    bool stream_active;
    bool feedback;
    Journal journal;
  } cases[] = {
      {OverlayStyle::Live, true, true,
       {"invalidate readiness", "tray 2", "phase transcribing", "remove mute", "stop sound", "cancel generation",
        "pipeline"}},
      {OverlayStyle::Live, false, false,
       {"invalidate readiness", "tray 2", "overlay transcribing", "remove mute", "cancel generation", "pipeline"}},
      {OverlayStyle::Minimal, true, false,
       {"invalidate readiness", "tray 2", "overlay transcribing", "remove mute", "cancel generation", "pipeline"}},
  };
  for (const auto& c : cases) {
    ports_->journal.clear();
    ports_->pipelines.clear();
    orvana_->pipeline_busy = false;
    ports_->settings.overlay_style = c.style;
    ports_->settings.audio_feedback = c.feedback;
    ports_->stream_active = c.stream_active;
    bool busy_at_spawn = false;
    ports_->on_spawn = [&] { busy_at_spawn = orvana_->pipeline_busy.load(); };
    clock_->advance(std::chrono::milliseconds(250));

    stop();

    EXPECT_EQ(ports_->journal, c.journal);
    EXPECT_TRUE(busy_at_spawn);
    ASSERT_EQ(ports_->pipelines.size(), 1u);
    const auto& context = ports_->pipelines[0];
    EXPECT_EQ(context.binding_id, "transcribe");
    EXPECT_EQ(context.stopped_at, clock_->now());
    EXPECT_EQ(context.cancel_generation, 7u);
    EXPECT_EQ(context.stream_phase_sent, c.stream_active && c.style == OverlayStyle::Live);
    EXPECT_EQ(context.settings.overlay_style, c.style);
  }
}

TEST_F(TranscribeActionTest, StopWithoutARecordingStillSpawnsThePipeline) {
  ports_->recording_failure = "Recorder not available";
  start();
  stop();
  ASSERT_EQ(ports_->pipelines.size(), 1u);
  EXPECT_TRUE(orvana_->pipeline_busy.load());
  EXPECT_TRUE(log_->contains(qlog::Level::Debug, "TranscribeAction::stop called for binding: transcribe"));
}

TEST_F(TranscribeActionTest, PostProcessBindingForcesTheCleanup) {
  ports_->settings.privacy_consent_version = 1;
  ports_->settings.cleanup_enabled = false;
  ports_->cleanup_config = cleanup_at("https://api.example.com/v1");

  TranscribeAction plain{false};
  plain.start(app_, "transcribe", "ctrl+space");
  ASSERT_TRUE(orvana_->current_session());
  EXPECT_FALSE(orvana_->current_session()->cleanup);
  orvana_->take_session();

  // The forced clean-up leaves the device, so it needs consent.
  ports_->journal.clear();
  TranscribeAction with_cleanup{true};
  with_cleanup.start(app_, "transcribe_with_post_process", "ctrl+shift+space");
  EXPECT_EQ(ports_->journal, (Journal{"notice orvana.notice.consentRequired", "main window"}));

  ports_->settings.privacy_consent_version = 2;
  with_cleanup.start(app_, "transcribe_with_post_process", "ctrl+shift+space");
  ASSERT_TRUE(orvana_->current_session() && orvana_->current_session()->cleanup);
  EXPECT_EQ(orvana_->current_session()->cleanup->key, "custom:m1");
  with_cleanup.stop(app_, "transcribe_with_post_process", "ctrl+shift+space");
  ASSERT_EQ(ports_->pipelines.size(), 1u);
  EXPECT_TRUE(ports_->pipelines[0].settings.cleanup_enabled);
  EXPECT_EQ(ports_->pipelines[0].binding_id, "transcribe_with_post_process");
}

TEST_F(TranscribeActionTest, StartAndStopEachReadTheSettingsOnceAndHandThatRecordOn) {
  ports_->settings.cleanup_enabled = false;
  ports_->model_ready = false;
  TranscribeAction with_cleanup{true};

  with_cleanup.start(app_, "transcribe_with_post_process", "ctrl+shift+space");
  EXPECT_EQ(ports_->settings_reads, 1);
  EXPECT_EQ(ports_->journal,
            (Journal{"preload vad", "tray 1", "overlay recording", "record transcribe_with_post_process mode 1",
                     "recording started", "load model"}));
  with_cleanup.stop(app_, "transcribe_with_post_process", "ctrl+shift+space");
  EXPECT_EQ(ports_->settings_reads, 2);
  // Each got the action's record, with the binding's clean-up, not a record of its own reading.
  EXPECT_EQ(ports_->handed_cleanup, std::vector<bool>(7, true));
  ASSERT_EQ(ports_->pipelines.size(), 1u);
  EXPECT_TRUE(ports_->pipelines[0].settings.cleanup_enabled);
}

TEST_F(TranscribeActionTest, APrewarmWithoutCleanupResolvesNoCleanupProvider) {
  ports_->settings.prewarm_connections = true;
  ports_->settings.speech_provider = SpeechProviderId::Soniox;
  ports_->provider_key = "sk-1";
  ports_->cleanup_config = cleanup_at("https://api.groq.com/openai/v1", "groq");
  start();
  EXPECT_EQ(ports_->cleanup_resolutions, 0) << "no key is read for a clean-up that will not run";
  ports_->settings.cleanup_enabled = true;
  start();
  EXPECT_EQ(ports_->cleanup_resolutions, 2) << "the plan and the warm-up";
}

}  // namespace
}  // namespace quorvel::actions::transcribe
