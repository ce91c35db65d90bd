#pragma once

#include <cstdint>
#include <vector>

#include "models/parakeet/decode/parakeet_decoder.h"

// A double-precision greedy transducer decoder written from the definitions: the LSTM layers, the
// joint, the confidence and the token-and-duration and plain loops, over the decoder's weights.
namespace zelcor::parakeet::test {

struct ReferenceToken {
  int32_t id = 0;
  double confidence = 0.0;
  int32_t frame = 0;
  int32_t duration = 0;
};

std::vector<ReferenceToken> reference_tdt(const ParakeetDecoder& d, const std::vector<float>& frames, int32_t T);
std::vector<ReferenceToken> reference_rnnt(const ParakeetDecoder& d, const std::vector<float>& frames, int32_t T);

}  // namespace zelcor::parakeet::test
