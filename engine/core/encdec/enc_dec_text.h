#pragma once

#include <cstdint>
#include <vector>

#include "core/model/session_results.h"

struct zelcor_session;

// The text of a greedy encoder-decoder decode, as a single run and a batch item publish it.
namespace zelcor {

struct Tokenizer;

// The decoded tokens as the session's result: the decoded text as raw text, the text without one
// leading space as the full text and as one segment with zero times, no timestamps. Nothing for no
// tokens.
void publish_decoded_text(zelcor_session& session, const Tokenizer& vocab,
                          const std::vector<int32_t>& tokens);

// The same as a batch item, whose status follows the decode's stop reason (a BatchedDecodeOutcome):
// 18 when capped, 19 on repetition, else 0.
BatchItemResult decoded_batch_item(const Tokenizer& vocab, const std::vector<int32_t>& tokens,
                                   int32_t reason);

}  // namespace zelcor
