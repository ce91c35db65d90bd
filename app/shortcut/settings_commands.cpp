#include "shortcut/settings_commands.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

#include "actions/action_map.h"
#include "audio/commands/blocking_work.h"
#include "audio/recording/audio_recording_manager.h"
#include "core/json_decode.h"
#include "core/task.h"
#include "events/event_emitters.h"
#include "events/overlay_event_gate.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "settings/settings_events.h"
#include "settings/settings_store.h"
#include "shortcut/binding_work.h"
#include "shortcut/secure_input/secure_input_state.h"
#include "shortcut/settings_effects.h"
#include "shortcut/shortcut_log.h"
#include "shortcut/shortcut_services.h"

namespace quorvel::shortcut {

namespace {

namespace json = core::json;
using core::Invocation;
using settings::AppSettings;

std::shared_ptr<SettingsEffects> effects_of(const core::AppHandle& app) { return app.try_state<SettingsEffects>(); }

template <typename Field, typename Read>
json::Json store(const Invocation& call, const char* key, Field AppSettings::* field, Read read) {
  Field value = call.decode_arg(key, read);
  settings::update_settings(call.app, [&](AppSettings& s) { s.*field = value; });
  return nullptr;
}

std::vector<std::string> read_string_list(const json::Value& value) {
  std::vector<std::string> out;
  for (const auto& item : json::read_array(value)) out.push_back(json::read_string(item));
  return out;
}

// A text naming one value; an unknown text is refused with the accepted ones.
template <typename E>
E read_named(const Invocation& call, const char* key, const char* what) {
  const std::string text = call.decode_arg(key, json::read_string);
  auto parsed = settings::match_enum<E>(text);
  if (!parsed) {
    std::string accepted;
    for (auto name : settings::enum_names<E>()) accepted += (accepted.empty() ? "" : ", ") + std::string(name);
    auto error = fmt::format("Invalid {} '{}': expected one of {}", what, text, accepted);
    kShortcutLog.warn("{}", error);
    throw core::CommandFailure(error);
  }
  return parsed.value();
}

void announce(const core::AppHandle& app, std::string_view key) {
  settings::announce_setting_changed(app, settings::load_settings(app), key);
}

void post_overlay_reposition(const core::AppHandle& app) {
  if (const auto effects = effects_of(app); effects && effects->reposition_overlay) {
    app.run_on_main_thread(effects->reposition_overlay);
  }
}

template <auto Member>
void run_effect(const core::AppHandle& app, auto... arguments) {
  if (const auto effects = effects_of(app); effects && (*effects).*Member) ((*effects).*Member)(arguments...);
}

std::string trimmed(std::string text) {
  const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

void register_plain(core::CommandRegistry& registry) {
  struct Bool {
    const char* command;
    bool AppSettings::* field;
  };
  static constexpr Bool kBools[] = {
      {"change_audio_feedback_setting", &AppSettings::audio_feedback},
      {"change_translate_to_english_setting", &AppSettings::translate_to_english},
      {"change_reliable_paste_setting", &AppSettings::reliable_paste},
      {"change_auto_submit_setting", &AppSettings::auto_submit},
      {"change_experimental_enabled_setting", &AppSettings::experimental_enabled},
      {"change_mute_while_recording_setting", &AppSettings::mute_while_recording},
      {"change_append_trailing_space_setting", &AppSettings::append_trailing_space},
      {"change_lazy_stream_close_setting", &AppSettings::lazy_stream_close},
      {"change_vad_enabled_setting", &AppSettings::vad_enabled},
      {"change_filler_word_removal_enabled_setting", &AppSettings::filler_word_removal_enabled},
  };
  for (const auto& row : kBools) {
    registry.add(row.command, [field = row.field](const Invocation& call) {
      return store(call, "enabled", field, json::read_bool);
    });
  }
  struct Millis {
    const char* command;
    std::uint64_t AppSettings::* field;
  };
  static constexpr Millis kMillis[] = {
      {"change_hold_threshold_ms_setting", &AppSettings::hold_threshold_ms},
      {"change_extra_recording_buffer_setting", &AppSettings::extra_recording_buffer_ms},
      {"change_paste_delay_ms_setting", &AppSettings::paste_delay_ms},
      {"change_paste_delay_after_ms_setting", &AppSettings::paste_delay_after_ms},
  };
  for (const auto& row : kMillis) {
    registry.add(row.command, [field = row.field](const Invocation& call) {
      return store(call, "ms", field, json::read_u64);
    });
  }
  registry.add("change_audio_feedback_volume_setting", [](const Invocation& call) {
    return store(call, "volume", &AppSettings::audio_feedback_volume, json::read_f32);
  });
  registry.add("change_word_correction_threshold_setting", [](const Invocation& call) {
    return store(call, "threshold", &AppSettings::word_correction_threshold, json::read_f64);
  });
  registry.add("change_selected_language_setting", [](const Invocation& call) {
    return store(call, "language", &AppSettings::selected_language,
                 [](const json::Value& v) { return std::string(json::read_string(v)); });
  });
  // Stored only: nothing runs the script.
  registry.add("change_external_script_path_setting", [](const Invocation& call) -> json::Json {
    auto path = call.decode_optional_arg("path", [](const json::Value& v) { return std::string(json::read_string(v)); });
    settings::update_settings(call.app, [&](AppSettings& s) { s.external_script_path = path; });
    return nullptr;
  });
  registry.add("update_custom_words", [](const Invocation& call) {
    return store(call, "words", &AppSettings::custom_words, read_string_list);
  });
  registry.add("change_shortcut_activation_setting", [](const Invocation& call) {
    return store(call, "activation", &AppSettings::shortcut_activation, settings::read_enum<settings::ShortcutActivation>);
  });
  registry.add("change_chinese_script_setting", [](const Invocation& call) {
    return store(call, "script", &AppSettings::chinese_script, settings::read_enum<settings::ChineseScript>);
  });
  registry.add("get_available_typing_tools", [](const Invocation&) -> json::Json { return json::Json::array({"auto"}); });
}

template <typename E>
void register_named(core::CommandRegistry& registry, const char* command, const char* key, const char* what,
                    E AppSettings::* field) {
  registry.add(command, [=](const Invocation& call) -> json::Json {
    const E value = read_named<E>(call, key, what);
    settings::update_settings(call.app, [&](AppSettings& s) { s.*field = value; });
    return nullptr;
  });
}

void register_named_settings(core::CommandRegistry& registry) {
  register_named(registry, "change_sound_theme_setting", "theme", "sound theme", &AppSettings::sound_theme);
  register_named(registry, "change_paste_method_setting", "method", "paste method", &AppSettings::paste_method);
  register_named(registry, "change_typing_tool_setting", "tool", "typing tool", &AppSettings::typing_tool);
  register_named(registry, "change_clipboard_handling_setting", "handling", "clipboard handling",
                 &AppSettings::clipboard_handling);
  register_named(registry, "change_auto_submit_key_setting", "key", "auto submit key", &AppSettings::auto_submit_key);

  registry.add("change_theme_setting", [](const Invocation& call) -> json::Json {
    const auto theme = read_named<settings::Theme>(call, "theme", "theme");
    settings::update_settings(call.app, [&](AppSettings& s) { s.theme = theme; });
    run_effect<&SettingsEffects::apply_window_theme>(call.app, theme);
    events::emit_theme_changed(call.app, theme);
    return nullptr;
  });
  registry.add("change_overlay_position_setting", [](const Invocation& call) -> json::Json {
    // "none", an older name of the bottom edge, is read as bottom.
    const auto position = read_named<settings::OverlayPosition>(call, "position", "overlay position");
    settings::update_settings(call.app, [&](AppSettings& s) { s.overlay_position = position; });
    post_overlay_reposition(call.app);
    return nullptr;
  });
  registry.add("change_overlay_style_setting", [](const Invocation& call) -> json::Json {
    const auto style = read_named<settings::OverlayStyle>(call, "style", "overlay style");
    settings::update_settings(call.app, [&](AppSettings& s) { s.overlay_style = style; });
    if (const auto gate = call.app.try_state<events::OverlayEventGate>()) gate->apply(style);
    post_overlay_reposition(call.app);
    return nullptr;
  });
}

void register_effect_settings(core::CommandRegistry& registry) {
  const auto announced = [](const char* key, bool AppSettings::* field, auto after) {
    return [=](const Invocation& call) -> json::Json {
      const bool enabled = call.decode_arg("enabled", json::read_bool);
      settings::update_settings(call.app, [&](AppSettings& s) { s.*field = enabled; });
      after(call.app, enabled);
      announce(call.app, key);
      return nullptr;
    };
  };
  const auto nothing = [](const core::AppHandle&, bool) {};
  registry.add("change_start_hidden_setting", announced("start_hidden", &AppSettings::start_hidden, nothing));
  registry.add("change_autostart_setting",
               announced("autostart_enabled", &AppSettings::autostart_enabled, [](const core::AppHandle& app, bool on) {
                 run_effect<&SettingsEffects::apply_autostart>(app, on);
               }));
  registry.add("change_debug_mode_setting",
               announced("debug_mode", &AppSettings::debug_mode, [](const core::AppHandle& app, bool on) {
                 run_effect<&SettingsEffects::set_debug_mode>(app, on);
               }));
  registry.add("change_show_whats_new_on_update_setting",
               announced("show_whats_new_on_update", &AppSettings::show_whats_new_on_update, nothing));
  registry.add("change_update_checks_setting", [](const Invocation& call) -> json::Json {
    const bool enabled = call.decode_arg("enabled", json::read_bool);
    if (const auto effects = effects_of(call.app); effects && effects->updater_disabled && effects->updater_disabled()) {
      throw core::CommandFailure("Update checks are disabled by system configuration (QUORVEL_DISABLE_UPDATER)");
    }
    settings::update_settings(call.app, [&](AppSettings& s) { s.update_checks_enabled = enabled; });
    announce(call.app, "update_checks_enabled");
    return nullptr;
  });
  registry.add("change_whats_new_last_seen_version_setting", [](const Invocation& call) -> json::Json {
    const auto version = trimmed(call.decode_arg("version", json::read_string));
    settings::update_settings(call.app, [&](AppSettings& s) { s.whats_new_last_seen_version = version; });
    announce(call.app, "whats_new_last_seen_version");
    return nullptr;
  });
  registry.add("change_app_language_setting", [](const Invocation& call) -> json::Json {
    store(call, "language", &AppSettings::app_language,
          [](const json::Value& v) { return std::string(json::read_string(v)); });
    run_effect<&SettingsEffects::sync_tray>(call.app);
    return nullptr;
  });
  registry.add("change_show_tray_icon_setting", [](const Invocation& call) -> json::Json {
    const bool enabled = call.decode_arg("enabled", json::read_bool);
    settings::update_settings(call.app, [&](AppSettings& s) { s.show_tray_icon = enabled; });
    run_effect<&SettingsEffects::set_tray_visibility>(call.app, enabled);
    return nullptr;
  });
  // Its binding is registered with the other binding work, off the windows' thread.
  registry.add_async("change_post_process_enabled_setting", [](Invocation call) {
    const bool enabled = call.decode_arg("enabled", json::read_bool);
    return run_binding_work(call, [app = call.app, enabled]() -> json::Json {
      const auto stored = settings::update_settings(app, [&](AppSettings& s) { s.post_process_enabled = enabled; });
      const auto found = stored.bindings.find(std::string(actions::kTranscribeWithPostProcessBinding));
      if (found != stored.bindings.end()) {
        // The outcome is not reported: the setting stays changed either way.
        auto& backend = active_backend(app);
        (void)(enabled ? backend.register_binding(found->second) : backend.unregister_binding(found->second));
      }
      check_secure_input(app);
      return nullptr;
    });
  });
}

void register_accelerator_settings(core::CommandRegistry& registry) {
  registry.add("change_zelcor_accelerator_setting", [](const Invocation& call) -> json::Json {
    store(call, "accelerator", &AppSettings::zelcor_accelerator, settings::read_enum<settings::ZelcorAcceleratorSetting>);
    const auto manager = call.state<managers::transcription::TranscriptionManager>("transcriptionManager");
    manager->request_reload();
    manager->clear_gpu_unavailable("the Zelcor accelerator setting changed");
    return nullptr;
  });
  registry.add("change_ort_accelerator_setting", [](const Invocation& call) -> json::Json {
    store(call, "accelerator", &AppSettings::ort_accelerator, settings::read_enum<settings::OrtAcceleratorSetting>);
    call.state<managers::transcription::TranscriptionManager>("transcriptionManager")->request_reload();
    return nullptr;
  });
  registry.add("change_zelcor_gpu_device", [](const Invocation& call) -> json::Json {
    auto device = call.decode_optional_arg("device", [](const json::Value& v) { return std::string(json::read_string(v)); });
    settings::update_settings(call.app, [&](AppSettings& s) { s.zelcor_gpu_device = device; });
    const auto manager = call.state<managers::transcription::TranscriptionManager>("transcriptionManager");
    manager->request_reload();
    manager->clear_gpu_unavailable("the Zelcor GPU device setting changed");
    return nullptr;
  });
}

core::Task<json::Json> change_vad_backend(Invocation call) {
  const auto backend = call.decode_arg("backend", settings::read_enum<settings::VadBackend>);
  if (settings::load_settings(call.app).vad_backend == backend) co_return nullptr;
  auto manager = call.state<audio::AudioRecordingManager>("audioManager");
  std::function<json::Json()> work = [manager, backend, app = call.app]() -> json::Json {
    try {
      manager->switch_vad_backend(backend);
    } catch (const audio::RecordingError& error) {
      throw core::CommandFailure(fmt::format("Failed to update VAD backend: {}", error.what()));
    }
    settings::update_settings(app, [&](AppSettings& s) { s.vad_backend = backend; });
    return nullptr;
  };
  // Named steps: GCC mishandles temporaries with destructors inside a co_await expression.
  core::Task<json::Json> pending = audio::commands::run_blocking(call.app, std::move(work));
  json::Json answer = co_await std::move(pending);
  co_return answer;
}

}  // namespace

void register_settings_commands(core::CommandRegistry& registry) {
  register_plain(registry);
  register_named_settings(registry);
  register_effect_settings(registry);
  register_accelerator_settings(registry);
  registry.add_async("change_vad_backend_setting", &change_vad_backend);
}

}  // namespace quorvel::shortcut
