#pragma once

#include <cstdint>
#include <vector>

#include "models/moonshine_streaming/moonshine_streaming_model.h"

namespace zelcor::moonshine_streaming {

struct EncodedUtterance {
  std::vector<float> adapted;  // D x T_enc, the decoder's cross-attention input
  int32_t T_enc = 0;
};

// An utterance of raw samples, zero-extended to whole frames, through the encoder and the adapter
// from position 0. 0; 17 when it has more encoder frames than the adapter's position table rows
// (logged with `caller`); else the status of encode_window or run_adapter.
int encode_utterance(MoonshineStreamingSession& session, const MoonshineStreamingModel& model,
                     const float* samples, int32_t n_samples, bool dump, const char* caller,
                     EncodedUtterance& out);

}  // namespace zelcor::moonshine_streaming
