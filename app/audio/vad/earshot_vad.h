#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>

#include "audio/vad/frame_classifier.h"
#include "audio/vad/speech_predictor.h"

namespace quorvel::audio {

// The neural detector: 16 ms frames through a recurrent speech predictor, speech at 0.5 or more.
class EarshotVad final : public FrameClassifier {
 public:
  static constexpr std::size_t kFrameSamples = SpeechPredictor::kFrameSamples;
  static constexpr float kThreshold = 0.5f;

  explicit EarshotVad(std::unique_ptr<SpeechPredictor> predictor) : predictor_(std::move(predictor)) {}

  std::size_t frame_samples() const override { return kFrameSamples; }
  // Errors: "expected 256 samples, got N"; "Earshot VAD input contained a non-finite sample"
  // (the predictor is not touched); the predictor's own errors.
  VadResult<bool> is_voice(std::span<const float> frame) override;
  void reset() override { predictor_->clear(); }

 private:
  std::unique_ptr<SpeechPredictor> predictor_;
  std::array<float, kFrameSamples> scratch_{};
};

}  // namespace quorvel::audio
