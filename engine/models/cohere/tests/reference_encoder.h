#pragma once

#include <cstdint>
#include <vector>

#include "cohere_fixture.h"

namespace zelcor::cohere::test {

// Double-precision encoder of a fixture's file values over mel [n_frames, 128] (band-major rows):
// subsampling, conformer blocks with the batch norm from its running statistics and the query
// bias added to the queries, then the projection. Result [d, T_enc].
std::vector<double> reference_encoder(const fixture::CohereFixtureSpec& spec, const std::vector<float>& mel,
                                      int64_t n_frames);

// sin / cos relative positions for T frames in double precision: 2T - 1 rows of d.
std::vector<double> reference_positions(int64_t T, int64_t d);

}  // namespace zelcor::cohere::test
