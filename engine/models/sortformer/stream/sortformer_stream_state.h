#pragma once

#include <cstdint>
#include <vector>

namespace zelcor::sortformer {

// The older frames a streaming run shows the network again: pre-encoded embeddings (rows of D)
// chosen per speaker slot, with their predictions (rows of S) once a compression kept them.
struct SpeakerCache {
  std::vector<float> embeddings;
  std::vector<float> predictions;
  int32_t length = 0;
  bool keeps_predictions = false;
};

// The most recent frames, in arrival order, with their newest predictions.
struct FrameFifo {
  std::vector<float> embeddings;
  std::vector<float> predictions;
  int32_t length = 0;
};

// The mean embedding of the silent frames that left the FIFO.
struct SilenceProfile {
  std::vector<float> mean;
  int64_t frames = 0;
};

// The host side of a streaming run, reset at the start of every run; the buffers keep their
// capacity from run to run.
struct SortformerStreamState {
  SpeakerCache cache;
  FrameFifo fifo;
  SilenceProfile silence;
  std::vector<float> total_predictions;  // one row of S per kept output frame
  int32_t total_frames = 0;
  int32_t compressions = 0;

  void reset(int32_t d_model) {
    cache.embeddings.clear();
    cache.predictions.clear();
    cache.length = 0;
    cache.keeps_predictions = false;
    fifo.embeddings.clear();
    fifo.predictions.clear();
    fifo.length = 0;
    silence.mean.assign(static_cast<size_t>(d_model), 0.0f);
    silence.frames = 0;
    total_predictions.clear();
    total_frames = 0;
    compressions = 0;
  }
};

}  // namespace zelcor::sortformer
