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

// Speech predictor on the Silero v5 model, which reads 512-sample windows preceded by 64
// samples of context. Windows advance by one 256-sample frame and end at the current frame,
// so every frame gets its own probability. Two recurrent states take turns, so each state
// sees consecutive, non-overlapping windows as the model expects.
class SileroV5Predictor final : public SpeechPredictor {
 public:
  static constexpr std::size_t kContextSamples = 64;
  static constexpr std::size_t kWindowSamples = 512;
  static constexpr std::size_t kInputSamples = kContextSamples + kWindowSamples;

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
  std::array<std::array<float, kStateSize>, 2> states_{};
  std::size_t turn_ = 0;                      // which state serves the current window
  std::array<float, kInputSamples> input_{};  // the latest kInputSamples samples, oldest first
};

}  // namespace quorvel::audio
