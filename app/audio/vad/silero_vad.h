#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include <onnxruntime_cxx_api.h>

#include "audio/vad/frame_classifier.h"

namespace quorvel::audio {

// The Silero v4 voice-activity model on onnxruntime: 30 ms frames, speech above 0.3.
class SileroVad final : public FrameClassifier {
 public:
  static constexpr std::size_t kFrameSamples = 480;
  static constexpr float kThreshold = 0.3f;

  // Error: "Failed to create VAD: <onnxruntime text>".
  static VadResult<std::unique_ptr<SileroVad>> create(const std::filesystem::path& model);

  std::size_t frame_samples() const override { return kFrameSamples; }
  // Errors: "expected 480 samples, got N"; "Silero VAD error: <onnxruntime text>".
  VadResult<bool> is_voice(std::span<const float> frame) override;
  void reset() override;

 private:
  static constexpr std::size_t kStateSize = 2 * 1 * 64;

  explicit SileroVad(std::shared_ptr<Ort::Session> session) : session_(std::move(session)) {}
  VadResult<float> probability(std::span<const float> frame);

  std::shared_ptr<Ort::Session> session_;
  std::int64_t sample_rate_ = 16000;
  std::array<float, kStateSize> h_{};
  std::array<float, kStateSize> c_{};
  std::array<float, kFrameSamples> input_{};
};

}  // namespace quorvel::audio
