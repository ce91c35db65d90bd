#pragma once
// The mute switch of the PulseAudio server's default sink, through libpulse. Each call opens its
// own connection and gives up after `timeout`, so a hung server never blocks a caller for long.
#include <chrono>
#include <optional>

namespace quorvel::audio {

inline constexpr std::chrono::milliseconds default_pulse_request_timeout{2000};

// Whether the default sink is muted; none when there is no server, no default sink or no answer.
std::optional<bool> pulse_default_sink_muted(std::chrono::milliseconds timeout = default_pulse_request_timeout);

// Sets the default sink's mute switch; false when the server did not confirm it.
bool pulse_set_default_sink_muted(bool muted, std::chrono::milliseconds timeout = default_pulse_request_timeout);

}  // namespace quorvel::audio
