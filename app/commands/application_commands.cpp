#include "commands/application_commands.h"

#include <exception>
#include <filesystem>
#include <string>

#include "apple_intelligence/apple_intelligence.h"
#include "audio/recording/audio_recording_manager.h"
#include "commands/argument_check.h"
#include "commands/portable_mode_state.h"
#include "core/log.h"
#include "core/startup_values.h"
#include "core/utf8.h"
#include "events/event_emitters.h"
#include "input/paste/synthetic_input_opener.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "settings/enums.h"
#include "settings/settings_store.h"
#include "transcription_coordinator/session_reset.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "ui/cancellation/cancel_current_operation.h"
#include "ui/main_window/show_main_window.h"
#include "ui/main_window/window_events.h"
#include "ui/tray/update_checks.h"
#include "ui/tray/tray_sync.h"
#include "ui/tray/update_ready_version.h"

namespace quorvel::commands {

namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using core::CommandFailure;
using core::Invocation;

constexpr core::log::Logger kLog{"quorvel_lib::commands"};

bool updater_disabled(const core::AppHandle& app) { return ui::tray::update_checks_off(app).has_value(); }

template <typename Folder>
json::Json folder_text(Folder folder, const char* failure) {
  try {
    return core::utf8_lossy(fs::path(folder()).string());
  } catch (const std::exception& e) {
    throw CommandFailure(std::string(failure) + e.what());
  }
}

// The file and page log limit of a level (error 1 ... trace 5).
std::uint8_t log_limit(settings::LogLevel level) {
  switch (level) {
    case settings::LogLevel::Trace: return core::kLevelTrace;
    case settings::LogLevel::Debug: return core::kLevelDebug;
    case settings::LogLevel::Info: return core::kLevelInfo;
    case settings::LogLevel::Warn: return core::kLevelWarn;
    case settings::LogLevel::Error: return core::kLevelError;
  }
  return core::kLevelDebug;
}

json::Json initialize_input_system(const Invocation& call) {
  const core::AppHandle& app = call.app;
  if (app.try_state<input::KeyboardInputState>()) {
    kLog.debug("Input system already initialized");
    return nullptr;
  }
  // A core without the opener answers with the missing-state text.
  auto opened = call.state<input::SyntheticInputOpener>("syntheticInput")->open();
  if (auto* failure = std::get_if<std::string>(&opened)) {
    kLog.warn("Failed to initialize input system (accessibility permissions may not be granted): {}", *failure);
    throw CommandFailure("Failed to initialize input system: " + *failure);
  }
  auto state = std::make_shared<input::KeyboardInputState>();
  state->keyboard = std::move(std::get<std::unique_ptr<input::SyntheticKeyboard>>(opened));
  // A concurrent call that registered first keeps its input system; this one is dropped.
  app.manage(std::move(state));
  kLog.info("Input system initialized after the permission grant");
  return nullptr;
}

}  // namespace

void register_application_commands(core::CommandRegistry& registry) {
  registry.add("trigger_update_check", [](const Invocation& call) -> json::Json {
    if (!settings::load_settings(call.app).update_checks_enabled || updater_disabled(call.app)) return nullptr;
    if (!events::emit_check_for_updates(call.app)) throw CommandFailure("Failed to emit check-for-updates");
    return nullptr;
  });
  registry.add("set_update_ready", [](const Invocation& call) -> json::Json {
    auto version = call.decode_optional_arg("version", json::read_string);
    // An administrator's switch keeps the tray from offering an update it would not install.
    if (updater_disabled(call.app)) version.reset();
    ui::tray::set_update_ready_version(std::move(version));
    ui::tray::sync_tray_state(call.app);
    return nullptr;
  });
  registry.add("toggle_dictation", [](const Invocation& call) -> json::Json {
    const auto coordinator = call.app.try_state<transcription_coordinator::TranscriptionCoordinator>();
    if (!coordinator) {
      kLog.warn("TranscriptionCoordinator not initialized");
      return nullptr;
    }
    coordinator->send_input("transcribe", "window", true, settings::ShortcutActivation::Toggle,
                            std::chrono::nanoseconds{0}, true);
    return nullptr;
  });
  registry.add("show_main_window_command", [](const Invocation& call) -> json::Json {
    ui::main_window::show_main_window(call.app);
    return nullptr;
  });
  registry.add("is_tray_available", [](const Invocation& call) -> json::Json {
    return ui::main_window::tray_available(call.app, settings::load_settings(call.app));
  });
  registry.add("cancel_operation", [](const Invocation& call) -> json::Json {
    // A core without the dictation's services answers with the missing-state text.
    call.state<transcription_coordinator::DictationShortcuts>("dictationShortcuts");
    call.state<audio::AudioRecordingManager>("recordingManager");
    call.state<managers::transcription::TranscriptionManager>("transcriptionManager");
    ui::cancel_current_operation(call.app);
    return nullptr;
  });
  registry.add("is_update_checks_locked",
               [](const Invocation& call) -> json::Json { return updater_disabled(call.app); });
  registry.add("is_updater_configured", [](const Invocation& call) -> json::Json {
    return ui::tray::update_checks_off(call.app) != ui::tray::UpdateChecksOff::NotConfigured;
  });
  registry.add("get_app_dir_path", [](const Invocation& call) -> json::Json {
    return folder_text([&] { return call.app.app_data_dir(); }, "Failed to get app data directory: ");
  });
  registry.add("get_log_dir_path", [](const Invocation& call) -> json::Json {
    return folder_text(
        [&] {
          const auto portable = call.app.try_state<PortableModeState>();
          if (portable && portable->data_folder) return *portable->data_folder / "logs";
          return call.app.app_log_dir();
        },
        "Failed to get log directory: ");
  });
  registry.add("set_log_level", [](const Invocation& call) -> json::Json {
    const settings::LogLevel level = call.decode_arg("level", read_log_level_argument);
    core::file_log_level().store(log_limit(level));
    settings::update_settings(call.app, [level](settings::AppSettings& s) { s.log_level = level; });
    return nullptr;
  });
  registry.add("check_apple_intelligence_available",
               [](const Invocation&) -> json::Json { return is_apple_intelligence_available() == 1; });
  registry.add("initialize_input_system", [](const Invocation& call) -> json::Json { return initialize_input_system(call); });
}

}  // namespace quorvel::commands
