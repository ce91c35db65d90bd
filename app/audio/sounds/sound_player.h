#pragma once
// Plays a decoded sound on an output device and waits for its end.
#include <chrono>

#include "audio/device/device_layer.h"
#include "audio/sounds/decoded_sound.h"

namespace quorvel::audio {

// How long past the sound's own length a playback may take before it counts as stuck.
inline constexpr std::chrono::milliseconds default_playback_margin{2000};

// The gain applied to the samples: the stored volume within 0..2; a stored NaN plays at 1.
float playback_gain(float stored_volume);

// Opens a stream at the device's default output rate and channel count, plays the sound
// converted to it at `gain`, and returns once it has been played. Throws DeviceError or
// SoundError; a stream that has not finished within the sound's length plus `margin` is
// stopped and reported as an error.
void play_sound_on(AudioDevice& device, const DecodedSound& sound, float gain,
                   std::chrono::milliseconds margin = default_playback_margin);

}  // namespace quorvel::audio
