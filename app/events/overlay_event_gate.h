#pragma once

// Whether the overlay's high-rate events ("mic-level") and "recording-ready" are sent: closed
// while the overlay style is "none". Set from the stored style at set-up and updated by the
// overlay-style command; read from the microphone threads without a lock.

#include <atomic>
#include <memory>

#include "core/app_handle.h"
#include "settings/enums.h"

namespace quorvel::events {

class OverlayEventGate {
 public:
  explicit OverlayEventGate(settings::OverlayStyle style) { apply(style); }
  void apply(settings::OverlayStyle style) { open_.store(style != settings::OverlayStyle::None, std::memory_order_release); }
  bool open() const { return open_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> open_{true};
};

// Manages a gate for the stored style (the first one managed stays) and returns the managed gate.
std::shared_ptr<OverlayEventGate> install_overlay_event_gate(const core::AppHandle& app, settings::OverlayStyle style);
// True without a managed gate.
bool overlay_events_open(const core::AppHandle& app);

}  // namespace quorvel::events
