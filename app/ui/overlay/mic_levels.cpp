#include "ui/overlay/mic_levels.h"

#include <cmath>

#include "core/clock.h"
#include "events/event_catalogue.h"
#include "events/overlay_event_gate.h"
#include "ui/overlay/overlay_control.h"

namespace quorvel::ui::overlay {

void emit_mic_levels(const core::AppHandle& app, const std::vector<float>& levels) {
  if (!events::overlay_events_open(app)) return;
  if (!overlay_control(app)->accept_level_update(app.clock().now())) return;
  core::json::Json bands = core::json::Json::array();
  for (float level : levels) {
    if (std::isfinite(level)) {
      bands.push_back(level);
    } else {
      bands.push_back(nullptr);
    }
  }
  events::emit_catalogued(app, "mic-level", std::move(bands));
}

}  // namespace quorvel::ui::overlay
