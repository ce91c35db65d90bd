// The one-setting commands over JSON arguments: what each stores, the argument errors that store
// nothing, refused names, and the effects and announcements that follow a change.

#include "shortcut/settings_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/events.h"
#include "core/log_capture.h"
#include "events/overlay_event_gate.h"
#include "journal_backend.h"
#include "settings/settings_store.h"
#include "shortcut/secure_input/secure_input_state.h"
#include "shortcut/settings_effects.h"
#include "shortcut/shortcut_services.h"
#include "shortcut_test_support.h"

namespace quorvel::shortcut {
namespace {

namespace json = core::json;
using settings::AppSettings;
using testing::JournalBackend;

using testing::OffProbe;

class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    register_settings_commands(registry_);
    app_.events().add_window_sink(events_);
    app_.manage(std::make_shared<SecureInputState>(std::make_shared<OffProbe>(), kestrin_, nullptr));
    app_.manage(std::make_shared<ShortcutServices>(ShortcutServices{.backends = {kestrin_, kestrin_}, .kestrin_keys_started = {}, .start_kestrin_keys = {}}));
    app_.manage(effects_);
    main_thread_ = std::thread([app = app_] { app.main_loop().run(); });
  }
  void TearDown() override {
    app_.main_loop().quit();
    main_thread_.join();
    app_.shutdown();
  }

  core::CommandOutcome call(const std::string& command, const std::string& args) {
    std::promise<core::CommandOutcome> reply;
    auto replied = reply.get_future();
    core::Invocation invocation{command, json::parse(args), std::nullopt, "main", app_};
    EXPECT_TRUE(registry_.dispatch(std::move(invocation), [&](core::CommandOutcome o) { reply.set_value(std::move(o)); }))
        << command;
    return replied.get();
  }
  AppSettings stored() { return settings::load_settings(app_); }
  std::vector<std::string> emitted(std::string_view name) {
    app_.events().flush();
    std::vector<std::string> out;
    for (const auto& e : events_->events_named(name)) out.push_back(e.payload.dump());
    return out;
  }

  std::shared_ptr<core::log::CapturingSink> log_ = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached_{log_};
  core::AppHandle app_ = core::AppHandle::create();
  testing::PrivateSettings settings_{app_};
  core::CommandRegistry registry_;
  std::shared_ptr<core::RecordingWindowSink> events_ = std::make_shared<core::RecordingWindowSink>();
  std::shared_ptr<JournalBackend> kestrin_ = std::make_shared<JournalBackend>("kestrin");
  std::shared_ptr<SettingsEffects> effects_ = std::make_shared<SettingsEffects>();
  std::thread main_thread_;
};

TEST_F(SettingsCommands, EachCommandStoresItsField) {
  struct Case {
    const char* command;
    const char* args;
    std::function<bool(const AppSettings&)> stored;
  };
  const Case cases[] = {
      {"change_hold_threshold_ms_setting", R"({"ms":0})", [](auto& s) { return s.hold_threshold_ms == 0; }},
      {"change_extra_recording_buffer_setting", R"({"ms":18446744073709551615})",
       [](auto& s) { return s.extra_recording_buffer_ms == UINT64_MAX; }},
      {"change_audio_feedback_volume_setting", R"({"volume":3})", [](auto& s) { return s.audio_feedback_volume == 3.0f; }},
      {"change_word_correction_threshold_setting", R"({"threshold":-7.5})",
       [](auto& s) { return s.word_correction_threshold == -7.5; }},
      {"change_vad_enabled_setting", R"({"enabled":false})", [](auto& s) { return !s.vad_enabled; }},
      {"change_selected_language_setting", R"({"language":" de "})", [](auto& s) { return s.selected_language == " de "; }},
      {"change_external_script_path_setting", R"({"path":"/opt/x"})",
       [](auto& s) { return s.external_script_path == "/opt/x"; }},
      {"change_external_script_path_setting", R"({"path":null})", [](auto& s) { return !s.external_script_path; }},
      {"update_custom_words", R"({"words":["Quorvel","ggml"]})",
       [](auto& s) { return s.custom_words == std::vector<std::string>{"Quorvel", "ggml"}; }},
      {"change_shortcut_activation_setting", R"({"activation":"push_to_talk"})",
       [](auto& s) { return s.shortcut_activation == settings::ShortcutActivation::PushToTalk; }},
      {"change_chinese_script_setting", R"({"script":"traditional"})",
       [](auto& s) { return s.chinese_script == settings::ChineseScript::Traditional; }},
      {"change_paste_method_setting", R"({"method":"shift_insert"})",
       [](auto& s) { return s.paste_method == settings::PasteMethod::ShiftInsert; }},
      {"change_overlay_position_setting", R"({"position":"none"})",
       [](auto& s) { return s.overlay_position == settings::OverlayPosition::Bottom; }},
  };
  for (const auto& c : cases) {
    const auto outcome = call(c.command, c.args);
    EXPECT_TRUE(outcome.ok) << c.command << " " << c.args << ": " << outcome.error;
    EXPECT_EQ(outcome.value, nullptr);
    EXPECT_TRUE(c.stored(stored())) << c.command << " " << c.args;
  }
  EXPECT_EQ(call("get_available_typing_tools", "{}").value.dump(), R"(["auto"])");
}

TEST_F(SettingsCommands, BadArgumentsAndUnknownNamesStoreNothing) {
  const auto before = stored();
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"change_hold_threshold_ms_setting", R"({"ms":-5})",
       "invalid args `ms` for command `change_hold_threshold_ms_setting`: invalid value: integer `-5`, expected u64"},
      {"change_hold_threshold_ms_setting", R"({"ms":2.5})",
       "invalid args `ms` for command `change_hold_threshold_ms_setting`: invalid type: floating point `2.5`, expected u64"},
      {"change_zelcor_accelerator_setting", R"({"accelerator":"GPU"})",
       "invalid args `accelerator` for command `change_zelcor_accelerator_setting`: unknown variant `GPU`, expected one "
       "of `auto`, `cpu`, `gpu`"},
      {"change_vad_backend_setting", R"({"backend":"Silero"})",
       "invalid args `backend` for command `change_vad_backend_setting`: unknown variant `Silero`, expected `silero` or "
       "`earshot`"},
      {"change_theme_setting", R"({"theme":"Dark"})", "Invalid theme 'Dark': expected one of system, light, dark"},
      {"change_overlay_position_setting", R"({"position":"Top"})",
       "Invalid overlay position 'Top': expected one of top, bottom"},
      {"change_sound_theme_setting", R"({"theme":"bell"})", "Invalid sound theme 'bell': expected one of marimba, pop, custom"},
      {"change_audio_feedback_setting", R"({})",
       "invalid args `enabled` for command `change_audio_feedback_setting`: command change_audio_feedback_setting missing "
       "required key enabled"},
  };
  for (const auto& c : cases) {
    const auto outcome = call(c.command, c.args);
    EXPECT_FALSE(outcome.ok) << c.command << " " << c.args;
    EXPECT_EQ(outcome.error, c.error);
  }
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(emitted("theme-changed").empty());
}

TEST_F(SettingsCommands, EffectsAndAnnouncementsFollowTheStoredValue) {
  std::vector<std::string> effects;
  std::promise<void> repositioned;
  effects_->apply_window_theme = [&](settings::Theme t) { effects.push_back("theme " + std::string(settings::enum_name(t))); };
  effects_->apply_autostart = [&](bool on) { effects.push_back(on ? "autostart on" : "autostart off"); };
  effects_->set_debug_mode = [&](bool on) { effects.push_back(on ? "debug on" : "debug off"); };
  effects_->set_tray_visibility = [&](bool on) { effects.push_back(on ? "tray shown" : "tray hidden"); };
  effects_->reposition_overlay = [&] {
    EXPECT_TRUE(app_.main_loop().is_main_thread());
    repositioned.set_value();
  };
  auto gate = events::install_overlay_event_gate(app_, settings::OverlayStyle::Minimal);

  ASSERT_TRUE(call("change_theme_setting", R"({"theme":"dark"})").ok);
  ASSERT_TRUE(call("change_autostart_setting", R"({"enabled":true})").ok);
  ASSERT_TRUE(call("change_debug_mode_setting", R"({"enabled":true})").ok);
  ASSERT_TRUE(call("change_show_tray_icon_setting", R"({"enabled":false})").ok);
  ASSERT_TRUE(call("change_whats_new_last_seen_version_setting", "{\"version\":\"  0.1.3\\n\"}").ok);
  ASSERT_TRUE(call("change_overlay_style_setting", R"({"style":"none"})").ok);
  repositioned.get_future().wait();

  EXPECT_EQ(effects, (std::vector<std::string>{"theme dark", "autostart on", "debug on", "tray hidden"}));
  EXPECT_EQ(emitted("theme-changed"), std::vector<std::string>{R"("dark")"});
  EXPECT_EQ(emitted("settings-changed"),
            (std::vector<std::string>{R"({"setting":"autostart_enabled","value":true})",
                                      R"({"setting":"debug_mode","value":true})",
                                      R"({"setting":"whats_new_last_seen_version","value":"0.1.3"})"}));
  EXPECT_EQ(stored().whats_new_last_seen_version, "0.1.3");
  EXPECT_FALSE(gate->open());
}

TEST_F(SettingsCommands, UpdateChecksAreRefusedWhileTheUpdaterIsSwitchedOff) {
  bool disabled = true;
  effects_->updater_disabled = [&] { return disabled; };
  const auto refused = call("change_update_checks_setting", R"({"enabled":false})");
  EXPECT_EQ(refused.error, "Update checks are disabled by system configuration (QUORVEL_DISABLE_UPDATER)");
  EXPECT_TRUE(stored().update_checks_enabled);
  EXPECT_TRUE(emitted("settings-changed").empty());
  disabled = false;
  EXPECT_TRUE(call("change_update_checks_setting", R"({"enabled":false})").ok);
  EXPECT_FALSE(stored().update_checks_enabled);
  EXPECT_EQ(emitted("settings-changed"), std::vector<std::string>{R"({"setting":"update_checks_enabled","value":false})"});
}

TEST_F(SettingsCommands, PostProcessingRegistersItsBindingAndChecksSecureInput) {
  ASSERT_TRUE(call("change_post_process_enabled_setting", R"({"enabled":true})").ok);
  EXPECT_TRUE(stored().post_process_enabled);
  kestrin_->failure = "refused";
  ASSERT_TRUE(call("change_post_process_enabled_setting", R"({"enabled":false})").ok) << "a refusal is not reported";
  EXPECT_FALSE(stored().post_process_enabled);
  EXPECT_EQ(kestrin_->journal(), (std::vector<std::string>{"kestrin register transcribe_with_post_process option+shift+space",
                                                           "kestrin unregister transcribe_with_post_process option+shift+space"}));
  EXPECT_EQ(emitted("secure-input-changed").size(), 2u);
}

TEST_F(SettingsCommands, TheStoredVoiceDetectorIsAnsweredAtOnce) {
  // No recording manager is managed: the same value never reaches it.
  EXPECT_TRUE(call("change_vad_backend_setting", R"({"backend":"silero"})").ok);
  const auto other = call("change_vad_backend_setting", R"({"backend":"earshot"})");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(stored().vad_backend, settings::VadBackend::Silero);
}

}  // namespace
}  // namespace quorvel::shortcut
