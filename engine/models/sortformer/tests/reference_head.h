#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fastconformer_reference.h"

// A double-precision Sortformer head, written from its definition as plain loops.
namespace zelcor::sortformer::test {

using Vec = std::vector<double>;
using conformer_test::TensorValues;

struct HeadDims {
  int64_t d_model = 0;  // D, the encoder's width
  int64_t hidden = 0;   // H
  int64_t d_ff = 0;     // F
  int64_t speakers = 0;
  int64_t n_heads = 1;
  int64_t n_blocks = 0;
};

// Post-LN transformer block "<prefix>tf.blocks.<index>.*" over x [H, T]: softmax(q k^T / sqrt(hd)) v
// per head, LN(x + out), LN(x1 + ReLU feed-forward). Result [H, T].
Vec reference_transformer_block(const TensorValues& v, const std::string& prefix, int index, const HeadDims& dims,
                                const Vec& x, int64_t t);

// The head over the encoder output x [D, T]: the probabilities [S, T].
Vec reference_head(const TensorValues& v, const std::string& prefix, const HeadDims& dims, const Vec& x, int64_t t);

}  // namespace zelcor::sortformer::test
