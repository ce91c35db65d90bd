#include "reference_transducer.h"

#include <algorithm>
#include <cmath>

namespace zelcor::parakeet::test {
namespace {

using Vec = std::vector<double>;

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// rows x cols matrix (row-major floats) times v.
Vec product(const std::vector<float>& m, int64_t rows, int64_t cols, const Vec& v, const std::vector<float>& bias) {
  Vec out(static_cast<size_t>(rows));
  for (int64_t r = 0; r < rows; ++r) {
    double sum = bias[static_cast<size_t>(r)];
    for (int64_t c = 0; c < cols; ++c) sum += m[static_cast<size_t>(r * cols + c)] * v[static_cast<size_t>(c)];
    out[static_cast<size_t>(r)] = sum;
  }
  return out;
}

struct State {
  std::vector<Vec> h, c;
};

class Model {
 public:
  Model(const ParakeetDecoder& d, const std::vector<float>& frames, int32_t T) : d_(d) {
    const int64_t D = d.joint.d_enc;
    for (int32_t t = 0; t < T; ++t) {
      Vec x(frames.begin() + t * D, frames.begin() + (t + 1) * D);
      enc_.push_back(product(d.joint.enc_w, d.joint.hidden, D, x, d.joint.enc_b));
    }
    const size_t H = static_cast<size_t>(d.predictor.hidden);
    state_.h.assign(d.predictor.layers.size(), Vec(H, 0.0));
    state_.c = state_.h;
  }

  void predict(int32_t token) {
    const int64_t H = d_.predictor.hidden;
    Vec x(static_cast<size_t>(H), 0.0);
    if (token >= 0) {
      for (int64_t i = 0; i < H; ++i) x[static_cast<size_t>(i)] = d_.predictor.embed[static_cast<size_t>(token * H + i)];
    }
    next_ = state_;
    for (size_t l = 0; l < d_.predictor.layers.size(); ++l) {
      const LstmLayer& layer = d_.predictor.layers[l];
      const Vec zero(static_cast<size_t>(4 * H), 0.0);
      const std::vector<float> no_bias(static_cast<size_t>(4 * H), 0.0f);
      const Vec gx = product(layer.wx, 4 * H, H, x, layer.bias);
      const Vec gh = product(layer.wh, 4 * H, H, state_.h[l], no_bias);
      for (int64_t j = 0; j < H; ++j) {
        const auto g = [&](int64_t gate) { return gx[static_cast<size_t>(gate * H + j)] + gh[static_cast<size_t>(gate * H + j)]; };
        const double c = sigmoid(g(1)) * state_.c[l][static_cast<size_t>(j)] + sigmoid(g(0)) * std::tanh(g(2));
        next_.c[l][static_cast<size_t>(j)] = c;
        next_.h[l][static_cast<size_t>(j)] = sigmoid(g(3)) * std::tanh(c);
      }
      x = next_.h[l];
    }
    pred_ = product(d_.joint.pred_w, d_.joint.hidden, H, x, d_.joint.pred_b);
  }

  Vec joint(int32_t t) const {
    Vec a(static_cast<size_t>(d_.joint.hidden));
    for (size_t k = 0; k < a.size(); ++k) {
      const double z = enc_[static_cast<size_t>(t)][k] + pred_[k];
      a[k] = d_.joint.activation == "relu" ? std::max(z, 0.0) : d_.joint.activation == "sigmoid" ? sigmoid(z) : std::tanh(z);
    }
    return product(d_.joint.out_w, d_.joint.outputs, d_.joint.hidden, a, d_.joint.out_b);
  }

  void commit() { state_ = next_; }

 private:
  const ParakeetDecoder& d_;
  std::vector<Vec> enc_;
  State state_, next_;
  Vec pred_;
};

int32_t argmax(const Vec& v, size_t first, size_t n) {
  return static_cast<int32_t>(std::max_element(v.begin() + static_cast<ptrdiff_t>(first),
                                               v.begin() + static_cast<ptrdiff_t>(first + n)) -
                              v.begin() - static_cast<ptrdiff_t>(first));
}

double confidence(const Vec& logits, int32_t V) {
  const double max = *std::max_element(logits.begin(), logits.begin() + V);
  double sum = 0.0;
  for (int32_t i = 0; i < V; ++i) sum += std::exp(logits[static_cast<size_t>(i)] - max);
  double entropy = 0.0;
  for (int32_t i = 0; i < V; ++i) {
    const double p = std::exp(logits[static_cast<size_t>(i)] - max) / sum;
    entropy -= p * std::log(p + 1e-10);
  }
  return 1.0 - entropy / std::log(static_cast<double>(V));
}

}  // namespace

std::vector<ReferenceToken> reference_tdt(const ParakeetDecoder& d, const std::vector<float>& frames, int32_t T) {
  Model m(d, frames, T);
  const int32_t V = d.predictor.vocab, M = d.max_symbols;
  const size_t E = d.durations.size();
  std::vector<ReferenceToken> out;
  int32_t t = 0, s = 0, last = -1;
  bool fresh = true;
  while (t < T) {
    if (fresh) m.predict(last);
    const Vec logits = m.joint(t);
    const int32_t k = argmax(logits, 0, static_cast<size_t>(V));
    const int32_t duration = E < 2 ? d.durations[0] : d.durations[static_cast<size_t>(argmax(logits, static_cast<size_t>(V), E))];
    fresh = k != d.blank;
    if (fresh) {
      out.push_back({k, confidence(logits, V), t, duration});
      m.commit();
      last = k;
    }
    t += duration;
    // At most M steps stay on one frame.
    if (duration > 0) {
      s = 0;
    } else if (k == d.blank || ++s >= M) {
      s = 0;
      ++t;
    }
  }
  return out;
}

std::vector<ReferenceToken> reference_rnnt(const ParakeetDecoder& d, const std::vector<float>& frames, int32_t T) {
  Model m(d, frames, T);
  const int32_t V = d.predictor.vocab;
  std::vector<ReferenceToken> out;
  int32_t t = 0, s = 0, last = -1;
  bool fresh = true;
  while (t < T) {
    if (fresh) m.predict(last);
    const Vec logits = m.joint(t);
    const int32_t k = argmax(logits, 0, static_cast<size_t>(V));
    fresh = k != d.blank;
    if (!fresh) {
      ++t;
      s = 0;
      continue;
    }
    out.push_back({k, confidence(logits, V), t, 1});
    m.commit();
    last = k;
    if (++s >= d.max_symbols) {
      ++t;
      s = 0;
    }
  }
  return out;
}

}  // namespace zelcor::parakeet::test
