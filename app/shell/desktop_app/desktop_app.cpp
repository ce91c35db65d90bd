#include "shell/desktop_app/desktop_app.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "assets/asset_server.h"
#include "audio/recording/audio_recording_manager.h"
#include "assets/asset_table.h"
#include "bindings/binding_builder.h"
#include "context/app_context.h"
#include "core/log.h"
#include "desktop/glib_main_loop.h"
#include "desktop/gtk_desktop.h"
#include "instance/single_instance.h"
#include "ipc/recording_files.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "platform/keychain/secret_service_keychain.h"
#include "settings/settings_store.h"
#include "shell/app_folders.h"
#include "shell/app_setup.h"
#include "shell/desktop_app/app_updater.h"
#include "shell/desktop_app/desktop_app_log.h"
#include "shell/desktop_app/keychain_upkeep.h"
#include "shell/desktop_app/outside_control.h"
#include "shell/desktop_app/page_transport.h"
#include "shell/desktop_app/restart_request.h"
#include "shell/desktop_app/setup_app.h"
#include "shell/desktop_app/startup_failure.h"
#include "shell/log_sinks.h"
#include "shell/process_arguments.h"
#include "shell/self_exec.h"
#include "ui/main_window/window_events.h"
#include "ui/tray/tray_start_options.h"
#include "ui/tray/update_checks.h"
#include "wayland/wayland_desktop.h"

namespace quorvel::shell::desktop_app {
namespace {

void report_stop(const std::string& message) {
  kAppLog.error("{}", message);
  std::cerr << message << '\n';
}

using Instance = std::variant<std::unique_ptr<instance::Primary>, instance::Forwarded>;

// The first launch listens for later ones, which are handled on the main thread after set-up. Without a
// usable socket folder the application runs without the single-instance check.
Instance claim_single_instance(const core::AppHandle& app) {
  std::string error;
  const auto socket = instance::default_socket_path(std::string(kAppIdentifier), &error);
  if (!socket) {
    kAppLog.error("Running without the single-instance check: {}", error);
    return std::unique_ptr<instance::Primary>();
  }
  std::error_code ignored;
  const instance::Launch launch{process_arguments(), std::filesystem::current_path(ignored).string()};
  auto acquired = instance::acquire_single_instance(
      {.socket_path = *socket,
       .on_launch =
           [app](const instance::Launch& later) {
             app.run_on_main_thread([app, arguments = later.args] { handle_second_instance(app, arguments); });
           }},
      launch);
  if (std::holds_alternative<instance::Forwarded>(acquired)) return instance::Forwarded{};
  if (const auto* failed = std::get_if<instance::Failed>(&acquired)) {
    kAppLog.error("Running without the single-instance check: {}", failed->error);
    return std::unique_ptr<instance::Primary>();
  }
  return std::move(std::get<std::unique_ptr<instance::Primary>>(acquired));
}

desktop::AssetSource embedded_pages() {
  return [](std::string_view path) -> std::optional<std::string> {
    auto bytes = assets::AssetTable::embedded().get(path);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  };
}

// The data folder's recordings, which the History page plays.
desktop::LocalFileSource recordings_for_pages(const core::AppHandle& app) {
  return [app](std::string_view path, std::string_view range) {
    std::optional<ipc::PageFile> file;
    try {
      file = ipc::recording_file(app.app_data_dir(), path);
    } catch (const std::exception& error) {
      kAppLog.warn("No data folder for the recordings: {}", error.what());
    }
    ipc::FileReply reply = ipc::file_reply(std::move(file), range);
    return desktop::AssetResponse{reply.status, std::move(reply.content_type), std::move(reply.body), {},
                                  std::move(reply.headers)};
  };
}

// A hidden start with a tray leaves the task bars from the first moment. Without a tray host a
// hidden start would leave no way to the program, so the main window shows; the tray icon
// appears once a host starts.
void apply_hidden_start_policy(const core::AppHandle& app, const CliArgs& args) {
  const settings::AppSettings settings = settings::load_settings(app);
  const bool tray_host = app.state<desktop::Desktop>()->tray_host_present();
  if (!args.no_tray && !tray_host) {
    kAppLog.warn(
        "No tray host is running (no StatusNotifierWatcher on the session bus); the main window shows");
  }
  if (!starts_hidden_in_tray(args, settings.start_hidden, settings.show_tray_icon, tray_host)) return;
  kAppLog.info("Starting hidden with tray available: launching as Accessory (no Dock icon)");
  app.state<desktop::Desktop>()->set_activation_policy(desktop::ActivationPolicy::Accessory);
}

void shut_down(const core::AppHandle& app) {
  // A desktop portal's dialog still waiting for the user holds no binding or keystroke past the end.
  if (const auto wayland = app.try_state<platform::wayland::WaylandDesktop>(); wayland && wayland->portal) {
    wayland->portal->end_requests();
  }
  if (const auto recording = app.try_state<audio::AudioRecordingManager>()) recording->join_vad_preload();
  if (const auto transcription = app.try_state<managers::transcription::TranscriptionManager>()) {
    transcription->shutdown();
  }
  app.events().flush();
  settings::flush_settings_store();
  app.shutdown();
}

}  // namespace

int run_desktop_app(const CliArgs& args) {
  const bindings::BindingBuilder builder = bindings::BindingBuilder::build();
  auto loop = std::make_shared<desktop::GLibMainLoop>();
  const core::AppHandle app = create_app_handle(loop);
  // Log records reach the pages while the web-page log switch is on.
  const core::log::ScopedSink page_log(std::make_shared<PageLogSink>(
      [app](std::string_view event, const core::json::Json& payload) { app.emit(std::string(event), payload); }));

  Instance instance = claim_single_instance(app);
  if (std::holds_alternative<instance::Forwarded>(instance)) {
    kAppLog.info("Handed the launch to the running instance");
    shut_down(app);
    return 0;
  }

  context::AppContext context;
  try {
    context = context::build_app_context_on_large_stack(
        build_update_source(), assets::content_security_policy(assets::AssetTable::embedded()));
  } catch (const std::exception& error) {
    report_stop(std::string("The generated context could not be created: ") + error.what());
    shut_down(app);
    return 101;
  }

  auto opened = desktop::GtkDesktop::open(
      {.main_loop = loop,
       .assets = embedded_pages(),
       .page_headers = {{"Content-Security-Policy", context.config.content_security_policy}},
       .local_files = recordings_for_pages(app)});
  if (!opened) {
    report_stop("Failed to build the application: " + opened.error());
    shut_down(app);
    return 1;
  }
  // Registered first, once the display is known to be there.
  app.manage(std::make_shared<CliArgs>(args));
  const CliArgs& run_args = *app.state<CliArgs>();
  app.manage(std::make_shared<ui::tray::TrayStartOptions>(ui::tray::TrayStartOptions{.no_tray = run_args.no_tray}));
  app.manage<desktop::Desktop>(opened.value());
  // Held here too: the shutdown empties the shared state before the request is read.
  const auto restart = std::make_shared<RestartRequest>();
  app.manage(restart);

  try {
    auto service = std::make_shared<platform::keychain::SecretServiceKeychain>(std::string(kAppIdentifier));
    manage_desktop_keychain(app, {service, std::make_shared<platform::keychain::CachingKeychain>(service)});
  } catch (const std::exception& error) {
    report_stop(std::string("Failed to initialize settings store: ") + error.what());
    shut_down(app);
    return 1;
  }
  auto updater = make_app_updater(app, context.config.plugins.value("updater", core::json::Json::object()));
  app.manage(std::make_shared<ui::tray::UpdateAvailability>(ui::tray::UpdateAvailability{updater != nullptr}));
  start_page_transport(app, builder.invoke_handler(), std::move(updater));
  ui::main_window::install_window_event_handler(app);

  int status = 0;
  try {
    apply_hidden_start_policy(app, run_args);
  } catch (const std::exception& error) {
    report_stop(error.what());  // the store's own text
    status = 1;
  }

  if (status == 0) {
    loop->post([&] {
      try {
        setup_desktop_app(app, run_args, builder);
      } catch (const StartupFailure& failure) {
        report_stop(failure.what());
        status = 1;
        loop->quit();
      } catch (const std::exception& error) {
        report_stop(std::string("Failed to setup app: ") + error.what());
        status = 1;
        loop->quit();
      }
    });
    loop->run();
  }
  shut_down(app);
  if (restart->requested()) {
    // The new run must find the socket free, or it would hand itself over to this one.
    instance = Instance{};
    kAppLog.info("Restarting");
    report_stop("Failed to restart: " + exec_self(process_arguments()));
    return 1;
  }
  return status;
}

}  // namespace quorvel::shell::desktop_app
