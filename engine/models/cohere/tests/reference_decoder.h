#pragma once

#include <cstdint>
#include <vector>

#include "cohere_fixture.h"

namespace zelcor::cohere::test {

// Double-precision Cohere decoder of a fixture's file values: the tokens at positions 0 .. n - 1
// with causal self-attention and cross-attention over enc [d, T]. Gives the raw logits [V, n]
// and, when asked, the self-attention keys of every layer ([L][n][d]).
std::vector<double> reference_decoder(const fixture::CohereFixtureSpec& spec, const std::vector<int32_t>& tokens,
                                      const std::vector<float>& enc, int64_t T,
                                      std::vector<std::vector<double>>* self_keys = nullptr);

}  // namespace zelcor::cohere::test
