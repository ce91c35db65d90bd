#pragma once

// Greedy autoregressive decoding of the Canary decoder graph from the task prompt.

#include <cstdint>
#include <span>
#include <string>

#include "canary/canary_vocabulary.h"
#include "frame/session.h"

namespace quorvel::onnx {

// The text of prompt and generated tokens: "<|…|>" tokens and unknown ids are left out, "▁"
// becomes a space, the ends are trimmed. `encoder_embeddings` and `encoder_mask` go to every
// step unchanged.
WrapResult<std::string> canary_greedy_decode(OnnxSession& decoder, const Ort::Value& encoder_embeddings,
                                             const Ort::Value& encoder_mask, std::span<const std::int64_t> prompt,
                                             const CanaryVocabulary& vocabulary, std::size_t max_total_tokens);

// The text of a token sequence, as `canary_greedy_decode` returns it.
std::string canary_tokens_text(std::span<const std::int64_t> tokens, const CanaryVocabulary& vocabulary);

}  // namespace quorvel::onnx
