#include "audio/sounds/sound_player.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "audio/sounds/sound_conversion.h"
#include "audio/sounds/sound_error.h"
#include "core/debug_text.h"

namespace quorvel::audio {

float playback_gain(float stored_volume) {
  if (std::isnan(stored_volume)) return 1.0f;
  return std::clamp(stored_volume, 0.0f, 2.0f);
}

void play_sound_on(AudioDevice& device, const DecodedSound& sound, float gain, std::chrono::milliseconds margin) {
  const OutputConfig config = device.default_output_config();
  DecodedSound converted = convert_sound(sound, config.sample_rate, config.channels);
  for (float& sample : converted.samples) sample *= gain;

  const std::size_t channels = config.channels;
  const std::size_t total = converted.frames();
  std::size_t next = 0;  // touched only by the playback thread once the stream runs
  auto stream = device.build_output_stream(
      StreamConfig{config.channels, config.sample_rate}, [&converted, &next, total, channels](float* out, std::size_t frames) {
        const std::size_t n = std::min(frames, total - next);
        std::copy_n(converted.samples.data() + next * channels, n * channels, out);
        next += n;
        return n;
      });
  stream->play();
  const std::chrono::milliseconds limit = converted.duration() + margin;
  if (!stream->wait_until_played(limit)) {
    throw SoundError(fmt::format("playback did not end within {}", core::format_duration(limit)));
  }
}

}  // namespace quorvel::audio
