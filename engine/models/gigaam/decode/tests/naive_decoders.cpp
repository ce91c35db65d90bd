#include "naive_decoders.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zelcor::gigaam::test {
namespace {

using Vec = std::vector<double>;

// out[r] = b[r] + sum_k w[r][k] * x[k] for `n_rows` rows of `n_cols`.
Vec affine(const std::vector<float>& w, const std::vector<float>& b, const Vec& x, int32_t n_rows,
           int32_t n_cols) {
  Vec out(static_cast<size_t>(n_rows));
  for (int32_t r = 0; r < n_rows; ++r) {
    double acc = b[static_cast<size_t>(r)];
    for (int32_t k = 0; k < n_cols; ++k) {
      acc += static_cast<double>(
                 w[static_cast<size_t>(r) * static_cast<size_t>(n_cols) + static_cast<size_t>(k)]) *
             x[static_cast<size_t>(k)];
    }
    out[static_cast<size_t>(r)] = acc;
  }
  return out;
}

Vec row_of(const std::vector<float>& values, int32_t row, int32_t width) {
  const auto first = values.begin() + static_cast<ptrdiff_t>(row) * width;
  return Vec(first, first + width);
}

double sigmoid(double z) { return 1.0 / (1.0 + std::exp(-z)); }

struct LstmState {
  Vec h;
  Vec c;
};

LstmState lstm(const GigaamLstmHost& layer, const Vec& x, const LstmState& s, int32_t H) {
  const std::vector<float> zero_bias(4 * static_cast<size_t>(H), 0.0f);
  const Vec from_x = affine(layer.wx, layer.bias, x, 4 * H, H);
  const Vec from_h = affine(layer.wh, zero_bias, s.h, 4 * H, H);
  LstmState next{Vec(static_cast<size_t>(H)), Vec(static_cast<size_t>(H))};
  for (size_t j = 0; j < static_cast<size_t>(H); ++j) {
    const auto gate = [&](size_t g) {
      return from_x[g * static_cast<size_t>(H) + j] + from_h[g * static_cast<size_t>(H) + j];
    };
    const double i = sigmoid(gate(0));
    const double f = sigmoid(gate(1));
    const double g = std::tanh(gate(2));
    const double o = sigmoid(gate(3));
    next.c[j] = f * s.c[j] + i * g;
    next.h[j] = o * std::tanh(next.c[j]);
  }
  return next;
}

// Index of the first maximum; updates the smallest best-to-runner-up gap.
int32_t best_of(const Vec& scores, double& min_margin) {
  const auto best = static_cast<int32_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
  for (size_t k = 0; k < scores.size(); ++k) {
    if (static_cast<int32_t>(k) != best)
      min_margin = std::min(min_margin, scores[static_cast<size_t>(best)] - scores[k]);
  }
  return best;
}

}  // namespace

NaiveDecoded naive_rnnt(const GigaamHostDecoder& host, const GigaamHeadDims& dims,
                        const std::vector<float>& rows, int32_t T, int32_t max_symbols) {
  const int32_t D = dims.d_model;
  const int32_t H = dims.pred_hidden;
  const int32_t J = dims.joint_hidden;
  const int32_t V = dims.joint_num_classes;
  const int32_t blank = V - 1;
  NaiveDecoded out;
  LstmState state{Vec(static_cast<size_t>(H), 0.0), Vec(static_cast<size_t>(H), 0.0)};
  LstmState pending = lstm(host.lstm[0], Vec(static_cast<size_t>(H), 0.0), state, H);
  for (int32_t t = 0; t < T; ++t) {
    const Vec enc = affine(host.joint_enc_w, host.joint_enc_b, row_of(rows, t, D), J, D);
    for (int32_t emitted = 0; emitted < max_symbols; ++emitted) {
      const Vec pred = affine(host.joint_pred_w, host.joint_pred_b, pending.h, J, H);
      Vec hidden(static_cast<size_t>(J));
      for (size_t k = 0; k < hidden.size(); ++k) hidden[k] = std::max(enc[k] + pred[k], 0.0);
      const int32_t token = best_of(affine(host.joint_out_w, host.joint_out_b, hidden, V, J), out.min_margin);
      if (token == blank) break;
      out.ids.push_back(token);
      out.frames.push_back(t);
      state = pending;
      pending = lstm(host.lstm[0], row_of(host.pred_embed, token, H), state, H);
    }
  }
  return out;
}

std::vector<double> naive_ctc_log_probs(const GigaamHostDecoder& host, const GigaamHeadDims& dims,
                                        const std::vector<float>& rows, int32_t T) {
  const int32_t D = dims.d_model;
  const int32_t C = dims.head_num_classes;
  std::vector<double> out;
  for (int32_t t = 0; t < T; ++t) {
    const Vec logits = affine(host.ctc_w, host.ctc_b, row_of(rows, t, D), C, D);
    double sum = 0.0;
    for (const double v : logits) sum += std::exp(v);
    for (const double v : logits) out.push_back(v - std::log(sum));
  }
  return out;
}

NaiveDecoded naive_ctc(const GigaamHostDecoder& host, const GigaamHeadDims& dims,
                       const std::vector<float>& rows, int32_t T) {
  const int32_t C = dims.head_num_classes;
  const std::vector<double> log_probs = naive_ctc_log_probs(host, dims, rows, T);
  NaiveDecoded out;
  int32_t previous = -1;
  for (int32_t t = 0; t < T; ++t) {
    const auto first = log_probs.begin() + static_cast<ptrdiff_t>(t) * C;
    const int32_t token = best_of(Vec(first, first + C), out.min_margin);
    if (token != previous && token != C - 1) {
      out.ids.push_back(token);
      out.frames.push_back(t);
    }
    previous = token;
  }
  return out;
}

}  // namespace zelcor::gigaam::test
