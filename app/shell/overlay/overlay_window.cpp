#include "shell/overlay/overlay_window.h"

#include "desktop/desktop.h"
#include "shell/overlay/overlay_display.h"
#include "shell/overlay/overlay_placement.h"
#include "shell/overlay/overlay_state.h"

namespace quorvel::shell::overlay {

desktop::Status create_recording_overlay(const core::AppHandle& app) {
  const auto desktop = app.try_state<desktop::Desktop>();
  if (!desktop) return desktop::Status::failure("no desktop is running");
  desktop::WindowOptions options;
  options.label = kOverlayLabel;
  options.page = "src/overlay/index.html";
  options.title = "Recording";
  options.inner_size = overlay_size("recording");
  options.position = compute_overlay_position(app, options.inner_size);
  if (!options.position) return desktop::Status::failure("no monitor to place the overlay on");
  options.panel = true;
  options.visible = false;
  const auto created = desktop->create_window(options);
  if (!created) return desktop::Status::failure(created.error());
  return desktop::Status::success();
}

}  // namespace quorvel::shell::overlay
