#pragma once

#include <cstdint>

#include "testkit/reference_ops.h"

// Plain double-precision references of the operations of decoder-only language models, in the
// row-major layout of reference_ops.h.
namespace zelcor::testkit::ref {

// Each row of `width` values divided by the root of its mean square plus eps.
Vec rms_norm(const Vec& x, int64_t width, double eps);

// Rows of 2 x width values, the gate half first: SiLU(gate) * up, rows of `width` values.
Vec swiglu(const Vec& gate_up, int64_t width);

// Grouped-query attention: q is n_q rows of n_head x head_dim, k and v are n_kv rows of
// n_head_kv x head_dim; query head h reads key and value head h / (n_head / n_head_kv). mask is
// n_q rows of n_kv (additive, may be empty) shared by the heads. Gives n_q rows of n_head x head_dim.
Vec gqa_attention(const Vec& q, const Vec& k, const Vec& v, int64_t n_q, int64_t n_kv, int64_t n_head,
                  int64_t n_head_kv, int64_t head_dim, const Vec& mask, double scale);

}  // namespace zelcor::testkit::ref
