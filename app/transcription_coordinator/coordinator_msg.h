#pragma once

// The messages on the coordinator's channel.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "settings/enums.h"

namespace quorvel::transcription_coordinator {

// A press or release of a dictation binding. Signals, second launches and the toggle command
// send forced toggle presses with a zero hold threshold.
struct CoordinatorInput {
  std::string binding_id;
  std::string source;
  std::chrono::nanoseconds hold_threshold{0};
  bool is_pressed = false;
  bool forced = false;
  settings::ShortcutActivation activation = settings::ShortcutActivation::Toggle;
  // When the key went down or up, on the coordinator's clock; none: when it is handled. A press
  // and its release are timed by these, so a slow start does not turn a tap into a hold.
  std::optional<std::chrono::steady_clock::time_point> at{};
};

// The current operation was cancelled; `was_recording` is the recorder's flag at that moment.
struct CoordinatorCancelled {
  bool was_recording = false;
};

// The dictation pipeline has ended.
struct PipelineDrained {};

using CoordinatorMsg = std::variant<CoordinatorInput, CoordinatorCancelled, PipelineDrained>;

// The hold threshold setting as a duration; values beyond the duration's range saturate.
std::chrono::nanoseconds hold_threshold_from_ms(std::uint64_t milliseconds);

}  // namespace quorvel::transcription_coordinator
