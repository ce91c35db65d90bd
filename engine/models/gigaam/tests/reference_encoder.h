#pragma once

#include <cstdint>
#include <vector>

#include "gigaam_fixture.h"

namespace zelcor::gigaam::test {

// The GigaAM encoder in double precision from the fixture's seeded weights as the file stores them
// (rounded to their types): mel is num_mels rows of T values (mel-major); the result is T' rows of
// d_model values. Written from the model's description, independently of the graph code.
std::vector<double> reference_encoder(const fixture::GigaamFixtureSpec& spec, const std::vector<float>& mel,
                                      int64_t T);

}  // namespace zelcor::gigaam::test
