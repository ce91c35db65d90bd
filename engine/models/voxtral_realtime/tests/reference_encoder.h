#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A double-precision reference of the Voxtral realtime audio encoder, written as plain loops over
// its definition: two kernel-3 convolutions padded on the left only (two zero frames, stride 1; one
// zero frame, stride 2) with bias and exact GELU; pre-norm layers of RMS norm, NEOX rotary
// attention over a causal sliding window and a SwiGLU feed-forward with a down bias; a final RMS
// norm; groups of `downsample` frames stacked and mapped through linear, GELU, linear.
namespace zelcor::voxtral_realtime::test {

struct ReferenceEncoderDims {
  int64_t n_layers = 0, d_model = 0, n_heads = 0, head_dim = 0, ffn_dim = 0, mel_bins = 0, window = 0,
          downsample = 0, hidden = 0;
  double rope_theta = 1000000.0, eps = 1e-5;
};

// `weights` by tensor name; `mel` is bin-major (mel_bins rows of n_frames). Returns n_tokens rows of
// `hidden` values.
std::vector<double> reference_encoder(const std::map<std::string, std::vector<float>>& weights,
                                      const ReferenceEncoderDims& dims, const std::vector<float>& mel,
                                      int64_t n_frames, int64_t* n_tokens);

}  // namespace zelcor::voxtral_realtime::test
