#pragma once

#include <cstdint>
#include <vector>

// Sequence geometry of a block-attention conformer whose layers may halve the sequence: the block
// layout per distinct length, and the host values of its position rows and masks.
namespace zelcor::granite_conformer {

// The frames one or more consecutive layers see.
struct BlockGeometry {
  int64_t t = 0;                 // sequence length
  int64_t n_blocks = 0;          // ceil(t / block length)
  std::vector<int64_t> lengths;  // per utterance at this length; empty for a single utterance
  bool needs_zero_pad(int64_t block_len) const { return n_blocks * block_len > t; }
  bool needs_frame_mask() const;  // some utterance is shorter than t
};

struct BlockPlan {
  std::vector<BlockGeometry> geometries;  // in order of first use
  std::vector<int> layer_geometry;        // index into geometries for each layer
  int64_t t_enc = 0;                      // length after the last halving
  std::vector<int64_t> lengths;           // per utterance after the last halving
  int collapsed_at = -1;                  // halving layer reached with fewer than 2 frames, else -1
};

// Follows t frames (and the utterance lengths, empty for one utterance, t their maximum) through
// n_layers layers, halving after each layer listed in halving_layers. A layer's geometry is that of
// its input. Stops at the first halving layer that meets fewer than 2 frames (collapsed_at).
BlockPlan plan_block_geometry(int n_layers, int block_len, const std::vector<int>& halving_layers, int64_t t,
                              const std::vector<int64_t>& lengths);

// Embedding row of each of the 2 block_len - 1 query-key distances, as the attention reads them:
// entry k is max_distance + (block_len - 1 - k).
std::vector<int32_t> block_pos_rows(int block_len, int max_distance);

// Additive score mask [block_len, block_len, n_blocks * B] (key fastest): -1e30 on keys past an
// utterance's length, so a block without any valid frame is masked everywhere (uniform softmax).
std::vector<float> block_pad_mask(int block_len, int64_t t, const std::vector<int64_t>& lengths);

// A block length a file gives: 0 when one block's masks and attention scores (block_len x block_len x
// (n_heads + 1) x 8 bytes) stay within what the file's tensor_bytes allow (require_run_bytes_within_file),
// else 4 with the line that names `key`. The position table ties the block to a length, not to bytes:
// a head of one value makes a table of any length small.
int require_block_within_file(const char* caller, const char* key, int64_t block_len, int64_t n_heads,
                              int64_t tensor_bytes);

// [t, B]: 1 on the frames of each utterance, 0 past its length; all ones without lengths.
std::vector<float> frame_mask(int64_t t, const std::vector<int64_t>& lengths);

}  // namespace zelcor::granite_conformer
