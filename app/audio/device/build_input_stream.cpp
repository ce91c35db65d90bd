#include "audio/device/build_input_stream.h"

#include <cassert>
#include <chrono>
#include <cstdint>
#include <fmt/format.h>
#include <span>
#include <string>
#include <utility>

#include "audio/device/capture_callback.h"
#include "audio/device/choose_input_config.h"
#include "audio/device/recorder_log.h"
#include "core/debug_text.h"

namespace quorvel::audio {
namespace {

using Clock = std::chrono::steady_clock;

// Writes and reads every slot once so the real-time thread never touches fresh memory.
void pre_touch(AudioRingEnds& ring) {
  const std::size_t capacity = ring.producer.capacity();
  [[maybe_unused]] const std::size_t free = ring.producer.free_slots();
  assert(free == capacity && "new audio ring has its full capacity available");
  for (std::size_t i = 0; i < capacity; ++i) ring.producer.write(i, 0.0f);
  ring.producer.commit(capacity);
  [[maybe_unused]] const std::size_t readable = ring.consumer.readable();
  assert(readable == capacity && "pre-filled audio ring is readable");
  ring.consumer.advance(capacity);
}

template <typename Sample>
InputDataCallback typed_callback(CaptureState state) {
  return [state = std::move(state)](const InputBuffer& buffer) mutable {
    capture_callback<Sample>(state, std::span<const Sample>(static_cast<const Sample*>(buffer.data), buffer.samples));
  };
}

InputDataCallback callback_for(InputSampleFormat format, CaptureState state) {
  switch (format) {
    case InputSampleFormat::I8: return typed_callback<std::int8_t>(std::move(state));
    case InputSampleFormat::I16: return typed_callback<std::int16_t>(std::move(state));
    case InputSampleFormat::I32: return typed_callback<std::int32_t>(std::move(state));
    case InputSampleFormat::U8: return typed_callback<std::uint8_t>(std::move(state));
    case InputSampleFormat::F32: return typed_callback<float>(std::move(state));
    default: return nullptr;
  }
}

std::string device_name_or_empty(const AudioDevice& device) {
  try {
    return device.name();
  } catch (const DeviceError&) {
    return {};
  }
}

}  // namespace

BuiltInputStream build_input_stream(AudioDevice& device, InputConfigCache& cache,
                                    std::optional<std::size_t> selected_channel,
                                    std::shared_ptr<CaptureControl> control,
                                    std::shared_ptr<std::atomic<bool>> stream_error) {
  const auto fetch_start = Clock::now();
  const std::string name = device_name_or_empty(device);
  std::optional<InputConfig> config = cache.lookup(name);
  const bool cached = config.has_value();
  if (!cached) {
    try {
      config = choose_input_config(device);
    } catch (const DeviceError& error) {
      throw InputStreamError(fmt::format("Failed to fetch preferred config: {}", error.what()));
    }
  }
  const auto fetch_time = Clock::now() - fetch_start;
  recorder_log.info("Using device: {}\nSample rate: {}\nChannels: {}\nFormat: {}", name, config->sample_rate,
                    config->channels, format_name(config->sample_format));

  const std::size_t channels = config->channels;
  bool pick = false;
  if (selected_channel && *selected_channel < channels) {
    pick = true;
    recorder_log.info("Using selected input channel: {}", *selected_channel + 1);
  } else if (selected_channel) {
    recorder_log.warn("Selected input channel {} is out of range for a {}-channel device; averaging all channels instead",
                      *selected_channel + 1, channels);
  } else {
    recorder_log.info("Averaging all {} input channels", channels);
  }

  const auto build_start = Clock::now();
  if (!capture_supports(config->sample_format)) {
    throw InputStreamError(fmt::format("Unsupported sample format: {}", format_name(config->sample_format)));
  }
  if (channels == 0 || config->sample_rate == 0) {
    throw InputStreamError(fmt::format("Failed to build input stream: device reports {} channels at {} Hz", channels,
                                       config->sample_rate));
  }
  AudioRingEnds ring = make_audio_ring(2 * static_cast<std::size_t>(config->sample_rate));
  pre_touch(ring);

  CaptureState state{pick, selected_channel.value_or(0), std::move(ring.producer), std::move(control), channels};
  std::unique_ptr<AudioStream> stream;
  try {
    stream = device.build_input_stream(StreamConfig{config->channels, config->sample_rate}, config->sample_format,
                                       callback_for(config->sample_format, std::move(state)),
                                       [stream_error](const std::string&) { stream_error->store(true); });
  } catch (const DeviceError& error) {
    throw InputStreamError(fmt::format("Failed to build input stream: {}", error.what()));
  }
  const auto build_time = Clock::now() - build_start;

  const auto play_start = Clock::now();
  try {
    stream->play();
  } catch (const DeviceError& error) {
    throw InputStreamError(fmt::format("Failed to start microphone stream: {}", error.what()));
  }
  const auto play_time = Clock::now() - play_start;

  recorder_log.debug("mic worker init: fetch_config={} (cached={}) build_stream={} play={}",
                     core::format_duration(fetch_time), cached, core::format_duration(build_time),
                     core::format_duration(play_time));
  if (!cached && !name.empty()) cache.store(name, *config);
  return BuiltInputStream{std::move(stream), config->sample_rate, std::move(ring.consumer)};
}

}  // namespace quorvel::audio
