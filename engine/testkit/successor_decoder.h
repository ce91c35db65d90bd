#pragma once

#include <cstdint>
#include <vector>

#include "testkit/reference_decoder.h"

// A language model whose greedy decode follows a script, for tests of long outputs that would
// take many slow steps with random weights.
//
// Every token's embedding is [c a, 1] with a unit code a (codes far apart from each other) and c
// chosen so that the row's RMS is 1. The first layer's feed-forward holds one unit per scripted
// token t: its gate opens only for t's code (the constant last column gives it a threshold) and
// its down projection turns t's embedding into the embedding of t's successor. Attention outputs
// are zero (wo = 0) and later layers add nothing, so the last row's hidden state is the successor's
// embedding and the head (the embedding, tied or copied) picks the successor.
namespace zelcor::testkit {

// After a prompt whose last token is script[0], the greedy decode emits script[1], script[2], ...
// Each token of the script but the last is followed by the token after it wherever it occurs, so a
// repeated token must have the same successor each time; the last token and every token outside
// the script are followed by themselves. Needs dims.d_ff at least the number of distinct tokens
// that have a successor and d_model wide enough to keep `vocab` codes apart; throws FixtureError
// otherwise. The variant's embedding and residual multipliers are taken into account; q and k norms
// (all 1) come with `qk_norm`, an output matrix of its own with `untied_head`.
ref::LmRef successor_lm(const ref::DecoderDims& dims, int64_t vocab, const std::vector<int32_t>& script,
                        bool qk_norm, bool untied_head, uint64_t seed,
                        const ref::DecoderVariant& variant = {});

}  // namespace zelcor::testkit
