#pragma once

// The settings record and its nested records. Each record's fields are declared once, in the
// field tables below (type, name, value of a new record); the struct members, the JSON readers
// and writers and the debug printing are all generated from these tables.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/version.h"
#include "settings/enums.h"

namespace quorvel::settings {

// A table row: X(type, name, value of a new record, required when reading).
#define QUORVEL_SHORTCUT_BINDING_FIELDS(X)   \
  X(std::string, id, {}, true)               \
  X(std::string, name, {}, true)             \
  X(std::string, description, {}, true)     \
  X(std::string, default_binding, {}, true)  \
  X(std::string, current_binding, {}, true)

#define QUORVEL_POST_PROCESS_PROVIDER_FIELDS(X)                 \
  X(std::string, id, {}, true)                                  \
  X(std::string, label, {}, true)                               \
  X(std::string, base_url, {}, true)                            \
  X(bool, allow_base_url_edit, false, false)                    \
  X(std::optional<std::string>, models_endpoint, std::nullopt, false) \
  X(bool, supports_structured_output, false, false)

#define QUORVEL_LLM_PROMPT_FIELDS(X) \
  X(std::string, id, {}, true)       \
  X(std::string, name, {}, true)     \
  X(std::string, prompt, {}, true)

#define QUORVEL_DECLARE_FIELD(Type, name, initial, required) Type name = initial;

// One named keyboard shortcut.
struct ShortcutBinding {
  QUORVEL_SHORTCUT_BINDING_FIELDS(QUORVEL_DECLARE_FIELD)
  bool operator==(const ShortcutBinding&) const = default;
};

// One language-model provider for post-processing.
struct PostProcessProvider {
  QUORVEL_POST_PROCESS_PROVIDER_FIELDS(QUORVEL_DECLARE_FIELD)
  bool operator==(const PostProcessProvider&) const = default;
};

// One post-processing prompt; "${output}" marks where the transcript goes.
struct LLMPrompt {
  QUORVEL_LLM_PROMPT_FIELDS(QUORVEL_DECLARE_FIELD)
  bool operator==(const LLMPrompt&) const = default;
};

using StringList = std::vector<std::string>;
using StringMap = std::map<std::string, std::string>;
using BindingMap = std::map<std::string, ShortcutBinding>;

// Provider id to API key. The stored form blanks every key and the debug printing hides them;
// the keys themselves live in the secret store.
struct SecretMap : std::map<std::string, std::string> {
  using map::map;
};

// The Zelcor engine's GPU device selector; none lets the engine choose (read by its own rule).
struct GpuDevice : std::optional<std::string> {
  using optional::optional;
  using optional::operator=;
  bool operator==(const GpuDevice& other) const {
    return static_cast<const std::optional<std::string>&>(*this) == static_cast<const std::optional<std::string>&>(other);
  }
};

BindingMap default_bindings();
std::vector<PostProcessProvider> default_post_process_providers();
SecretMap default_post_process_api_keys();
StringMap default_post_process_models();
std::vector<LLMPrompt> default_llm_prompts();

// The 81 settings in declaration order. Fields whose new-record value is computed
// (app_language, chinese_script, install_id) are completed by get_default_settings().
#define QUORVEL_APP_SETTINGS_FIELDS(X)                                                      \
  X(std::uint32_t, settings_schema_version, 2, false)                                      \
  X(BindingMap, bindings, default_bindings(), false)                                       \
  X(ShortcutActivation, shortcut_activation, ShortcutActivation::HoldOrToggle, false)      \
  X(std::uint64_t, hold_threshold_ms, 300, false)                                          \
  X(bool, audio_feedback, false, false)                                                    \
  X(float, audio_feedback_volume, 1.0f, false)                                             \
  X(SoundTheme, sound_theme, SoundTheme::Marimba, false)                                   \
  X(bool, start_hidden, false, false)                                                      \
  X(bool, autostart_enabled, false, false)                                                 \
  X(bool, update_checks_enabled, true, false)                                              \
  X(bool, show_whats_new_on_update, true, false)                                           \
  X(std::string, whats_new_last_seen_version, quorvel::kVersion, false)                    \
  X(std::string, selected_model, {}, false)                                                \
  X(bool, onboarding_completed, false, false)                                              \
  X(bool, always_on_microphone, false, false)                                              \
  X(std::optional<std::string>, selected_microphone, std::nullopt, false)                  \
  X(std::optional<std::uint16_t>, selected_channel, std::nullopt, false)                   \
  X(std::optional<std::string>, clamshell_microphone, std::nullopt, false)                 \
  X(std::optional<std::string>, selected_output_device, std::nullopt, false)               \
  X(bool, translate_to_english, false, false)                                              \
  X(std::string, selected_language, "auto", false)                                         \
  X(OverlayPosition, overlay_position, OverlayPosition::Bottom, false)                     \
  X(bool, debug_mode, false, false)                                                        \
  X(LogLevel, log_level, LogLevel::Debug, false)                                           \
  X(StringList, custom_words, {}, false)                                                   \
  X(ModelUnloadTimeout, model_unload_timeout, ModelUnloadTimeout::Min5, false)             \
  X(double, word_correction_threshold, 0.18, false)                                        \
  X(std::uint64_t, history_limit, 5, false)                                                \
  X(RecordingRetentionPeriod, recording_retention_period, RecordingRetentionPeriod::PreserveLimit, false) \
  X(PasteMethod, paste_method, PasteMethod::CtrlV, false)                                  \
  X(ClipboardHandling, clipboard_handling, ClipboardHandling::DontModify, false)           \
  X(bool, auto_submit, false, false)                                                       \
  X(AutoSubmitKey, auto_submit_key, AutoSubmitKey::Enter, false)                           \
  X(bool, post_process_enabled, false, false)                                              \
  X(std::string, post_process_provider_id, "openai", false)                                \
  X(std::vector<PostProcessProvider>, post_process_providers, default_post_process_providers(), false) \
  X(SecretMap, post_process_api_keys, default_post_process_api_keys(), false)              \
  X(StringMap, post_process_models, default_post_process_models(), false)                  \
  X(std::vector<LLMPrompt>, post_process_prompts, default_llm_prompts(), false)            \
  X(std::optional<std::string>, post_process_selected_prompt_id, std::nullopt, false)      \
  X(bool, mute_while_recording, false, false)                                              \
  X(bool, append_trailing_space, false, false)                                             \
  X(std::string, app_language, "en", false)                                                \
  X(Theme, theme, Theme::Light, false)                                                     \
  X(bool, experimental_enabled, false, false)                                              \
  X(bool, lazy_stream_close, false, false)                                                 \
  X(KeyboardImplementation, keyboard_implementation, KeyboardImplementation::KestrinKeys, false) \
  X(bool, keyboard_hook_paused_by_session, false, false)                                   \
  X(bool, show_tray_icon, true, false)                                                     \
  X(bool, close_hint_shown, false, false)                                                  \
  X(std::uint64_t, paste_delay_ms, 60, false)                                              \
  X(std::uint64_t, paste_delay_after_ms, 60, false)                                        \
  X(bool, reliable_paste, false, false)                                                    \
  X(TypingTool, typing_tool, TypingTool::Auto, false)                                      \
  X(std::optional<std::string>, external_script_path, std::nullopt, false)                 \
  X(bool, filler_word_removal_enabled, true, false)                                        \
  X(std::optional<StringList>, custom_filler_words, std::nullopt, false)                   \
  X(ChineseScript, chinese_script, ChineseScript::AsTranscribed, false)                    \
  X(ZelcorAcceleratorSetting, zelcor_accelerator, ZelcorAcceleratorSetting::Auto, false)   \
  X(OrtAcceleratorSetting, ort_accelerator, OrtAcceleratorSetting::Auto, false)            \
  X(GpuDevice, zelcor_gpu_device, std::nullopt, false)                                     \
  X(std::uint64_t, extra_recording_buffer_ms, 0, false)                                    \
  X(bool, vad_enabled, true, false)                                                        \
  X(VadBackend, vad_backend, VadBackend::Silero, false)                                    \
  X(OverlayStyle, overlay_style, OverlayStyle::Live, false)                                \
  X(SpeechProviderId, speech_provider, SpeechProviderId::QuorvelCloud, false)              \
  X(CleanupMode, cleanup_mode, CleanupMode::Clear, false)                                  \
  X(bool, cleanup_enabled, true, false)                                                    \
  X(std::string, llm_provider_id, "groq", false)                                           \
  X(StringMap, llm_models, {}, false)                                                      \
  X(std::optional<std::string>, llm_custom_base_url, std::nullopt, false)                  \
  X(bool, auto_paste, true, false)                                                         \
  X(bool, history_enabled, false, false)                                                   \
  X(bool, keep_recordings, false, false)                                                   \
  X(bool, keep_failed_recordings, true, false)                                             \
  X(std::uint32_t, privacy_consent_version, 0, false)                                      \
  X(bool, perf_logging_enabled, false, false)                                              \
  X(std::uint64_t, cloud_finalize_timeout_ms, 4000, false)                                 \
  X(std::uint64_t, cleanup_timeout_ms, 5000, false)                                        \
  X(bool, prewarm_connections, true, false)                                                \
  X(bool, speculative_cleanup, true, false)                                                \
  X(std::string, install_id, {}, false)

// Every user setting. Copies are deep (AppSettings::clone() names the copy where it matters).
struct AppSettings {
  QUORVEL_APP_SETTINGS_FIELDS(QUORVEL_DECLARE_FIELD)

  AppSettings clone() const { return *this; }
  bool operator==(const AppSettings&) const = default;
};

#undef QUORVEL_DECLARE_FIELD

inline constexpr std::uint32_t kCurrentSettingsSchemaVersion = 2;

}  // namespace quorvel::settings
