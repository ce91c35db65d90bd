#include "shell/desktop_app/setup_app.h"

#include <thread>

#include "core/startup_values.h"
#include "desktop/desktop.h"
#include "events/overlay_event_gate.h"
#include "ipc/page_ipc_script.h"
#include "managers/transcription/manager/transcription_commands.h"
#include "settings/settings_store.h"
#include "shell/desktop_app/core_services.h"
#include "shell/desktop_app/desktop_actions.h"
#include "shell/desktop_app/desktop_app_log.h"
#include "shell/desktop_app/desktop_facilities.h"
#include "shell/desktop_app/keychain_upkeep.h"
#include "shell/desktop_app/shortcut_startup.h"
#include "shell/desktop_app/startup_failure.h"
#include "shell/desktop_app/startup_heap_trim.h"
#include "shell/desktop_app/window_theme.h"
#include "shell/portable_mode.h"
#include "speech/soniox_endpoints.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "ui/main_window/show_main_window.h"
#include "ui/overlay/overlay_window.h"
#include "ui/tray/tray_visibility.h"

namespace quorvel::shell::desktop_app {
namespace {

desktop::WindowOptions main_window_options() {
  desktop::WindowOptions options;
  options.label = ui::main_window::kMainLabel;
  options.page = "/";
  options.title = "Quorvel";
  options.inner_size = {980, 700};
  options.min_inner_size = desktop::LogicalSize{820, 600};
  options.visible = false;
  if (const auto& portable = detect_portable_mode()) options.data_dir = *portable / "webview";
  options.init_scripts = {ipc::page_ipc_script()};
  return options;
}

void build_main_window(const core::AppHandle& app) {
  const auto built = app.state<desktop::Desktop>()->create_window(main_window_options());
  if (!built) throw StartupFailure("Failed to setup app: " + built.error());
}

void start_coordinator(const core::AppHandle& app, const speech::SonioxEndpoints& soniox) {
  auto actions = make_desktop_action_map(app, soniox);
  manage_shortcut_layer(app, actions);
  app.manage(transcription_coordinator::TranscriptionCoordinator::start(app, {.actions = std::move(actions)}));
}

}  // namespace

bool starts_hidden_in_tray(const CliArgs& args, bool start_hidden_setting, bool show_tray_icon_setting,
                           bool tray_host_running) {
  return (args.start_hidden || start_hidden_setting) && show_tray_icon_setting && !args.no_tray && tray_host_running;
}

std::uint8_t startup_file_log_level(bool debug_option, settings::LogLevel level) {
  if (debug_option) return core::kLevelTrace;
  return static_cast<std::uint8_t>(core::kLevelTrace - static_cast<std::uint8_t>(level));
}

void setup_desktop_app(const core::AppHandle& app, const CliArgs& args, const bindings::BindingBuilder& builder) {
  bindings::mount_typed_events(builder, app);
  build_main_window(app);
  watch_desktop_keychain(app);

  // The option debug changes this copy and the two switches only; nothing is saved.
  const settings::AppSettings settings = settings::load_settings(app);
  apply_window_theme(app, settings.theme);
  core::file_log_level().store(startup_file_log_level(args.debug, settings.log_level));
  core::webview_log_enabled().store(args.debug || settings.debug_mode);

  open_session_desktop(app);
  const auto soniox = std::make_shared<speech::SonioxEndpoints>(speech::make_soniox_endpoints(app));
  app.manage(soniox);
  start_coordinator(app, *soniox);
  init_core_services(app, *soniox);
  // The overlay's window and page come with its first show, an idle run holds neither; its page
  // talks to the core as the main window's does, in the main window's web process.
  const desktop::WindowOptions main_options = main_window_options();
  ui::overlay::build_recording_overlay_on_first_show(app, {main_options.init_scripts, main_options.data_dir});
  install_desktop_facilities(app);
  start_secure_input(app);
  events::install_overlay_event_gate(app, settings.overlay_style);
  std::thread([app] { managers::transcription::report_compute_devices(app); }).detach();

  if (args.no_tray) ui::tray::set_tray_visibility(app, false);
  if (!starts_hidden_in_tray(args, settings.start_hidden, settings.show_tray_icon,
                             app.state<desktop::Desktop>()->tray_host_present())) {
    ui::main_window::show_main_window(app);
  }
  kAppLog.info("Desktop start-up complete");
  trim_heap_after_startup(app);
}

}  // namespace quorvel::shell::desktop_app
