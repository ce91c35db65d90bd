#pragma once

#include <cstdint>
#include <vector>

struct zelcor_session;

namespace zelcor {
struct Tokenizer;
}

namespace zelcor::granite5_ctc {

struct Granite5CtcModel;
struct Granite5CtcSession;

struct CtcEmission {
  int32_t id = 0;
  float p = 0.0f;  // softmax probability of the frame's winning class
};

// Greedy CTC over T rows of V logits: each frame's first maximum, emitted when it differs from the
// previous frame's and is not the blank (a blank between two equal tokens lets the second through).
void granite5_ctc_greedy(const float* logits, int32_t T, int32_t V, int32_t blank,
                         std::vector<CtcEmission>& emissions);

// The session's result from the emissions: one token per emission, without times, and one segment
// spanning duration_ms; no segment when nothing was emitted.
void set_granite5_ctc_result(zelcor_session& session, const Tokenizer& vocab,
                             const std::vector<CtcEmission>& emissions, int64_t duration_ms);

// Decodes one utterance's logits into the session's result (index -1 for a single run).
void decode_granite5_ctc(Granite5CtcSession& session, const Granite5CtcModel& model, const float* logits,
                         int32_t T, int32_t V, int64_t duration_ms, int index);

}  // namespace zelcor::granite5_ctc
