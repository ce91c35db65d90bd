#include "commands/command_catalogue.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace quorvel::commands {

namespace {

// One row as written: arguments "name: type, name: type" (empty for none); result "result T",
// "value T" or "none".
struct RawCommand {
  std::string_view name;
  std::string_view arguments;
  std::string_view result;
  Runs runs;
  std::string_view doc;
};

constexpr Runs S = Runs::Sync;
constexpr Runs A = Runs::Async;
constexpr Runs I = Runs::Inline;

constexpr RawCommand kCommands[] = {
    {"change_binding", "id: string, binding: string", "result BindingResponse", A, ""},
    {"reset_binding", "id: string", "result BindingResponse", A,
     " Back to the default shortcut, or to a free one where the default is taken."},
    {"change_to_free_binding", "id: string", "result BindingResponse", A,
     " Moves the binding to the first of a few combinations that the desktop lets it register."},
    {"get_shortcut_clashes", "", "value list of ShortcutClash", S,
     " The bindings the desktop refused to register, with the reason; emptied as each is registered."},
    {"change_shortcut_activation_setting", "activation: ShortcutActivation", "result unit", S, ""},
    {"change_hold_threshold_ms_setting", "ms: uint64", "result unit", S, ""},
    {"change_audio_feedback_setting", "enabled: bool", "result unit", S, ""},
    {"change_audio_feedback_volume_setting", "volume: float32", "result unit", S, ""},
    {"change_sound_theme_setting", "theme: string", "result unit", S, ""},
    {"change_theme_setting", "theme: string", "result unit", S, ""},
    {"change_start_hidden_setting", "enabled: bool", "result unit", S, ""},
    {"change_autostart_setting", "enabled: bool", "result unit", S, ""},
    {"change_translate_to_english_setting", "enabled: bool", "result unit", S, ""},
    {"change_selected_language_setting", "language: string", "result unit", S, ""},
    {"change_overlay_position_setting", "position: string", "result unit", S, ""},
    {"change_overlay_style_setting", "style: string", "result unit", S, ""},
    {"change_debug_mode_setting", "enabled: bool", "result unit", S, ""},
    {"change_word_correction_threshold_setting", "threshold: float64", "result unit", S, ""},
    {"change_extra_recording_buffer_setting", "ms: uint64", "result unit", S, ""},
    {"change_paste_delay_ms_setting", "ms: uint64", "result unit", S, ""},
    {"change_paste_delay_after_ms_setting", "ms: uint64", "result unit", S, ""},
    {"change_reliable_paste_setting", "enabled: bool", "result unit", S, ""},
    {"change_paste_method_setting", "method: string", "result unit", S, ""},
    {"get_available_typing_tools", "", "value list of string", S, ""},
    {"change_typing_tool_setting", "tool: string", "result unit", S, ""},
    {"change_external_script_path_setting", "path: nullable string", "result unit", S, ""},
    {"change_clipboard_handling_setting", "handling: string", "result unit", S, ""},
    {"change_auto_submit_setting", "enabled: bool", "result unit", S, ""},
    {"change_auto_submit_key_setting", "key: string", "result unit", S, ""},
    {"change_post_process_enabled_setting", "enabled: bool", "result unit", A, ""},
    {"change_experimental_enabled_setting", "enabled: bool", "result unit", S, ""},
    {"change_post_process_base_url_setting", "provider_id: string, base_url: string", "result unit", S, ""},
    {"change_post_process_api_key_setting", "provider_id: string, api_key: string", "result unit", S, ""},
    {"change_post_process_model_setting", "provider_id: string, model: string", "result unit", S, ""},
    {"set_post_process_provider", "provider_id: string", "result unit", S, ""},
    {"fetch_post_process_models", "provider_id: string", "result list of string", A, ""},
    {"add_post_process_prompt", "name: string, prompt: string", "result LLMPrompt", S, ""},
    {"update_post_process_prompt", "id: string, name: string, prompt: string", "result unit", S, ""},
    {"delete_post_process_prompt", "id: string", "result unit", S, ""},
    {"set_post_process_selected_prompt", "id: string", "result unit", S, ""},
    {"update_custom_words", "words: list of string", "result unit", S, ""},
    {"suspend_all_bindings", "", "result unit", A,
     " Temporarily unregister all bindings while the user is recording a\n"
     " shortcut in the UI. This avoids firing actions while keys are recorded."},
    {"resume_all_bindings", "", "result unit", A, " Re-register all bindings after the user has finished recording."},
    {"change_mute_while_recording_setting", "enabled: bool", "result unit", S, ""},
    {"change_append_trailing_space_setting", "enabled: bool", "result unit", S, ""},
    {"change_lazy_stream_close_setting", "enabled: bool", "result unit", S, ""},
    {"change_vad_enabled_setting", "enabled: bool", "result unit", S, ""},
    {"change_vad_backend_setting", "backend: VadBackend", "result unit", A, ""},
    {"change_filler_word_removal_enabled_setting", "enabled: bool", "result unit", S, ""},
    {"change_chinese_script_setting", "script: ChineseScript", "result unit", S, ""},
    {"change_app_language_setting", "language: string", "result unit", S, ""},
    {"change_update_checks_setting", "enabled: bool", "result unit", S, ""},
    {"change_show_whats_new_on_update_setting", "enabled: bool", "result unit", S, ""},
    {"change_whats_new_last_seen_version_setting", "version: string", "result unit", S, ""},
    {"change_keyboard_implementation_setting", "implementation: string", "result ImplementationChangeResult", A,
     " Change the keyboard implementation with runtime switching.\n"
     " This will unregister all shortcuts from the old implementation,\n"
     " validate shortcuts for the new implementation (resetting invalid ones to defaults),\n"
     " and register them with the new implementation."},
    {"get_keyboard_implementation", "", "value string", S, " Get the current keyboard implementation"},
    {"change_show_tray_icon_setting", "enabled: bool", "result unit", S, ""},
    {"change_zelcor_accelerator_setting", "accelerator: ZelcorAcceleratorSetting", "result unit", S, ""},
    {"change_ort_accelerator_setting", "accelerator: OrtAcceleratorSetting", "result unit", S, ""},
    {"change_zelcor_gpu_device", "device: nullable string", "result unit", S, ""},
    {"get_available_accelerators", "", "value AvailableAccelerators", A,
     " Which accelerators and GPU devices this build offers. The first call is\n"
     " dominated by enumerating GPU devices through the engine's GPU backends, which\n"
     " loads dynamic libraries and probes hardware, so it runs on the blocking pool to\n"
     " keep the webview responsive; the start-up pre-warm does the same work early."},
    {"start_kestrin_keys_recording", "binding_id: string", "result unit", S, " Start key recording mode"},
    {"stop_kestrin_keys_recording", "", "result unit", S, " Stop key recording mode"},
    {"get_secure_input_status", "", "value SecureInputStatus", S, ""},
    {"run_keyboard_diagnostic", "duration_secs: nullable uint32", "result KeyboardDiagnosticReport", A, ""},
    {"trigger_update_check", "", "result unit", S, ""},
    {"set_update_ready", "version: nullable string", "none", S,
     " The window's updater downloaded `version` (None: nothing pending); the\n"
     " tray then offers to restart into it."},
    {"toggle_dictation", "", "none", S,
     " Start or stop a dictation from the window (the in-app microphone button).\n"
     " Same path as the hotkey in tap mode; the text goes to the focused field."},
    {"show_main_window_command", "", "result unit", S, ""},
    {"is_tray_available", "", "value bool", S,
     " Whether a tray icon shows (switched on, not refused at start, and a tray host runs): closing\n"
     " the main window then keeps the application running; otherwise it quits."},
    {"cancel_operation", "", "none", S, ""},
    {"is_portable", "", "value bool", I, ""},
    {"is_update_checks_locked", "", "value bool", S, ""},
    {"is_updater_configured", "", "value bool", S,
     " Whether this build names an update host and release key; without them update\n"
     " checks are off and `is_update_checks_locked` answers true."},
    {"get_app_dir_path", "", "result string", S, ""},
    {"get_app_settings", "", "result AppSettings", S, ""},
    {"get_default_settings", "", "result AppSettings", S, ""},
    {"get_log_dir_path", "", "result string", S, ""},
    {"set_log_level", "level: LogLevel", "result unit", S, ""},
    {"open_recordings_folder", "", "result unit", A, ""},
    {"open_log_dir", "", "result unit", A, ""},
    {"open_app_data_dir", "", "result unit", A, ""},
    {"check_apple_intelligence_available", "", "value bool", S,
     " Check if Apple Intelligence is available on this device.\n"
     " Called by the frontend when the user selects Apple Intelligence provider."},
    {"initialize_input_system", "", "result unit", S,
     " Try to initialize the synthetic keyboard and mouse input.\n"
     " On macOS, this will return an error if accessibility permissions are not granted."},
    {"initialize_shortcuts", "", "result unit", A,
     " Initialize keyboard shortcuts.\n"
     " On macOS, this should be called after accessibility permissions are granted.\n"
     " This is idempotent - calling it multiple times is safe."},
    {"get_system_shortcuts_notice", "", "value nullable string", S,
     " What to bind in the desktop's keyboard settings where the desktop offers applications no\n"
     " global shortcuts; null where shortcuts can be registered."},
    {"get_available_models", "", "result list of ModelInfo", A, ""},
    {"get_model_info", "model_id: string", "result nullable ModelInfo", A, ""},
    {"download_model", "model_id: string", "result unit", A, ""},
    {"delete_model", "model_id: string", "result unit", A, ""},
    {"cancel_download", "model_id: string", "result unit", A, ""},
    {"set_active_model", "model_id: string", "result unit", A, ""},
    {"get_current_model", "", "result string", A, ""},
    {"get_transcription_model_status", "", "result nullable string", A, ""},
    {"is_model_loading", "", "result bool", A, ""},
    {"rescan_local_models", "", "result unit", A,
     " Re-scan local sources (custom models dir + shared HF cache) for models added\n"
     " since launch"},
    {"update_microphone_mode", "always_on: bool", "result unit", A, ""},
    {"get_microphone_mode", "", "result bool", S, ""},
    {"get_windows_microphone_permission_status", "", "value WindowsMicrophonePermissionStatus", S, ""},
    {"open_microphone_privacy_settings", "", "result unit", S, ""},
    {"get_available_microphones", "", "result list of AudioDevice", A, ""},
    {"set_selected_microphone", "device_name: string", "result unit", A, ""},
    {"get_selected_microphone", "", "result string", S, ""},
    {"get_available_output_devices", "", "result list of AudioDevice", A, ""},
    {"set_selected_output_device", "device_name: string", "result unit", S, ""},
    {"get_selected_output_device", "", "result string", S, ""},
    {"play_test_sound", "sound_type: string", "none", A, ""},
    {"check_custom_sounds", "", "value CustomSounds", S, ""},
    {"set_clamshell_microphone", "device_name: string", "result unit", S, ""},
    {"get_clamshell_microphone", "", "result string", S, ""},
    {"is_recording", "", "value bool", S, ""},
    {"get_microphone_channels", "device_name: string", "result uint16", A, ""},
    {"set_selected_channel", "channel: nullable uint16", "result unit", A, ""},
    {"set_model_unload_timeout", "timeout: ModelUnloadTimeout", "none", S, ""},
    {"get_model_load_status", "", "result ModelLoadStatus", I, ""},
    {"unload_model_manually", "", "result unit", S, ""},
    {"get_history_entries", "cursor: nullable int64, limit: nullable size", "result PaginatedHistory", A, ""},
    {"toggle_history_entry_saved", "id: int64", "result unit", A, ""},
    {"get_audio_file_path", "file_name: string", "result string", A, ""},
    {"delete_history_entry", "id: int64", "result unit", A, ""},
    {"retry_history_entry_transcription", "id: int64", "result unit", A, ""},
    {"update_history_limit", "limit: size", "result unit", A, ""},
    {"update_recording_retention_period", "period: string", "result unit", A, ""},
    {"is_laptop", "", "result bool", I,
     " Checks if the computer is a laptop by detecting battery presence\n"
     " This reads the power supplies the system reports.\n"
     " Returns true if a battery is detected (laptop), false otherwise (desktop)"},
    {"get_orvana_status", "", "value OrvanaStatus", A, ""},
    {"set_api_key", "provider_id: string, value: string", "result unit", A,
     " Store an API key in the OS credential store. Empty value clears it."},
    {"set_speech_provider", "provider: SpeechProviderId", "none", S, ""},
    {"set_cleanup_mode", "mode: CleanupMode", "none", S, ""},
    {"set_cleanup_enabled", "enabled: bool", "none", S, ""},
    {"set_llm_provider", "provider_id: string", "result unit", S, ""},
    {"set_llm_model", "provider_id: string, model: string", "none", S, ""},
    {"set_llm_custom_base_url", "url: string", "none", S, ""},
    {"set_orvana_flag", "name: string, value: bool", "result unit", S, " Boolean Orvana preferences, by name."},
    {"accept_privacy_notice", "local_only: bool", "none", S,
     " Record that the user accepted the current data notice. `local_only`:\n"
     " they chose not to send anything off this computer, so switch to local\n"
     " recognition with cleanup off."},
    {"account_status", "", "result nullable AccountStatus", A,
     " Plan and usage from the server; `None` when not signed in (or the\n"
     " device was signed out remotely, in which case the stale token is dropped)."},
    {"account_sign_in", "", "result SignInStarted", A,
     " Start signing in: the browser opens the sign-in page with a code, and this\n"
     " computer polls until the user approves it there (then `account-changed`)."},
    {"account_sign_out", "", "none", A, ""},
    {"account_open_page", "page: AccountPage", "result unit", S, ""},
    {"withdraw_privacy_consent", "", "none", S,
     " Withdraw consent: no provider is contacted until the notice is accepted\n"
     " again (the app shows it on the next view)."},
    {"open_legal_document", "doc: LegalDocument", "result unit", S,
     " Open a document shipped in resources/legal with the default viewer."},
    {"list_llm_models", "", "result list of string", A, ""},
    {"test_speech_provider", "", "value ProviderTestResult", A,
     " Verify the speech key: open a real session, send 1 s of silence, finalize."},
    {"preview_cleanup", "text: string, mode: CleanupMode", "result CleanupPreview", A,
     " Run the configured cleanup on `text` (for the settings page's \"try it\" box\n"
     " and the evaluation suite) and return the guarded output."},
    {"get_session_metrics", "", "value list of SessionMetrics", S, ""},
    {"get_latency_summary", "", "value LatencySummary", S, ""},
    {"get_dashboard", "days: uint32", "value Dashboard", S,
     " Home dashboard: per-day counters (kept whether or not history is on) and\n"
     " the last result \u2014 from this run, or from history when history is on."},
    {"clear_session_metrics", "", "none", S, ""},
};

constexpr std::size_t kCommandCount = std::size(kCommands);

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::vector<ArgumentSpec> parse_arguments(std::string_view text) {
  std::vector<ArgumentSpec> arguments;
  while (!trim(text).empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) throw std::logic_error("argument without a type: " + std::string(item));
    const std::string_view name = trim(item.substr(0, colon));
    arguments.push_back(ArgumentSpec{std::string(name), camel_case(name), parse_type_notation(trim(item.substr(colon + 1)))});
  }
  return arguments;
}

void parse_result(std::string_view text, CommandSpec& spec) {
  if (text == "none") {
    spec.result = ResultKind::None;
    return;
  }
  const std::size_t space = text.find(' ');
  const std::string_view kind = text.substr(0, space);
  if (space == std::string_view::npos || (kind != "result" && kind != "value")) {
    throw std::logic_error("unreadable result \"" + std::string(text) + "\"");
  }
  spec.result = kind == "result" ? ResultKind::Result : ResultKind::Value;
  spec.result_type = parse_type_notation(text.substr(space + 1));
}

struct Catalogue {
  std::vector<CommandSpec> commands;
  std::array<const CommandSpec*, kCommandCount> by_name{};
  std::size_t shortest = 0;
  std::size_t longest = 0;

  Catalogue() {
    commands.reserve(kCommandCount);
    for (const RawCommand& raw : kCommands) {
      CommandSpec spec;
      spec.index = commands.size();
      spec.name = raw.name;
      spec.arguments = parse_arguments(raw.arguments);
      parse_result(raw.result, spec);
      spec.runs = raw.runs;
      spec.doc = raw.doc;
      commands.push_back(std::move(spec));
    }
    for (std::size_t i = 0; i < kCommandCount; ++i) by_name[i] = &commands[i];
    std::sort(by_name.begin(), by_name.end(), [](const CommandSpec* a, const CommandSpec* b) { return a->name < b->name; });
    shortest = longest = commands.front().name.size();
    for (const CommandSpec& spec : commands) {
      shortest = std::min(shortest, spec.name.size());
      longest = std::max(longest, spec.name.size());
    }
  }
};

const Catalogue& catalogue() {
  static const Catalogue instance;
  return instance;
}

}  // namespace

std::span<const CommandSpec> command_catalogue() { return catalogue().commands; }

const CommandSpec* find_command(std::string_view name) noexcept {
  const Catalogue& table = catalogue();
  if (name.size() < table.shortest || name.size() > table.longest) return nullptr;
  auto it = std::lower_bound(table.by_name.begin(), table.by_name.end(), name,
                             [](const CommandSpec* spec, std::string_view key) { return spec->name < key; });
  if (it == table.by_name.end() || (*it)->name != name) return nullptr;
  return *it;
}

std::string camel_case(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = !out.empty();
      continue;
    }
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

std::string_view runs_name(Runs runs) {
  switch (runs) {
    case Runs::Sync:
      return "sync";
    case Runs::Async:
      return "async";
    case Runs::Inline:
      return "inline";
  }
  return "?";
}

}  // namespace quorvel::commands
