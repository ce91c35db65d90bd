#include "audio/sounds/sound_conversion.h"

#include <soxr.h>

#include <string>

#include "audio/sounds/sound_error.h"

namespace quorvel::audio {
namespace {

std::vector<float> map_channels(const DecodedSound& sound, std::uint16_t channels) {
  const std::size_t frames = sound.frames();
  const std::size_t from = sound.channels;
  if (from == channels) return sound.samples;
  std::vector<float> out(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    const float* in = &sound.samples[f * from];
    if (channels == 1) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < from; ++c) sum += in[c];
      out[f] = sum / static_cast<float>(from);
    } else {
      for (std::size_t c = 0; c < channels; ++c) out[f * channels + c] = in[c % from];
    }
  }
  return out;
}

}  // namespace

DecodedSound convert_sound(const DecodedSound& sound, std::uint32_t sample_rate, std::uint16_t channels) {
  DecodedSound out{sample_rate, channels, {}};
  std::vector<float> mapped = map_channels(sound, channels);
  if (sound.sample_rate == sample_rate || mapped.empty()) {
    out.samples = std::move(mapped);
    return out;
  }
  const std::size_t in_frames = mapped.size() / channels;
  const std::size_t out_frames = static_cast<std::size_t>(
      (static_cast<double>(in_frames) * sample_rate + sound.sample_rate - 1) / sound.sample_rate);
  out.samples.resize(out_frames * channels);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  std::size_t done = 0;
  const soxr_error_t error = soxr_oneshot(sound.sample_rate, sample_rate, channels, mapped.data(), in_frames, nullptr,
                                          out.samples.data(), out_frames, &done, &io, &quality, nullptr);
  if (error) throw SoundError(std::string("Failed to convert the sound's sample rate: ") + error);
  out.samples.resize(done * channels);
  return out;
}

}  // namespace quorvel::audio
