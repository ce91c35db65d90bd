#include "ui/main_window/window_events.h"

#include <chrono>

#include "desktop/desktop.h"
#include "settings/settings_store.h"
#include "ui/main_window/main_window_log.h"
#include "ui/main_window/show_main_window.h"
#include "ui/overlay/overlay_notice.h"
#include "ui/tray/tray_start_options.h"
#include "ui/tray/tray_sync.h"
#include "ui/tray/tray_visibility.h"

namespace quorvel::ui::main_window {
namespace {

constexpr auto kCloseNoticeTime = std::chrono::seconds(6);

void close_requested(const core::AppHandle& app, desktop::Window& window) {
  const auto settings = settings::load_settings(app);
  const bool tray = tray_available(app, settings);
  const bool is_main = window.label() == kMainLabel;
  (void)window.hide();
  // Without a tray icon the user has no way back to a hidden main window: the application quits.
  if (is_main && !tray) {
    kMainWindowLog.info("Main window closed without a tray icon: quitting");
    app.main_loop().quit();
    return;
  }
  if (is_main && !settings.close_hint_shown) {
    settings::update_settings(app, [](settings::AppSettings& s) { s.close_hint_shown = true; });
    overlay::dispatch_orvana_notice(app, {"info", "orvana.notice.runningInTray", std::nullopt},
                                    kCloseNoticeTime);
  }
  if (!tray) return;
  const auto desktop = app.try_state<desktop::Desktop>();
  const auto status = desktop ? desktop->set_activation_policy(desktop::ActivationPolicy::Accessory)
                              : desktop::Status::failure("no desktop");
  if (!status) kMainWindowLog.error("Failed to set activation policy: {}", status.error());
}

}  // namespace

bool tray_available(const core::AppHandle& app, const settings::AppSettings& settings) {
  if (!settings.show_tray_icon) return false;
  if (const auto options = app.try_state<tray::TrayStartOptions>(); options && options->no_tray) return false;
  const auto desktop = app.try_state<desktop::Desktop>();
  return desktop && desktop->tray_host_present();
}

void handle_window_event(const core::AppHandle& app, desktop::Window& window,
                         const desktop::WindowEvent& event) {
  if (std::holds_alternative<desktop::CloseRequested>(event)) {
    close_requested(app, window);
  } else if (const auto* theme = std::get_if<desktop::ThemeChanged>(&event)) {
    kMainWindowLog.info("Theme changed to: {}", desktop::theme_name(theme->theme));
    tray::sync_tray_state(app);
  }
}

void handle_run_event(const core::AppHandle& app, RunEvent event) {
  switch (event) {
    case RunEvent::Reopen: {
      const auto desktop = app.try_state<desktop::Desktop>();
      const auto window = desktop ? desktop->window(kMainLabel)
                                  : desktop::Result<std::shared_ptr<desktop::Window>>::failure("no desktop");
      const auto visible =
          window ? window.value()->is_visible() : desktop::Result<bool>::failure(window.error());
      if (!visible || !visible.value()) tray::recreate_tray_icon(app);
      show_main_window(app);
      return;
    }
  }
}

void install_window_event_handler(const core::AppHandle& app) {
  app.state<desktop::Desktop>()->set_window_event_handler(
      [app](desktop::Window& window, const desktop::WindowEvent& event) {
        handle_window_event(app, window, event);
      });
}

}  // namespace quorvel::ui::main_window
