#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/encdec/enc_dec_decode.h"

// Batched greedy decoding of utterances encoded one by one: one batched cache, one cross-cache
// pass, then one step graph for all utterances through run_batched_decode.
namespace zelcor {

struct EncDecEncoded {
  bool ok = false;
  std::vector<float> encoded;  // [d, T_enc]
  int32_t T_enc = 0;
};

struct EncDecBatchOutcome {
  std::vector<std::vector<int32_t>> tokens;  // per utterance, without eos
  std::vector<int32_t> reasons;              // per utterance: BatchedDecodeOutcome
  int32_t T_enc_max = 0;
  int32_t kv_cap = 0;
  int32_t budget = 0;
  int64_t decode_start_us = 0;
};

// The per-utterance cross mask: T_enc_max F16 values each, open (0) for the first
// min(ok ? T_enc : 1, T_enc_max) frames, -inf beyond.
std::vector<ggml_fp16_t> enc_dec_cross_mask(std::span<const EncDecEncoded> utterances, int32_t T_enc_max);

// Decodes the ok utterances together (setup.fixed_step_path is not consulted). 0, or the status of
// the failing stage (1 prompt or request, 4 graph, 7 memory, 8 compute, 13 abort).
int enc_dec_decode_batch(const EncDecDecodeSetup& setup, std::span<const EncDecEncoded> utterances,
                         std::span<const int32_t> prompt, EncDecBatchOutcome& out);

}  // namespace zelcor
