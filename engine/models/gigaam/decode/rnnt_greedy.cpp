#include <cblas.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/api/log.h"
#include "core/batch/parallel_for.h"
#include "models/gigaam/decode/gigaam_decode.h"

namespace zelcor::gigaam {
namespace {

bool holds(const std::vector<float>& v, size_t expected, const char* name) {
  if (v.size() == expected) return true;
  log_printf(ZELCOR_LOG_ERROR, "gigaam decoder (rnnt): host head shape mismatch (%s=%zu expected=%zu)", name,
             v.size(), expected);
  return false;
}

bool host_matches(const GigaamHostDecoder& host, const GigaamHeadDims& dims) {
  const size_t d = static_cast<size_t>(dims.d_model);
  const size_t h = static_cast<size_t>(dims.pred_hidden);
  const size_t j = static_cast<size_t>(dims.joint_hidden);
  const size_t v = static_cast<size_t>(dims.joint_num_classes);
  if (host.lstm.empty()) {
    log_printf(ZELCOR_LOG_ERROR, "gigaam decoder (rnnt): host head shape mismatch (no predictor layer)");
    return false;
  }
  const GigaamLstmHost& layer = host.lstm.front();
  return holds(host.pred_embed, v * h, "pred_embed") && holds(layer.wx, 4 * h * h, "lstm.0.wx") &&
         holds(layer.wh, 4 * h * h, "lstm.0.wh") && holds(layer.bias, 4 * h, "lstm.0.bias") &&
         holds(host.embed_gates, v * 4 * h, "embed_gates") && holds(host.joint_enc_w, j * d, "joint_enc_w") &&
         holds(host.joint_enc_b, j, "joint_enc_b") && holds(host.joint_pred_w, j * h, "joint_pred_w") &&
         holds(host.joint_pred_b, j, "joint_pred_b") && holds(host.joint_out_w, v * j, "joint_out_w") &&
         holds(host.joint_out_wt, j * v, "joint_out_wt") && holds(host.joint_out_b, v, "joint_out_b");
}

// Rows per encoder projection product when the projection is spread over threads.
constexpr int32_t kProjectionChunkRows = 32;

// E = rows · joint_enc_wᵀ + joint_enc_b (T rows of J), in chunks of rows spread over `threads`.
void project_encoder(const GigaamHostDecoder& host, int32_t D, int32_t J, const float* rows, int32_t T,
                     int32_t threads, float* enc) {
  const int32_t chunks = (T + kProjectionChunkRows - 1) / kProjectionChunkRows;
  parallel_for(chunks, threads, [&](int chunk) {
    const int32_t first = chunk * kProjectionChunkRows;
    const int32_t n = std::min(kProjectionChunkRows, T - first);
    float* out = enc + static_cast<ptrdiff_t>(first) * J;
    for (int32_t r = 0; r < n; ++r) {
      std::copy(host.joint_enc_b.begin(), host.joint_enc_b.end(), out + static_cast<ptrdiff_t>(r) * J);
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, J, D, 1.0f,
                rows + static_cast<ptrdiff_t>(first) * D, D, host.joint_enc_w.data(), D, 1.0f, out, J);
    return true;
  });
}

// Scans of up to this many frames evaluate the joint one frame at a time and stop at the first
// emission; a product over several frames repacks the whole output weight, which costs more than
// a few single frames.
constexpr int32_t kFrameByFrameScanFrames = 4;

// The transducer state and the scratch of one utterance.
class RnntGreedy {
 public:
  RnntGreedy(const GigaamHostDecoder& host, const GigaamHeadDims& dims, const float* rows, int32_t T,
             int32_t threads)
      : host_(host),
        H_(dims.pred_hidden),
        J_(dims.joint_hidden),
        V_(dims.joint_num_classes),
        blank_(dims.joint_num_classes - 1),
        enc_(static_cast<size_t>(T) * static_cast<size_t>(J_)),
        h_(static_cast<size_t>(H_), 0.0f),
        c_(static_cast<size_t>(H_), 0.0f),
        h_next_(static_cast<size_t>(H_), 0.0f),
        c_next_(static_cast<size_t>(H_), 0.0f),
        gates_(4 * static_cast<size_t>(H_)),
        pred_(static_cast<size_t>(J_)),
        hidden_(static_cast<size_t>(kGigaamJointBlockFrames) * static_cast<size_t>(J_)),
        logits_(static_cast<size_t>(kGigaamJointBlockFrames) * static_cast<size_t>(V_)),
        tokens_(static_cast<size_t>(kGigaamJointBlockFrames)) {
    if (T > 0) project_encoder(host, dims.d_model, J_, rows, T, threads, enc_.data());
  }

  // The pending prediction from a zero input (its gates are the bias alone) and the committed state.
  void predict_first() {
    const std::vector<float>& bias = host_.lstm.front().bias;
    std::copy(bias.begin(), bias.end(), gates_.begin());
    predict();
  }

  // The pending prediction from the embedding of `id` and the committed state.
  void predict_after(int32_t id) {
    const auto row = host_.embed_gates.begin() + static_cast<ptrdiff_t>(id) * 4 * H_;
    std::copy(row, row + 4 * H_, gates_.begin());
    predict();
  }

  void commit() {
    h_.swap(h_next_);
    c_.swap(c_next_);
  }

  // The joint token of frame t against the pending prediction: the output bias plus one column
  // of the output weight per positive hidden unit (the ReLU zeroes the others).
  int32_t joint_frame(int32_t t) {
    const float* e = enc_.data() + static_cast<ptrdiff_t>(t) * J_;
    std::copy(host_.joint_out_b.begin(), host_.joint_out_b.end(), logits_.begin());
    for (int32_t k = 0; k < J_; ++k) {
      const float z = e[k] + pred_[static_cast<size_t>(k)];
      if (z > 0.0f) {
        cblas_saxpy(V_, z, host_.joint_out_wt.data() + static_cast<ptrdiff_t>(k) * V_, 1, logits_.data(), 1);
      }
    }
    return static_cast<int32_t>(std::max_element(logits_.begin(), logits_.begin() + V_) - logits_.begin());
  }

  // The offset of the first of frames t .. t + n - 1 whose joint token under the pending
  // prediction is not blank, and that token in `token`; n when every one is blank.
  int32_t first_emitting(int32_t t, int32_t n, int32_t& token) {
    if (n <= kFrameByFrameScanFrames) {
      for (int32_t f = 0; f < n; ++f) {
        token = joint_frame(t + f);
        if (token != blank_) return f;
      }
      return n;
    }
    const int32_t* tokens = joint_frames(t, n);
    int32_t f = 0;
    while (f < n && tokens[f] == blank_) ++f;
    if (f < n) token = tokens[f];
    return f;
  }

  int32_t blank() const { return blank_; }

 private:
  // Joint tokens of frames t .. t + n - 1 against the pending prediction, one matrix product.
  const int32_t* joint_frames(int32_t t, int32_t n) {
    for (int32_t r = 0; r < n; ++r) {
      const float* e = enc_.data() + static_cast<ptrdiff_t>(t + r) * J_;
      float* out = hidden_.data() + static_cast<ptrdiff_t>(r) * J_;
      for (int32_t k = 0; k < J_; ++k) out[k] = std::max(e[k] + pred_[static_cast<size_t>(k)], 0.0f);
    }
    for (int32_t r = 0; r < n; ++r) {
      std::copy(host_.joint_out_b.begin(), host_.joint_out_b.end(),
                logits_.begin() + static_cast<ptrdiff_t>(r) * V_);
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, V_, J_, 1.0f, hidden_.data(), J_,
                host_.joint_out_w.data(), J_, 1.0f, logits_.data(), V_);
    for (int32_t r = 0; r < n; ++r) {
      const float* row = logits_.data() + static_cast<ptrdiff_t>(r) * V_;
      tokens_[static_cast<size_t>(r)] = static_cast<int32_t>(std::max_element(row, row + V_) - row);
    }
    return tokens_.data();
  }

  // (h', c') from the input gates in gates_ and the committed state, and its joint projection.
  void predict() {
    lstm_cell_step_from_input(gates_.data(), h_.data(), c_.data(), host_.lstm.front().wh.data(), H_,
                              h_next_.data(), c_next_.data());
    std::copy(host_.joint_pred_b.begin(), host_.joint_pred_b.end(), pred_.begin());
    cblas_sgemv(CblasRowMajor, CblasNoTrans, J_, H_, 1.0f, host_.joint_pred_w.data(), H_, h_next_.data(), 1,
                1.0f, pred_.data(), 1);
  }

  const GigaamHostDecoder& host_;
  const int32_t H_;
  const int32_t J_;
  const int32_t V_;
  const int32_t blank_;
  std::vector<float> enc_;
  std::vector<float> h_, c_, h_next_, c_next_, gates_, pred_, hidden_, logits_;
  std::vector<int32_t> tokens_;
};

}  // namespace

zelcor_status decode_gigaam_rnnt(const GigaamHostDecoder& host, const GigaamHeadDims& dims, const float* rows,
                                 int32_t T, int32_t max_symbols, int32_t threads, GigaamDecoded& out) {
  out.ids.clear();
  out.frames.clear();
  if (T < 0 || (T > 0 && rows == nullptr) || max_symbols < 1 || dims.d_model < 1 || dims.pred_hidden < 1 ||
      dims.joint_hidden < 1 || dims.joint_num_classes < 1) {
    return 1;
  }
  if (!host_matches(host, dims)) return 1;

  RnntGreedy decoder(host, dims, rows, T, threads);
  const auto emit = [&](int32_t id, int32_t t) {
    out.ids.push_back(id);
    out.frames.push_back(t);
  };
  bool first = true;
  bool refresh = true;
  // Frames of the next scan: one after an emission, doubling over blank scans up to a block, so
  // the frames evaluated past the next emission stay few.
  int32_t window = 1;
  int32_t t = 0;
  while (t < T) {
    if (refresh) {
      if (first) {
        decoder.predict_first();
      } else {
        decoder.predict_after(out.ids.back());
      }
    }
    // Scan the window for the first non-blank under the pending prediction.
    const int32_t n = std::min(T - t, window);
    int32_t token = decoder.blank();
    const int32_t f = decoder.first_emitting(t, n, token);
    if (f == n) {
      refresh = false;
      t += n;
      window = std::min(2 * window, kGigaamJointBlockFrames);
      continue;
    }
    t += f;
    window = 1;
    emit(token, t);
    decoder.commit();
    refresh = true;
    for (int32_t emitted = 1; emitted < max_symbols; ++emitted) {
      decoder.predict_after(out.ids.back());
      token = decoder.joint_frame(t);
      if (token == decoder.blank()) {
        refresh = false;  // the pending prediction already follows the last emitted id
        break;
      }
      emit(token, t);
      decoder.commit();
      refresh = true;
    }
    first = false;
    ++t;
  }
  return ZELCOR_OK;
}

}  // namespace zelcor::gigaam
