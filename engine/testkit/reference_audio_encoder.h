#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "testkit/reference_ops.h"

// A double-precision Whisper-style audio encoder written as plain loops: two kernel-3 convolutions
// with GELU (the second of stride 2), learned absolute positions, pre-norm layers of attention
// without a key bias and a GELU feed-forward, and a final layer norm, all with eps 1e-5.
namespace zelcor::testkit::ref {

struct AudioEncoderDims {
  int64_t n_mels = 0;
  int64_t d_model = 0;
  int64_t ffn_dim = 0;
  int64_t n_heads = 0;
  int64_t n_layers = 0;
};

// The values of a tensor by its file name: "enc.conv.0.weight", "enc.pos_emb.weight",
// "enc.blocks.<i>.*" and "<final_norm>.weight" / ".bias".
using TensorValues = std::function<Vec(const std::string& name)>;

// mel holds `frames` frames (even), each a row of n_mels values; the result is frames / 2 rows of
// d_model values after the final norm. The first frames / 2 rows of the position table are added.
Vec reference_audio_encoder(const TensorValues& weight, const AudioEncoderDims& dims,
                            const std::string& final_norm, const Vec& mel, int64_t frames);

// W x + b for n rows of `in` values; W is `out` rows of `in`, b empty for none.
Vec affine(const Vec& x, int64_t n, int64_t in, const Vec& w, int64_t out, const Vec& b);

// Layer norm of each row of `width` values with eps, times w, plus b.
Vec layer_norm_affine(const Vec& x, int64_t width, const Vec& w, const Vec& b, double eps);

}  // namespace zelcor::testkit::ref
