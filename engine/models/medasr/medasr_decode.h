#pragma once

#include <cstdint>
#include <vector>

struct zelcor_session;

namespace zelcor {
struct Tokenizer;
}

namespace zelcor::medasr {

// Every token's time step, whatever the front end's hop.
inline constexpr int64_t kTokenStepMs = 40;

// Greedy CTC over T rows of V logits: each frame's first maximum, emitted with its frame when it
// differs from the previous frame's and is neither the blank nor one of the ids 1, 2 and 3 (a blank
// between two equal tokens lets the second through). Both outputs are emptied first.
void medasr_ctc_greedy(const float* logits, int32_t V, int32_t T, int32_t blank, std::vector<int32_t>& ids,
                       std::vector<int32_t>& frames);

// The session's result from the emissions: the decoded text (one leading space dropped), one token per
// emission with its piece and a 40 ms span at its frame, no segments or words.
void set_medasr_result(zelcor_session& session, const Tokenizer& vocab, const std::vector<int32_t>& ids,
                       const std::vector<int32_t>& frames);

}  // namespace zelcor::medasr
