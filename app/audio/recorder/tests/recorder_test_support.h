#pragma once
// An AudioRecorder on an in-memory device whose buffers the test delivers, with timings that
// keep an idle worker asleep until the next command.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/testing/fake_device_layer.h"
#include "audio/recorder/audio_recorder.h"

namespace quorvel::audio::testing {

// A mono F32 device at `rate`.
std::shared_ptr<FakeAudioDevice> mono_device(std::uint32_t rate, const char* name = "Fake Microphone");

// Generous start-up and pause limits, and an idle wait that never runs out during a test.
MicrophoneWorkerTimings patient_timings();

// Delivers `samples` to the device's running stream as the callback thread would.
void deliver(FakeAudioDevice& device, std::span<const float> samples);

// Stops while delivering empty buffers, as a running device does, so the pause is acknowledged.
std::vector<float> stop_acknowledged(AudioRecorder& recorder, FakeAudioDevice& device);

// Samples whose value is their index, scaled to stay within [-1, 1].
std::vector<float> ramp(std::size_t count);

}  // namespace quorvel::audio::testing
