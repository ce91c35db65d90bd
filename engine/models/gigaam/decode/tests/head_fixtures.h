#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "models/gigaam/decode/gigaam_decode.h"

// Host head weights and encoder rows for the decoder tests.
namespace zelcor::gigaam::test {

struct Head {
  GigaamHeadDims dims;
  GigaamHostDecoder host;
};

// A transducer head with uniform random weights; `blank_bias` is added to the blank's output bias
// to set how often frames decode to blank.
Head random_rnnt_head(uint32_t seed, int32_t d_model, int32_t hidden, int32_t joint, int32_t classes,
                      float blank_bias);

// A CTC head with uniform random weights.
Head random_ctc_head(uint32_t seed, int32_t d_model, int32_t classes);

// T rows of uniform random values in [-scale, scale]; the rows [quiet_from, quiet_to) are zero.
std::vector<float> random_rows(uint32_t seed, int32_t T, int32_t d_model, float scale, int32_t quiet_from = 0,
                               int32_t quiet_to = 0);

// A transducer over `n_tokens` + 1 classes whose predictor has no effect: encoder dimension k
// drives token k, and a row of zeros decodes to blank. Every decision has a margin of 0.5 or more.
Head hot_frame_rnnt_head(int32_t n_tokens);

// A CTC head whose weight is the identity over `classes` dimensions (blank last).
Head identity_ctc_head(int32_t classes);

// T rows of `width` zeros with 2.0 at dimension `token` of every listed (frame, token).
std::vector<float> hot_rows(int32_t T, int32_t width, const std::vector<std::pair<int32_t, int32_t>>& hot);

}  // namespace zelcor::gigaam::test
