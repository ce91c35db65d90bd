#include "ui/main_window/show_main_window.h"

#include <string>

#include "core/debug_text.h"
#include "desktop/desktop.h"
#include "ui/main_window/main_window_log.h"

namespace quorvel::ui::main_window {
namespace {

// ["main", "recording_overlay"], in the desktop's window order.
std::string label_list(desktop::Desktop& desktop) {
  std::string text = "[";
  for (const auto& label : desktop.window_labels()) {
    if (text.size() > 1) text += ", ";
    text += core::debug_string(label);
  }
  return text + "]";
}

}  // namespace

void show_main_window(const core::AppHandle& app) {
  const auto desktop = app.try_state<desktop::Desktop>();
  const auto window = desktop ? desktop->window(kMainLabel)
                              : desktop::Result<std::shared_ptr<desktop::Window>>::failure("no desktop");
  if (!window) {
    kMainWindowLog.error("Main window not found. Webview labels: {}",
                         desktop ? label_list(*desktop) : std::string("[]"));
    return;
  }
  if (const auto status = window.value()->unminimize(); !status) {
    kMainWindowLog.error("Failed to unminimize webview window: {}", status.error());
  }
  if (const auto status = window.value()->show(); !status) {
    kMainWindowLog.error("Failed to show webview window: {}", status.error());
  }
  if (const auto status = window.value()->set_focus(); !status) {
    kMainWindowLog.error("Failed to focus webview window: {}", status.error());
  }
  if (const auto status = desktop->set_activation_policy(desktop::ActivationPolicy::Regular); !status) {
    kMainWindowLog.error("Failed to set activation policy to Regular: {}", status.error());
  }
}

}  // namespace quorvel::ui::main_window
