#pragma once

#include <cstdint>
#include <vector>

#include "models/granite_speech/granite_speech_model.h"

namespace zelcor::granite {

// What one utterance's encoder and projector passes leave on the host.
struct AudioEncoding {
  std::vector<float> encoder_out;  // "enc.out": T rows of encoder_hidden_size
  int64_t t_enc = 0;
  std::vector<float> embeddings;  // "proj.out": n_audio rows of the decoder's width
  int32_t n_audio = 0;
  int64_t encoder_us = 0;  // the two computations
  int64_t projector_us = 0;
};

// The encoder over T stacked frames, then the projector over its output, each in a fresh compute
// context of the session on its scheduler (made when missing) with the session's thread count;
// `dump` writes the graphs' taps and outputs when tensor dumping is on. 0, or 7 (a context or a
// graph allocation), 4 (a graph that cannot be built) or 8 (the scheduler or a computation), logged
// with `caller`.
int encode_audio(GraniteSession& session, const GraniteModel& model, const std::vector<float>& mel, int32_t t,
                 const char* caller, bool dump, AudioEncoding& out);

}  // namespace zelcor::granite
