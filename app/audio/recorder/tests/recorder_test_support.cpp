#include "recorder_test_support.h"

#include <future>
#include <stdexcept>

namespace quorvel::audio::testing {

std::shared_ptr<FakeAudioDevice> mono_device(std::uint32_t rate, const char* name) {
  FakeAudioDevice::Script script;
  script.name = name;
  script.default_config = InputConfig{rate, 1, InputSampleFormat::F32, std::nullopt};
  script.inputs = std::vector<ConfigRange>{{rate, rate, 1, InputSampleFormat::F32, std::nullopt}};
  return std::make_shared<FakeAudioDevice>(std::move(script));
}

MicrophoneWorkerTimings patient_timings() {
  using namespace std::chrono_literals;
  return MicrophoneWorkerTimings{.startup_timeout = 120s, .idle_wait = 24h, .pause_timeout = 120s};
}

void deliver(FakeAudioDevice& device, std::span<const float> samples) {
  FakeAudioStream* stream = device.stream();
  if (stream == nullptr) throw std::logic_error("the device has no running stream");
  stream->deliver<float>(InputSampleFormat::F32, samples);
}

std::vector<float> stop_acknowledged(AudioRecorder& recorder, FakeAudioDevice& device) {
  auto stopped = std::async(std::launch::async, [&recorder] { return recorder.stop(); });
  while (stopped.wait_for(std::chrono::microseconds(200)) != std::future_status::ready) deliver(device, {});
  return stopped.get();
}

std::vector<float> ramp(std::size_t count) {
  std::vector<float> x(count);
  for (std::size_t i = 0; i < count; ++i) x[i] = static_cast<float>(i) / static_cast<float>(count);
  return x;
}

}  // namespace quorvel::audio::testing
