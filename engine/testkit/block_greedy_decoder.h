#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include "core/lm/decoder_block.h"
#include "core/lm/decoder_weights.h"
#include "core/lm/kv_cache.h"

// Greedy decoding through the core's causal_lm blocks over a loaded model's decoder weights: one
// prefill of the prompt, then one step per token on a cache of its own. Users link zelcor_objects.
// Failures of the cache or of a graph throw std::runtime_error.
namespace zelcor::testkit {

class BlockGreedyDecoder {
 public:
  // A cache of n_ctx positions of kv_type (0 F32, 1 F16) on `backend`, which computes the graphs.
  BlockGreedyDecoder(ggml_backend_t backend, const DecoderWeights& weights, const CausalLmHparams& hp,
                     int32_t n_ctx, int kv_type);
  ~BlockGreedyDecoder();
  BlockGreedyDecoder(const BlockGreedyDecoder&) = delete;
  BlockGreedyDecoder& operator=(const BlockGreedyDecoder&) = delete;

  // The logits of the prompt's last row.
  std::vector<float> prefill(const std::vector<int32_t>& ids);

  // The argmax after feeding `id` at position `pos`, attending over max_n_kv cache rows.
  int32_t step(int32_t id, int32_t pos, int32_t max_n_kv);

  // Prefill, then steps over max_n_kv cache rows until the end token (kept) or max_new tokens.
  std::vector<int32_t> decode(const std::vector<int32_t>& prompt, int32_t end, int32_t max_new,
                              int32_t max_n_kv);

 private:
  void free_graph();
  void begin();
  ggml_tensor* input2d(ggml_type type, int64_t ne0, int64_t ne1, std::vector<uint8_t> bytes);
  ggml_tensor* input(ggml_type type, int64_t n, std::vector<uint8_t> bytes);
  ggml_tensor* head(ggml_tensor* x);
  std::vector<float> compute(ggml_tensor* out);

  ggml_backend_t backend_;
  const DecoderWeights& weights_;
  CausalLmHparams hp_;
  KvCache cache_;
  ggml_context* ctx_ = nullptr;
  ggml_cgraph* gf_ = nullptr;
  ggml_gallocr_t allocator_ = nullptr;
  std::vector<std::pair<ggml_tensor*, std::vector<uint8_t>>> inputs_;
};

}  // namespace zelcor::testkit
