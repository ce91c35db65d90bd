#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "models/parakeet/multitalker/speaker_activity.h"
#include "models/parakeet/multitalker/speaker_results.h"
#include "zelcor.h"

// What both ways of recognising the active speakers one by one take and give.
namespace zelcor::parakeet {

struct ParakeetModel;
struct ParakeetSession;

struct SpeakerPass {
  const float* samples = nullptr;
  int n_samples = 0;
  const zelcor_run_params* params = nullptr;  // the caller's
  SpeakerProbabilities probabilities;
  std::span<const int32_t> active;  // the active speakers, ascending
  bool supervised = false;          // gather mode; masked mode otherwise
  int64_t frame_ms = 0;             // whole milliseconds per diarizer frame
  bool positional_background = false;  // the streaming gather mode's compatibility background
};

// Summed microseconds of the speakers' front end, encoder and decoder work.
struct PassTimes {
  int64_t frontend = 0;
  int64_t encoder = 0;
  int64_t decoder = 0;
};

// The diarizer frames of one chunk, the model's att_context_right + 1 encoder frames.
int32_t speaker_chunk_frames(const ParakeetModel& model);

}  // namespace zelcor::parakeet
