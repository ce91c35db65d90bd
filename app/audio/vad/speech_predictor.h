#pragma once

#include <cstddef>
#include <span>

#include "audio/vad/vad_result.h"

namespace quorvel::audio {

// A recurrent speech predictor over 256-sample frames of 16 kHz mono audio in [-1, 1].
class SpeechPredictor {
 public:
  static constexpr std::size_t kFrameSamples = 256;

  virtual ~SpeechPredictor() = default;
  // Updates the state from one frame of kFrameSamples samples; yields a probability in [0, 1].
  virtual VadResult<float> predict(std::span<const float> frame) = 0;
  // Clears the state to what it was at creation.
  virtual void clear() = 0;
};

}  // namespace quorvel::audio
