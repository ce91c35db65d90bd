#include "shell/desktop_app/core_services.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/recording/audio_recording_manager.h"
#include "builder/onnx_engine_builder.h"
#include "core/log.h"
#include "managers/history/history_manager.h"
#include "managers/history/history_settings.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "orvana/history/dictation_history.h"
#include "orvana/state/orvana_state.h"
#include "orvana/usage/local_records.h"
#include "settings/settings_store.h"
#include "shell/app_setup.h"
#include "shell/autostart.h"
#include "shell/desktop_app/dictation_pipeline.h"
#include "shell/desktop_app/outside_control.h"
#include "shell/desktop_app/startup_failure.h"
#include "shell/voiced_frames_finder.h"
#include "shortcut/secure_input/secure_input_state.h"
#include "shortcut/shortcut_clashes.h"
#include "speech/connection_prewarm.h"
#include "ui/overlay/mic_levels.h"
#include "ui/tray/tray_startup.h"
#include "ui/tray_menu/tray_menu_events.h"

namespace quorvel::shell::desktop_app {
namespace {

using audio::AudioRecordingManager;
using managers::ModelManager;
using managers::history::HistoryManager;
using managers::transcription::TranscriptionManager;

template <typename Make>
auto required(const char* what, Make make) {
  try {
    return make();
  } catch (const std::exception& error) {
    throw StartupFailure(std::string("Failed to initialize ") + what + ": " + error.what());
  }
}

std::shared_ptr<TranscriptionManager> create_transcription_manager(const core::AppHandle& app,
                                                                   std::shared_ptr<ModelManager> models) {
  managers::transcription::TranscriptionManagerOptions options;
  options.engines = std::make_shared<onnx::OnnxEngineBuilder>();
  options.find_voiced_frames = voiced_frames_finder(app);
  // The recording manager comes later; while it does not exist nothing records.
  options.is_recording = [app] {
    const auto recorder = app.try_state<AudioRecordingManager>();
    return recorder && recorder->recording_active();
  };
  return TranscriptionManager::create(app, std::move(models), std::move(options));
}

std::shared_ptr<AudioRecordingManager> create_recording_manager(
    const core::AppHandle& app, const std::shared_ptr<TranscriptionManager>& transcription) {
  audio::RecordingManagerServices services;
  services.live_audio_sink = [tap = transcription->stream_tap()](std::span<const float> samples) {
    tap->push_samples(samples);
  };
  services.level_callback = [app](std::vector<float> levels) { ui::overlay::emit_mic_levels(app, levels); };
  services.mark_microphone_ready = [app] {
    if (const auto orvana = app.try_state<orvana::OrvanaState>()) orvana->mark_recording_started(app.clock().now());
  };
  // An always-on microphone that does not open is reported ("recording-error") and the manager
  // then opens the microphone for each recording.
  const settings::AppSettings loaded = settings::load_settings(app);
  auto manager = AudioRecordingManager::create(app, loaded, std::move(services));
  // The first recording then opens the microphone as soon as later ones do.
  manager->prepare_first_recording(loaded);
  return manager;
}

// The usage counters and session metrics live in the data folder (the portable one in portable
// mode, like everything else the program writes); without one they are kept in memory.
std::optional<std::filesystem::path> local_records_folder(const core::AppHandle& app) {
  try {
    return app.app_data_dir();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The listener logs "Signal handlers registered (SIGUSR1, SIGUSR2)" once they are installed.
void start_listening_to_signals(const core::AppHandle& app) {
  auto started = start_signal_listener(app);
  if (auto* error = std::get_if<std::string>(&started)) {
    throw StartupFailure("failed to register transcription signal handlers: " + *error);
  }
  app.manage(std::shared_ptr<signals::UserSignalListener>(
      std::move(std::get<std::unique_ptr<signals::UserSignalListener>>(started))));
}

std::vector<ui::tray::TrayShortcutClash> tray_shortcut_clashes(const core::AppHandle& app) {
  std::vector<ui::tray::TrayShortcutClash> clashes;
  for (const auto& clash : shortcut::shortcut_clashes(app)) {
    clashes.push_back({shortcut::shortcut_label(clash.shortcut), clash.reason,
                       clash.kind == shortcut::ClashKind::KeysLeftToDesktop ? clash.desktop_entry : std::string()});
  }
  return clashes;
}

bool shortcuts_blocked(const core::AppHandle& app) {
  const auto state = app.try_state<shortcut::SecureInputState>();
  return state && shortcut::shortcuts_impaired(*state);
}

}  // namespace

void init_core_services(const core::AppHandle& app, const speech::SonioxEndpoints& soniox) {
  auto models = required("model manager", [&] { return ModelManager::create(app, model_manager_options()); });
  auto transcription =
      required("transcription manager", [&] { return create_transcription_manager(app, models); });
  auto recorder = required("recording manager", [&] { return create_recording_manager(app, transcription); });
  auto history = required("history manager", [&] {
    return HistoryManager::create(app, managers::history::store_settings_loader(*app.state<settings::SettingsContext>()));
  });

  app.manage(recorder);
  app.manage(models);
  app.manage(transcription);
  app.manage(history);
  ui::tray::register_tray_sync_state(
      app, [app] { return shortcuts_blocked(app); }, [app] { return tray_shortcut_clashes(app); });

  orvana::manage_local_records(app, local_records_folder(app));
  app.manage(std::make_shared<orvana::OrvanaState>());
  // Before anything from outside can start and stop a dictation.
  install_dictation_pipeline(app, soniox);

  start_listening_to_signals(app);

  if (const auto started = ui::tray::start_tray_icon(app, ui::tray_menu::handle_tray_menu_event); !started) {
    throw StartupFailure("Failed to create the tray icon: " + started.error());
  }
  apply_autostart(settings::load_settings(app).autostart_enabled);
  orvana::purge_failed_dictation_recordings(app);
  // Its decision reads keys: off the main loop.
  app.runtime().spawn_blocking([app] { speech::prewarm_connections(app); });
}

}  // namespace quorvel::shell::desktop_app
