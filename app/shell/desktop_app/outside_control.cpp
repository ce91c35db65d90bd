#include "shell/desktop_app/outside_control.h"

#include <chrono>

#include "core/log.h"
#include "settings/enums.h"
#include "shell/external_triggers.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "ui/cancellation/cancel_current_operation.h"
#include "ui/main_window/show_main_window.h"
#include "ui/tray/tray_visibility.h"

namespace quorvel::shell::desktop_app {
namespace {

constexpr core::log::Logger kOutsideControlLog{"quorvel_lib::signal_handle"};

const char* action_name(SecondLaunchAction action) {
  switch (action) {
    case SecondLaunchAction::ToggleTranscription:
      return "toggle transcription";
    case SecondLaunchAction::TogglePostProcess:
      return "toggle transcription with post-processing";
    case SecondLaunchAction::Cancel:
      return "cancel the current operation";
    case SecondLaunchAction::ShowMainWindow:
      break;
  }
  return "show the main window";
}

}  // namespace

void send_toggle_input(const core::AppHandle& app, std::string_view binding, std::string_view source) {
  const auto coordinator = app.try_state<transcription_coordinator::TranscriptionCoordinator>();
  if (!coordinator) {
    kOutsideControlLog.warn("TranscriptionCoordinator not initialized");
    return;
  }
  coordinator->send_input(binding, source, true, settings::ShortcutActivation::Toggle, std::chrono::nanoseconds(0),
                          true);
}

void handle_second_instance(const core::AppHandle& app, std::span<const std::string> arguments) {
  const SecondLaunchAction action = second_launch_action(arguments);
  kOutsideControlLog.debug("Second launch: {}", action_name(action));
  if (const auto toggle = toggle_for_second_launch(action)) {
    send_toggle_input(app, toggle->binding, toggle->source);
  } else if (action == SecondLaunchAction::Cancel) {
    ui::cancel_current_operation(app);
  } else {
    ui::tray::recreate_tray_icon(app);
    ui::main_window::show_main_window(app);
  }
}

std::variant<std::unique_ptr<signals::UserSignalListener>, std::string> start_signal_listener(
    const core::AppHandle& app) {
  signals::UserSignalOptions options;
  options.on_signal = [app](int signal) {
    const auto toggle = toggle_for_signal(signal);
    if (!toggle) return;
    kOutsideControlLog.debug("Received {}", toggle->source);
    send_toggle_input(app, toggle->binding, toggle->source);
  };
  return signals::UserSignalListener::start(std::move(options));
}

}  // namespace quorvel::shell::desktop_app
