#include "events/overlay_event_gate.h"

namespace quorvel::events {

std::shared_ptr<OverlayEventGate> install_overlay_event_gate(const core::AppHandle& app, settings::OverlayStyle style) {
  app.manage(std::make_shared<OverlayEventGate>(style));
  return app.state<OverlayEventGate>();
}

bool overlay_events_open(const core::AppHandle& app) {
  auto gate = app.try_state<OverlayEventGate>();
  return !gate || gate->open();
}

}  // namespace quorvel::events
