#pragma once
// Brings a decoded sound to an output stream's rate and channel count.
#include <cstdint>
#include <vector>

#include "audio/sounds/decoded_sound.h"

namespace quorvel::audio {

// Channels first: to mono by the mean of each frame, from mono by copying, otherwise output
// channel c takes input channel c mod the input count. Then the rate (libsoxr, high quality).
// Throws SoundError when the resampler fails.
DecodedSound convert_sound(const DecodedSound& sound, std::uint32_t sample_rate, std::uint16_t channels);

}  // namespace quorvel::audio
