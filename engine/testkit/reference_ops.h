#pragma once

#include <cstdint>
#include <vector>

// Plain double-precision reference implementations of the neural-network operations the
// engine builds from ggml, for checking graph code. Matrices are row-major: a row holds
// ggml's ne[0] elements, so a ggml tensor [ne0, ne1] is ne1 rows of ne0 values.
namespace zelcor::testkit::ref {

using Vec = std::vector<double>;

Vec to_double(const std::vector<float>& values);

// ggml_mul_mat(a, b): a is n rows of k, b is m rows of k; the result is m rows of n,
// result[i][j] = sum over k of a[j][k] * b[i][k].
Vec matmul(const Vec& a, int64_t n, const Vec& b, int64_t m, int64_t k);

// Layer normalisation of each row of `width` values (zero mean, unit variance, then eps inside the root).
Vec layer_norm(const Vec& x, int64_t width, double eps);

// Softmax of each row of `width` values after adding `mask` (same shape, or empty), with a scale.
Vec softmax(const Vec& x, int64_t width, const Vec& mask, double scale);

// Each row of `width` values minus the row's log-sum-exp.
Vec log_softmax(const Vec& x, int64_t width);

// Single-head attention: q is n_q rows of d, k and v are n_kv rows of d, mask is n_q rows of n_kv
// (additive, may be empty); softmax(q k^T * scale + mask) v gives n_q rows of d.
Vec attention(const Vec& q, const Vec& k, const Vec& v, int64_t n_q, int64_t n_kv, int64_t d, const Vec& mask,
              double scale);

// 1-D convolution: input has c_in channels of `length` samples, kernel has c_out x c_in x k weights;
// the result has c_out channels of (length + 2 padding - dilation (k - 1) - 1) / stride + 1 samples.
Vec conv1d(const Vec& input, int64_t c_in, int64_t length, const Vec& kernel, int64_t c_out, int64_t k,
           int64_t stride, int64_t padding, int64_t dilation);

// Depthwise 1-D convolution: every channel with its own kernel of k weights.
Vec conv1d_depthwise(const Vec& input, int64_t channels, int64_t length, const Vec& kernel, int64_t k,
                     int64_t stride, int64_t padding, int64_t dilation);

// Rotary position embedding of n_pos rows, each holding `head_dim` values, at positions `pos`;
// only the first n_dims values rotate. Normal mode pairs neighbours (2i, 2i+1), NEOX mode pairs
// i with i + n_dims/2. theta_i = pos * base^(-2i/n_dims).
Vec rope(const Vec& x, int64_t head_dim, const std::vector<int32_t>& pos, int64_t n_dims, double base, bool neox);

Vec gelu_erf(const Vec& x);
Vec silu(const Vec& x);
Vec tanh(const Vec& x);

// Rows of `width` values normalised without bias, times a per-column gain.
Vec gained_norm(const Vec& x, int64_t width, const Vec& gain, double eps = 1e-5);

// a plus b, b repeated over a (a bias added to every row).
Vec plus(Vec a, const Vec& b);

// x (rows of `in`) through a weight [in, out], stored as `out` rows of `in`.
Vec project(const Vec& w, int64_t out, const Vec& x, int64_t in);

// Head h's hd values out of each row of `width` values.
Vec head_of(const Vec& x, int64_t width, int64_t hd, int64_t h);

// Multi-head attention of queries [n_q, d] over keys and values [n_kv, d] (heads of d / heads
// values, scaled by 1 / sqrt of that); causal when asked.
Vec multi_head(const Vec& q, const Vec& k, const Vec& v, int64_t n_q, int64_t n_kv, int64_t d, int64_t heads,
               bool causal);

// Group normalisation: `channels` channels of `length` values split into `groups` groups of
// consecutive channels, each normalised over all its values.
Vec group_norm(const Vec& x, int64_t channels, int64_t length, int64_t groups, double eps);

// The largest |a - b| / max(|b|, floor) over the elements.
double max_relative_error(const std::vector<float>& actual, const Vec& expected, double floor = 1e-3);

// The largest |a - b| over the largest |b| (infinite when the sizes differ).
double peak_scaled_error(const std::vector<float>& actual, const Vec& expected);

}  // namespace zelcor::testkit::ref
