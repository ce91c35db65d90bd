#pragma once

#include <cstdint>
#include <vector>

#include "cohere_fixture.h"
#include "fastconformer_reference.h"

namespace zelcor::cohere::test {

// Double-precision encoder of a fixture's file values over mel [n_frames, 128] (band-major rows):
// the FastConformer reference, then the projection. Result [d, T_enc].
std::vector<double> reference_encoder(const fixture::CohereFixtureSpec& spec, const std::vector<float>& mel,
                                      int64_t n_frames);

using conformer_test::reference_positions;

}  // namespace zelcor::cohere::test
