#pragma once

#include <cstdint>
#include <vector>

#include "sensevoice_fixture.h"

// The SenseVoice encoder in double precision with plain loops, written from the model's description
// rather than from the engine's graph: four query rows in front of the feature rows, √d_model scaling
// and sinusoidal positions counted from 1, SAN-M layers (the first one without the attention residual),
// the two norms and the CTC head's log-softmax.
namespace zelcor::sensevoice::test {

// Log-probabilities, (T + 4) rows of vocab values, for T rows of d_input features (row-major) and the
// query rows `language` and `textnorm` of the fixture `spec`.
std::vector<double> reference_log_probs(const fixture::SenseVoiceFixtureSpec& spec,
                                        const std::vector<double>& features, int32_t language,
                                        int32_t textnorm);

}  // namespace zelcor::sensevoice::test
