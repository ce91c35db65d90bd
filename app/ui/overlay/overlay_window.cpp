#include "ui/overlay/overlay_window.h"

#include "desktop/desktop.h"
#include "ui/overlay/overlay_control.h"
#include "ui/overlay/overlay_display.h"
#include "ui/overlay/overlay_log.h"
#include "ui/overlay/overlay_placement.h"
#include "ui/overlay/overlay_replay.h"

namespace quorvel::ui::overlay {
namespace {

enum class Built { Yes, NoMonitor, Refused };

Built build_overlay(const core::AppHandle& app) {
  const auto desktop = app.try_state<desktop::Desktop>();
  if (!desktop) {
    kOverlayLog.error("Failed to create recording overlay panel: {}", "no desktop is running");
    return Built::Refused;
  }
  desktop::WindowOptions options;
  options.label = kOverlayLabel;
  options.page = "src/overlay/index.html";
  options.title = "Recording";
  options.inner_size = overlay_size("recording");
  options.position = compute_overlay_position(app, options.inner_size);
  if (!options.position) return Built::NoMonitor;
  options.panel = true;
  options.visible = false;
  OverlayPage page = overlay_control(app)->page();
  options.init_scripts = std::move(page.init_scripts);
  options.data_dir = std::move(page.data_dir);
  const auto created = desktop->create_window(options);
  if (!created) {
    kOverlayLog.error("Failed to create recording overlay panel: {}", created.error());
    return Built::Refused;
  }
  return Built::Yes;
}

}  // namespace

void build_recording_overlay_on_first_show(const core::AppHandle& app, OverlayPage page) {
  install_overlay_replay(app);
  const auto shared = overlay_control(app);
  shared->set_page(std::move(page));
  shared->set_builds_on_show(true);
}

std::shared_ptr<desktop::Window> overlay_window_to_show(const core::AppHandle& app) {
  if (auto window = overlay_window(app)) return window;
  const auto shared = overlay_control(app);
  if (!shared->builds_on_show()) return nullptr;
  if (build_overlay(app) == Built::Refused) shared->set_builds_on_show(false);
  return overlay_window(app);
}

}  // namespace quorvel::ui::overlay
