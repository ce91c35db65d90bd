#pragma once

#include <cstdint>
#include <vector>

#include <ggml.h>

// The host self-attention mask of the batched step graph: B rows of W F16 values, the first p of
// each row open (0), the rest -inf. All utterances advance together, so one position opens in
// every row at once.
namespace zelcor::whisper {

struct BatchedSelfMask {
  int32_t width = 0;  // W, the n_kv the batched step graph is built for
  int32_t cap = 0;    // the cache's n_ctx
  int32_t batch = 0;
  std::vector<ggml_fp16_t> values;  // batch x width

  BatchedSelfMask(int32_t initial_width, int32_t capacity, int32_t n);

  // Before the step at position p: when p is past the width, widens to the first width x 2^k
  // above p (at most the cap) with the first p entries of every row open. True when the width
  // changed, so the step graph must be rebuilt.
  bool grow(int32_t p);

  // Opens position p in every row.
  void open(int32_t p);
};

}  // namespace zelcor::whisper
