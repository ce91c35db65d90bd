#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include <onnxruntime_cxx_api.h>

#include "audio/vad/speech_predictor.h"

namespace quorvel::audio {

// Speech predictor on the Silero v5 model. The model wants 512-sample windows, so each
// window is the previous frame followed by the current one: every 256-sample frame gets its
// own probability. The state is the model's recurrent tensor and the previous frame.
class SileroV5Predictor final : public SpeechPredictor {
 public:
  static constexpr std::size_t kWindowSamples = 2 * kFrameSamples;

  // Error: "Failed to create VAD: <onnxruntime text>".
  static VadResult<std::unique_ptr<SileroV5Predictor>> create(const std::filesystem::path& model);

  // Expects exactly kFrameSamples samples. Error: "Earshot VAD error: <onnxruntime text>".
  VadResult<float> predict(std::span<const float> frame) override;
  void clear() override;

 private:
  static constexpr std::size_t kStateSize = 2 * 1 * 128;

  explicit SileroV5Predictor(std::shared_ptr<Ort::Session> session) : session_(std::move(session)) {}

  std::shared_ptr<Ort::Session> session_;
  std::int64_t sample_rate_ = 16000;
  std::array<float, kStateSize> state_{};
  std::array<float, kWindowSamples> window_{};
};

}  // namespace quorvel::audio
