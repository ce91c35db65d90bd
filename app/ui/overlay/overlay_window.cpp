#include "ui/overlay/overlay_window.h"

#include "desktop/desktop.h"
#include "ui/overlay/overlay_control.h"
#include "ui/overlay/overlay_display.h"
#include "ui/overlay/overlay_log.h"
#include "ui/overlay/overlay_placement.h"

namespace quorvel::ui::overlay {
bool create_recording_overlay(const core::AppHandle& app) {
  const auto desktop = app.try_state<desktop::Desktop>();
  if (!desktop) {
    kOverlayLog.error("Failed to create recording overlay panel: {}", "no desktop is running");
    return false;
  }
  desktop::WindowOptions options;
  options.label = kOverlayLabel;
  options.page = "src/overlay/index.html";
  options.title = "Recording";
  options.inner_size = overlay_size("recording");
  options.position = compute_overlay_position(app, options.inner_size);
  if (!options.position) return false;
  options.panel = true;
  options.visible = false;
  const auto created = desktop->create_window(options);
  if (!created) {
    kOverlayLog.error("Failed to create recording overlay panel: {}", created.error());
    return false;
  }
  return true;
}

}  // namespace quorvel::ui::overlay
