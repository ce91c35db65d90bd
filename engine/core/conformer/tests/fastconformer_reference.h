#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A double-precision FastConformer encoder for the tests of the architectures that run one.
namespace zelcor::conformer_test {

// A tensor's values as the file holds them (ggml order), by name.
using TensorValues = std::function<std::vector<double>(const std::string& name)>;

struct ReferenceDims {
  int64_t n_layers = 0;
  int64_t d_model = 0;
  int64_t n_heads = 1;
  int64_t d_ff = 0;
  int64_t conv_kernel = 0;
  int64_t channels = 0;  // of the subsampling
  int64_t num_mels = 0;
  bool xscaling = false;  // the subsampled frames times sqrt(d_model)
};

// What differs from the plain encoder.
struct ReferenceVariant {
  bool causal = false;           // the subsampling pads 2 frames before and 1 after
  bool conv_layer_norm = false;  // the convolution module's "conv.bn.*" is a layer norm
  // Frames of zero padding of the depthwise convolution; -1: (conv_kernel - 1) / 2 on both sides.
  int64_t conv_left = -1;
  int64_t conv_right = -1;
  // Applied to the subsampled (and scaled) frames [D, T'] before the layers; it may change their
  // number (x then holds D x frames values).
  std::function<void(std::vector<double>& x, int64_t& frames)> before_layers;
  // The additive attention mask [T', T'] (keys fastest) for T' frames; none when empty.
  std::function<std::vector<double>(int64_t frames)> attention_mask;
};

// The encoder over mel [n_frames, num_mels] (band-major rows) with the file's "enc.pre_encode.*" and
// "enc.blocks.%d.*" values: the subsampling by 8, then conformer blocks with the batch norm from its
// running statistics and the query bias added to the queries, over the whole sequence. Result
// [D, T'] ("enc.final"), T' in `*frames`.
std::vector<double> reference_fastconformer(const TensorValues& values, const ReferenceDims& dims,
                                            const std::vector<float>& mel, int64_t n_frames, int64_t* frames,
                                            const ReferenceVariant& variant = {});

// sin / cos relative positions for T frames: 2T - 1 rows of d, from position T - 1 down.
std::vector<double> reference_positions(int64_t T, int64_t d);

}  // namespace zelcor::conformer_test
