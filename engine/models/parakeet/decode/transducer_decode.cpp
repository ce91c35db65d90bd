#include "models/parakeet/decode/transducer_decode.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/api/log.h"
#include "core/batch/parallel_for.h"
#include "core/batch/thread_rules.h"
#include "core/decode/lstm_cell.h"
#include "zelcor.h"

namespace zelcor::parakeet {
namespace {

constexpr int32_t kProjectionChunkRows = 32;

int32_t argmax(const float* v, int32_t n) { return static_cast<int32_t>(std::max_element(v, v + n) - v); }

int resolve_threads(int32_t threads) { return threads >= 1 ? threads : std::min(8, resolve_n_threads(0)); }

// The predictor, the joint and the encoder frames projected for the joint, for one call.
class Transducer {
  enum class Activation { Relu, Sigmoid, Tanh };

 public:
  Transducer(const ParakeetDecoder& d, const float* frames, int32_t T, int32_t threads)
      : p_(d.predictor),
        j_(d.joint),
        enc_(static_cast<size_t>(T) * static_cast<size_t>(d.joint.hidden)),
        pred_(static_cast<size_t>(d.joint.hidden)),
        hidden_(static_cast<size_t>(d.joint.hidden)),
        logits_(static_cast<size_t>(d.joint.outputs)),
        gates_(4 * static_cast<size_t>(d.predictor.hidden)),
        zeros_(static_cast<size_t>(d.predictor.hidden), 0.0f),
        next_(make_lstm_state(static_cast<int32_t>(d.predictor.layers.size()), d.predictor.hidden)),
        activation_(d.joint.activation == "relu"      ? Activation::Relu
                    : d.joint.activation == "sigmoid" ? Activation::Sigmoid
                                                      : Activation::Tanh) {
    project(frames, T, threads);
  }

  // Feeds `token` (-1: a zero input) through every layer from `state` into the pending state and
  // projects the last layer's output for the joint.
  void predict(int32_t token, const LstmState& state) {
    const int32_t h = p_.hidden;
    const float* x = token >= 0 ? p_.embed.data() + static_cast<ptrdiff_t>(token) * h : zeros_.data();
    const bool table = p_.embed_gates.size() == static_cast<size_t>(p_.vocab) * gates_.size();
    for (size_t l = 0; l < p_.layers.size(); ++l) {
      const LstmLayer& layer = p_.layers[l];
      if (l == 0 && table) {
        // The zero input's gates are the bias; a token's come from its row of the table.
        const float* g = token >= 0 ? p_.embed_gates.data() + static_cast<ptrdiff_t>(token) * 4 * h : layer.bias.data();
        std::copy(g, g + 4 * static_cast<ptrdiff_t>(h), gates_.begin());
        lstm_cell_step_from_input(gates_.data(), state.h[l].data(), state.c[l].data(), layer.wh.data(), h,
                                  next_.h[l].data(), next_.c[l].data());
      } else {
        lstm_cell_step(x, state.h[l].data(), state.c[l].data(), layer.wx.data(), layer.wh.data(), layer.bias.data(),
                       h, next_.h[l].data(), next_.c[l].data(), gates_.data());
      }
      x = next_.h[l].data();
    }
    std::copy(j_.pred_b.begin(), j_.pred_b.end(), pred_.begin());
    cblas_sgemv(CblasRowMajor, CblasNoTrans, j_.hidden, h, 1.0f, j_.pred_w.data(), h, x, 1, 1.0f, pred_.data(), 1);
  }

  // The N logits of frame t against the pending prediction.
  const float* joint(int32_t t) {
    const float* e = enc_.data() + static_cast<ptrdiff_t>(t) * j_.hidden;
    for (int32_t k = 0; k < j_.hidden; ++k) {
      const float z = e[k] + pred_[static_cast<size_t>(k)];
      hidden_[static_cast<size_t>(k)] = activation_ == Activation::Relu      ? std::max(z, 0.0f)
                                        : activation_ == Activation::Sigmoid ? 1.0f / (1.0f + std::exp(-z))
                                                                             : std::tanh(z);
    }
    std::copy(j_.out_b.begin(), j_.out_b.end(), logits_.begin());
    cblas_sgemv(CblasRowMajor, CblasNoTrans, j_.outputs, j_.hidden, 1.0f, j_.out_w.data(), j_.hidden, hidden_.data(),
                1, 1.0f, logits_.data(), 1);
    return logits_.data();
  }

  // The pending state becomes `state`'s (after an emission).
  void commit(LstmState& state) { std::swap(state, next_); }

 private:
  // enc_ = frames · enc_wᵀ + enc_b (T rows of J), chunks of rows spread over the threads.
  void project(const float* frames, int32_t T, int32_t threads) {
    const int32_t J = j_.hidden, D = j_.d_enc;
    const int32_t chunks = (T + kProjectionChunkRows - 1) / kProjectionChunkRows;
    parallel_for(chunks, threads, [&](int chunk) {
      const int32_t first = chunk * kProjectionChunkRows;
      const int32_t n = std::min(kProjectionChunkRows, T - first);
      float* out = enc_.data() + static_cast<ptrdiff_t>(first) * J;
      for (int32_t r = 0; r < n; ++r) std::copy(j_.enc_b.begin(), j_.enc_b.end(), out + static_cast<ptrdiff_t>(r) * J);
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, J, D, 1.0f, frames + static_cast<ptrdiff_t>(first) * D,
                  D, j_.enc_w.data(), D, 1.0f, out, J);
      return true;
    });
  }

  const PredictorWeights& p_;
  const JointWeights& j_;
  std::vector<float> enc_, pred_, hidden_, logits_, gates_, zeros_;
  LstmState next_;
  Activation activation_;  // the joint's, named once per call rather than per value
};

bool valid_call(const ParakeetDecoder& d, const float* frames, int32_t T, int32_t D, const char* name) {
  if (frames == nullptr || T < 1 || D < 1) return false;
  if (D == d.joint.d_enc) return true;
  log_printf(ZELCOR_LOG_ERROR, "%s: enc d_model mismatch (got %d, expected %d)", name, D, d.joint.d_enc);
  return false;
}

int cap_reached(const char* name, int64_t cap) {
  log_printf(ZELCOR_LOG_ERROR, "%s: hit iteration cap (%lld) — pathological logits or loop bug", name,
             static_cast<long long>(cap));
  return ZELCOR_ERR_BACKEND;
}

// The plain transducer loop over T frames from `state` and `last`; false at the iteration cap.
bool rnnt_loop(const ParakeetDecoder& d, Transducer& tr, int32_t T, LstmState& state, int32_t& last,
               int32_t frame_offset, std::vector<EmittedToken>& out) {
  const int32_t V = d.predictor.vocab, M = d.max_symbols;
  const int64_t cap = transducer_iteration_cap(T);
  int64_t n = 0;
  int32_t t = 0, s = 0;
  bool predict = true;
  do {
    if (predict) tr.predict(last, state);
    const float* logits = tr.joint(t);
    const int32_t k = argmax(logits, V);
    if (k == d.blank) {
      ++t;
      s = 0;
      predict = false;
    } else {
      out.push_back({k, token_confidence(logits, V), t + frame_offset, 1});
      tr.commit(state);
      last = k;
      predict = true;
      if (M > 0 && s + 1 >= M) {
        ++t;
        s = 0;
      } else {
        ++s;
      }
    }
    ++n;
  } while (t < T && n < cap);
  return n < cap;
}

}  // namespace

int64_t transducer_iteration_cap(int32_t T) { return 16 * static_cast<int64_t>(T) + 1024; }

float token_confidence(const float* logits, int32_t V) {
  const double log_v = std::log(static_cast<double>(V));
  if (log_v <= 0.0) return 1.0f;
  const float max = *std::max_element(logits, logits + V);
  std::vector<float> e(static_cast<size_t>(V));
  double sum = 0.0;
  for (int32_t i = 0; i < V; ++i) {
    e[static_cast<size_t>(i)] = std::exp(logits[i] - max);
    sum += e[static_cast<size_t>(i)];
  }
  const float inverse = static_cast<float>(1.0 / sum);
  double entropy = 0.0;
  for (float x : e) {
    const float p = x * inverse;
    entropy -= static_cast<double>(p) * std::log(static_cast<double>(p) + 1e-10);
  }
  return static_cast<float>(1.0 - entropy / log_v);
}

int decode_tdt(const ParakeetDecoder& d, const float* frames, int32_t T, int32_t D, int32_t threads,
               std::vector<EmittedToken>& out) {
  if (!valid_call(d, frames, T, D, "parakeet decoder") || d.durations.empty()) return ZELCOR_ERR_INVALID_ARGUMENT;
  Transducer tr(d, frames, T, resolve_threads(threads));
  LstmState state = make_lstm_state(static_cast<int32_t>(d.predictor.layers.size()), d.predictor.hidden);
  const int32_t V = d.predictor.vocab, M = d.max_symbols, E = static_cast<int32_t>(d.durations.size());
  const int64_t cap = transducer_iteration_cap(T);
  int64_t n = 0;
  int32_t t = 0, s = 0, last = -1;
  bool predict = true;
  do {
    if (predict) tr.predict(last, state);
    const float* logits = tr.joint(t);
    const int32_t k = argmax(logits, V);
    const int32_t duration = E < 2 ? d.durations[0] : d.durations[static_cast<size_t>(argmax(logits + V, E))];
    if (k == d.blank) {
      predict = false;
    } else {
      out.push_back({k, token_confidence(logits, V), t, duration});
      tr.commit(state);
      last = k;
      predict = true;
    }
    // A duration from the file may reach past the clip, or past the frame index's range.
    t = static_cast<int32_t>(std::min<int64_t>(int64_t{t} + duration, T));
    ++n;
    if (duration > 0) {
      s = 0;
    } else if (M >= 1 && s + 1 >= M) {
      s = 0;
      ++t;
    } else if (M >= 1 && k == d.blank && n + (M - s - 1) < cap) {
      // A blank that would stay: the steps left at this frame are counted and the frame advances.
      n += M - s - 1;
      s = 0;
      ++t;
    } else {
      ++s;
    }
  } while (t < T && n < cap);
  return n < cap ? ZELCOR_OK : cap_reached("parakeet decoder", cap);
}

int decode_rnnt(const ParakeetDecoder& d, const float* frames, int32_t T, int32_t D, int32_t threads,
                std::vector<EmittedToken>& out) {
  if (!valid_call(d, frames, T, D, "parakeet decoder (rnnt)")) return ZELCOR_ERR_INVALID_ARGUMENT;
  Transducer tr(d, frames, T, resolve_threads(threads));
  LstmState state = make_lstm_state(static_cast<int32_t>(d.predictor.layers.size()), d.predictor.hidden);
  int32_t last = -1;
  if (!rnnt_loop(d, tr, T, state, last, 0, out))
    return cap_reached("parakeet decoder (rnnt)", transducer_iteration_cap(T));
  return ZELCOR_OK;
}

int decode_rnnt_stream(const ParakeetDecoder& d, const float* frames, int32_t T, int32_t D, LstmState& state,
                       int32_t& last_token, int32_t frame_offset, int32_t threads, std::vector<EmittedToken>& out) {
  if (frames == nullptr || T < 1 || D < 1) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (d.head_kind != HeadKind::Rnnt) {
    log_printf(ZELCOR_LOG_ERROR,
               "parakeet decoder (rnnt-stream): streaming decode requires an RNN-T head; this model's head is not "
               "RNN-T");
    return ZELCOR_ERR_NOT_IMPLEMENTED;
  }
  if (!valid_call(d, frames, T, D, "parakeet decoder (rnnt-stream)")) return ZELCOR_ERR_INVALID_ARGUMENT;
  const size_t layers = d.predictor.layers.size(), hidden = static_cast<size_t>(d.predictor.hidden);
  bool shaped = state.h.size() == layers && state.c.size() == layers;
  for (size_t l = 0; shaped && l < layers; ++l) shaped = state.h[l].size() == hidden && state.c[l].size() == hidden;
  if (!shaped) {
    state = make_lstm_state(static_cast<int32_t>(layers), d.predictor.hidden);
    last_token = -1;
  }
  Transducer tr(d, frames, T, resolve_threads(threads));
  LstmState current = state;
  int32_t last = last_token;
  if (!rnnt_loop(d, tr, T, current, last, frame_offset, out)) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet decoder (rnnt-stream): hit iteration cap (%lld)",
               static_cast<long long>(transducer_iteration_cap(T)));
    return ZELCOR_ERR_BACKEND;
  }
  state = std::move(current);
  last_token = last;
  return ZELCOR_OK;
}

}  // namespace zelcor::parakeet
