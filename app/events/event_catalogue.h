#pragma once

// The events the core emits to the web pages: name, payload shape and target. Emitters go
// through emit_catalogued(), which takes the target from here, so no emitting site can send an
// overlay-only event to every window or the reverse.

#include <span>
#include <string_view>

#include "core/app_handle.h"
#include "core/json_value.h"

namespace quorvel::events {

inline constexpr std::string_view kOverlayWindow = "recording_overlay";

// Every webview and the core's own listeners, or the overlay window only.
enum class Target { All, Overlay };

// The JSON form of the payload.
enum class PayloadShape {
  Null,
  Text,
  Record,      // a JSON object of a named record
  TypedEvent,  // a record of the typed-event registry
  LevelList,   // 16 visualiser band levels
};

struct EventSpec {
  std::string_view name;
  PayloadShape payload;
  std::string_view payload_type;  // the record's name; empty for null, text and levels
  Target target;
};

std::span<const EventSpec> event_catalogue();
const EventSpec* find_event(std::string_view name);

// Emits a catalogued event to its target; false when the name is not catalogued or the event
// system refuses it (the event is then dropped).
bool emit_catalogued(const core::AppHandle& app, std::string_view name, core::json::Json payload);

}  // namespace quorvel::events
