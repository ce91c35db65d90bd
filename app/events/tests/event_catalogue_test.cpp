// Every event the core emits: its exact payload and its target, through the emitter each owner
// uses; the overlay gate; the core's own model-state listener; and ordering under concurrency.
#include "core/events.h"
#include "events/event_catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "audio/recording/audio_recording_manager.h"
#include "audio/recording/recording_error.h"
#include "events/event_emitters.h"
#include "events/overlay_event_gate.h"
#include "managers/history/history_update_payload.h"
#include "managers/transcription/manager/model_state_event.h"
#include "settings/defaults.h"
#include "settings/settings_events.h"

namespace quorvel::events {
namespace {

namespace json = core::json;
using core::AppHandle;

class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override { app_.events().add_window_sink(sink_); }
  std::vector<core::Event> delivered() {
    app_.events().flush();
    return sink_->events();
  }

  AppHandle app_ = AppHandle::create();
  std::shared_ptr<core::RecordingWindowSink> sink_ = std::make_shared<core::RecordingWindowSink>();
};

TEST_F(EventsTest, EachEventCarriesItsPayloadToItsTarget) {
  const std::optional<std::string> all;
  const std::optional<std::string> overlay = std::string(kOverlayWindow);
  std::array<float, kMicLevelBands> levels{};
  levels[0] = 0.5f;
  levels[15] = 1.0f;
  settings::AppSettings stored = settings::get_default_settings([](const char*) -> std::optional<std::string> { return std::nullopt; });
  stored.start_hidden = true;
  const struct {
    std::string name;
    std::function<void(const AppHandle&)> emit;
    std::string payload;
    std::optional<std::string> target;
  } cases[] = {
      {"history-update-payload",
       [](const AppHandle& app) {
         managers::history::emit_history_update_payload(app, managers::history::HistoryUpdatePayload::deleted(5));
       },
       R"({"action":"deleted","id":5})", all},
      {"settings-changed", [&](const AppHandle& app) { settings::announce_setting_changed(app, stored, "start_hidden"); },
       R"({"setting":"start_hidden","value":true})", all},
      {"theme-changed", [](const AppHandle& app) { emit_theme_changed(app, settings::Theme::Dark); }, R"("dark")", all},
      {"check-for-updates", [](const AppHandle& app) { emit_check_for_updates(app); }, "null", all},
      {"install-update", [](const AppHandle& app) { emit_install_update(app); }, "null", all},
      {"account-changed", [](const AppHandle& app) { emit_account_changed(app, "expired_token"); }, R"("expired_token")",
       all},
      {"usage-updated", [](const AppHandle& app) { emit_usage_updated(app); }, "null", all},
      {"orvana-session-finished", [](const AppHandle& app) { emit_orvana_session_finished(app); }, "null", all},
      {"history-updated", [](const AppHandle& app) { emit_history_updated(app); }, "null", all},
      {"recording-error",
       [](const AppHandle& app) {
         emit_catalogued(app, audio::kRecordingErrorEvent, audio::recording_error_payload("no input device found"));
       },
       R"({"error_type":"no_input_device","detail":"no input device found"})", all},
      {"recording-ready", [](const AppHandle& app) { audio::emit_recording_ready(app); }, "null", overlay},
      {"show-overlay", [](const AppHandle& app) { emit_show_overlay(app, OverlayState::Transcribing); },
       R"("transcribing")", all},
      {"hide-overlay", [](const AppHandle& app) { emit_hide_overlay(app); }, "null", all},
      {"mic-level", [&](const AppHandle& app) { emit_mic_level(app, levels); },
       "[0.5,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0]", overlay},
      {"orvana-notice",
       [](const AppHandle& app) { emit_orvana_notice(app, {"warning", "orvana.notice.limitReached", std::nullopt}); },
       R"({"kind":"warning","key":"orvana.notice.limitReached","detail":null})", all},
      {"model-state-changed",
       [](const AppHandle& app) {
         managers::transcription::emit_model_state(
             app, managers::transcription::ModelStateEvent::loading_failed("m", std::nullopt, "e"));
       },
       R"({"event_type":"loading_failed","model_id":"m","model_name":null,"error":"e"})", all},
      {"models-updated", [](const AppHandle& app) { emit_models_updated(app); }, "null", all},
      {"model-download-progress",
       [](const AppHandle& app) { emit_model_download_progress(app, {"m", 512, 2048, 25.0}); },
       R"({"model_id":"m","downloaded":512,"total":2048,"percentage":25.0})", all},
      {"model-download-complete", [](const AppHandle& app) { emit_model_download_complete(app, "m"); }, R"("m")", all},
      {"model-download-failed", [](const AppHandle& app) { emit_model_download_failed(app, {"m", "disk full"}); },
       R"({"model_id":"m","error":"disk full"})", all},
      {"model-download-cancelled", [](const AppHandle& app) { emit_model_download_cancelled(app, "m"); }, R"("m")",
       all},
      {"model-extraction-started", [](const AppHandle& app) { emit_model_extraction_started(app, "m"); }, R"("m")",
       all},
      {"model-extraction-completed", [](const AppHandle& app) { emit_model_extraction_completed(app, "m"); }, R"("m")",
       all},
      {"model-extraction-failed", [](const AppHandle& app) { emit_model_extraction_failed(app, {"m", "bad tar"}); },
       R"({"model_id":"m","error":"bad tar"})", all},
      {"model-verification-started", [](const AppHandle& app) { emit_model_verification_started(app, "m"); },
       R"("m")", all},
      {"model-verification-completed", [](const AppHandle& app) { emit_model_verification_completed(app, "m"); },
       R"("m")", all},
      {"model-deleted", [](const AppHandle& app) { emit_model_deleted(app, "m"); }, R"("m")", all},
      {"secure-input-changed",
       [](const AppHandle& app) { emit_secure_input_changed(app, json::Json{{"enabled", true}}); },
       R"({"enabled":true})", all},
      {"shortcut-clashes-changed", [](const AppHandle& app) { emit_shortcut_clashes_changed(app); }, "null", all},
      {"navigate", [](const AppHandle& app) { emit_navigate(app, "settings:engine"); }, R"("settings:engine")", all},
      {"kestrin-keys-event",
       [](const AppHandle& app) { emit_kestrin_keys_event(app, {{"ctrl", "shift"}, "k", true, "ctrl+shift+k"}); },
       R"({"modifiers":["ctrl","shift"],"key":"k","is_key_down":true,"hotkey_string":"ctrl+shift+k"})", all},
  };
  std::set<std::string_view> covered;
  for (const auto& c : cases) {
    sink_->clear();
    c.emit(app_);
    const auto events = delivered();
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].name, c.name);
    EXPECT_EQ(events[0].payload.dump(), c.payload) << c.name;
    EXPECT_EQ(events[0].target, c.target) << c.name;
    const EventSpec* spec = find_event(c.name);
    ASSERT_NE(spec, nullptr) << c.name;
    EXPECT_EQ(spec->target == Target::Overlay, c.target.has_value()) << c.name << ": the catalogue's target differs";
    covered.insert(spec->name);
  }
  // The two live-stream events go through the typed-event registry; the shell's log sink sends "log://log".
  for (std::string_view elsewhere : {"stream-text-event", "stream-phase-event", "log://log"}) covered.insert(elsewhere);
  std::set<std::string_view> catalogued;
  for (const EventSpec& spec : event_catalogue()) catalogued.insert(spec.name);
  EXPECT_EQ(catalogued.size(), 34u);
  EXPECT_EQ(covered, catalogued);
}

TEST_F(EventsTest, BadNamesAndUncataloguedNamesAreRefusedAndNothingIsDelivered) {
  EXPECT_FALSE(app_.emit("bad name!", nullptr));
  EXPECT_FALSE(emit_catalogued(app_, "not-an-event", nullptr));
  EXPECT_TRUE(delivered().empty());
  for (const EventSpec& spec : event_catalogue()) EXPECT_TRUE(core::is_valid_event_name(spec.name)) << spec.name;
}

TEST_F(EventsTest, OverlayStyleNoneStopsMicLevelsUntilAStyleIsChosenAgain) {
  std::array<float, kMicLevelBands> levels{};
  auto gate = install_overlay_event_gate(app_, settings::OverlayStyle::Minimal);
  EXPECT_TRUE(emit_mic_level(app_, levels));
  gate->apply(settings::OverlayStyle::None);
  EXPECT_FALSE(emit_mic_level(app_, levels));
  EXPECT_FALSE(overlay_events_open(app_));
  gate->apply(settings::OverlayStyle::Live);
  EXPECT_TRUE(emit_mic_level(app_, levels));
  delivered();
  EXPECT_EQ(sink_->events_named("mic-level").size(), 2u);
}

TEST_F(EventsTest, EveryModelStateChangeAsksTheTrayToRefresh) {
  std::atomic<int> refreshes = 0;
  const auto id = listen_for_model_state_changes(app_, [&] { ++refreshes; });
  managers::transcription::emit_model_state(app_, managers::transcription::ModelStateEvent::loading_started("m"));
  managers::transcription::emit_model_state(app_, managers::transcription::ModelStateEvent::unloaded());
  emit_models_updated(app_);
  delivered();
  EXPECT_EQ(refreshes.load(), 2);
  app_.unlisten(id);
  managers::transcription::emit_model_state(app_, managers::transcription::ModelStateEvent::unloaded());
  delivered();
  EXPECT_EQ(refreshes.load(), 2);
}

TEST_F(EventsTest, EmitsFromManyThreadsAreAllDeliveredInEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        emit_model_download_progress(app_, {"m" + std::to_string(t), static_cast<std::uint64_t>(i), kEach, 0});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::uint64_t> next(kThreads, 0);
  const auto events = delivered();
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads * kEach));
  for (const auto& event : events) {
    const int thread = std::stoi(event.payload["model_id"].get<std::string>().substr(1));
    EXPECT_EQ(event.payload["downloaded"].get<std::uint64_t>(), next[thread]++);
  }
}

}  // namespace
}  // namespace quorvel::events
