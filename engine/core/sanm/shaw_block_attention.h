#pragma once

#include <cstdint>

struct ggml_context;
struct ggml_tensor;

// Block attention with Shaw relative positions: the sequence is cut into N blocks of C frames,
// each block attends only to itself and its scores carry a learned per-distance term.
namespace zelcor::granite_conformer {

struct ShawAttnWeights {
  ggml_tensor* norm_w = nullptr;       // d
  ggml_tensor* norm_b = nullptr;       // d
  ggml_tensor* wq = nullptr;           // d x H*D
  ggml_tensor* wkv = nullptr;          // d x 2*H*D: keys, then values
  ggml_tensor* rel_pos_emb = nullptr;  // D x n_dist
  ggml_tensor* wo = nullptr;           // H*D x d
  ggml_tensor* bo = nullptr;           // d, may be null
};

// C (low 32 bits) and N (high 32 bits) packed into one value.
constexpr uint64_t pack_blocks(uint32_t block_len, uint32_t n_blocks) {
  return static_cast<uint64_t>(n_blocks) << 32 | block_len;
}

// Skews position scores [R, C, ...] (R distances per query): a zero is put in front of each row,
// the data is read as C-wide rows, the first is dropped and the rest read as R x C again. The
// first C values of row i are then the scores of the C keys for query i. Result contiguous.
ggml_tensor* shaw_rel_shift(ggml_context* ctx, ggml_tensor* pos);

// The pre-normed attention sub-layer, without residual: x [d, T_enc, B] -> [d, T_enc, B].
// zero_pad [d, N*C - T_enc, B] supplies the padding frames (may be null when T_enc == N*C);
// block_mask [C, C, 1, N*B] is added to the scores; dist_idx (int32, R) picks the embedding of
// each relative distance. Returns null, with an error logged, when padding is needed and
// zero_pad is missing.
ggml_tensor* shaw_block_attn(ggml_context* ctx, ggml_tensor* x, ggml_tensor* zero_pad,
                             ggml_tensor* block_mask, const ShawAttnWeights& w, int n_heads, int head_dim,
                             float eps, uint64_t blocks, int64_t t_enc, ggml_tensor* dist_idx);

}  // namespace zelcor::granite_conformer
