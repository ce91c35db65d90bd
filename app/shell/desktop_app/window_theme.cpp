#include "shell/desktop_app/window_theme.h"

#include <optional>

#include "desktop/desktop.h"
#include "shell/desktop_app/desktop_app_log.h"
#include "ui/main_window/show_main_window.h"

namespace quorvel::shell::desktop_app {
namespace {

std::optional<desktop::Theme> window_theme(settings::Theme theme) {
  switch (theme) {
    case settings::Theme::Light:
      return desktop::Theme::Light;
    case settings::Theme::Dark:
      return desktop::Theme::Dark;
    case settings::Theme::System:
      break;
  }
  return std::nullopt;
}

}  // namespace

void apply_window_theme(const core::AppHandle& app, settings::Theme theme) {
  const auto desktop = app.try_state<desktop::Desktop>();
  if (!desktop) return;
  const auto window = desktop->window(ui::main_window::kMainLabel);
  if (!window) return;
  if (const auto applied = window.value()->set_theme(window_theme(theme)); !applied) {
    kShortcutLog.warn("Failed to apply window theme: {}", applied.error());
  }
}

}  // namespace quorvel::shell::desktop_app
