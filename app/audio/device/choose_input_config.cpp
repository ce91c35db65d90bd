#include "audio/device/choose_input_config.h"

#include <optional>
#include <string>

#include "audio/device/recorder_log.h"

namespace quorvel::audio {
namespace {

int format_rank(InputSampleFormat format) {
  switch (format) {
    case InputSampleFormat::F32: return 4;
    case InputSampleFormat::I16: return 3;
    case InputSampleFormat::I32: return 2;
    default: return 1;
  }
}

}  // namespace

InputConfig choose_input_config(const AudioDevice& device) {
  const InputConfig fallback = device.default_input_config();
  std::vector<ConfigRange> ranges;
  try {
    ranges = device.supported_input_configs();
  } catch (const DeviceError& error) {
    recorder_log.warn("Could not enumerate input configs ({}), using device default", error.what());
    return fallback;
  }
  const std::uint32_t rate = fallback.sample_rate;
  std::optional<ConfigRange> chosen;
  for (const ConfigRange& range : ranges) {
    if (range.min_sample_rate > rate || rate > range.max_sample_rate) continue;
    if (!chosen || format_rank(range.sample_format) > format_rank(chosen->sample_format)) chosen = range;
  }
  if (!chosen) {
    recorder_log.warn("No supported config matched device default rate {}, using default config", rate);
    return fallback;
  }
  return InputConfig{rate, chosen->channels, chosen->sample_format, chosen->buffer_size};
}

void prepare_input_config(AudioHost& host, DevicePtr device, InputConfigCache& cache) {
  if (!device) device = host.default_input_device();
  if (!device) return;
  const std::string name = device->name();
  if (cache.lookup(name)) return;
  cache.store(name, choose_input_config(*device));
}

}  // namespace quorvel::audio
