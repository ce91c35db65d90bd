#include "models/parakeet/decode/parakeet_decoder.h"

#include <ggml.h>

#include "core/api/log.h"
#include "core/decode/host_tensor.h"
#include "core/decode/lstm_cell.h"
#include "zelcor.h"

namespace zelcor::parakeet {
namespace {

constexpr const char* kCaller = "parakeet decoder";

// The tensor's values as floats, which must number `expected`.
bool copy(const ggml_tensor* tensor, size_t expected, std::vector<float>& out) {
  tensor_to_host_f32(tensor, out, kCaller);
  if (out.size() == expected) return true;
  log_printf(ZELCOR_LOG_ERROR, "parakeet decoder: %s size %zu != %zu", tensor != nullptr ? tensor->name : "(null)",
             out.size(), expected);
  return false;
}

int init_ctc(const ParakeetHParams& hp, const ParakeetWeights& w, ParakeetDecoder& d) {
  d.ctc.classes = hp.ctc_width;
  d.ctc.d_enc = hp.d_model;
  const size_t c = static_cast<size_t>(hp.ctc_width);
  if (!copy(w.ctc_w, c * static_cast<size_t>(hp.d_model), d.ctc.weight) || !copy(w.ctc_b, c, d.ctc.bias))
    return ZELCOR_ERR_GGUF_LOAD;
  d.blank = hp.ctc_width - 1;
  d.max_symbols = 0;
  return ZELCOR_OK;
}

int init_transducer(const ParakeetHParams& hp, const ParakeetWeights& w, ParakeetDecoder& d) {
  PredictorWeights& p = d.predictor;
  p.hidden = hp.pred_hidden;
  p.vocab = hp.pred_vocab;
  const size_t h = static_cast<size_t>(p.hidden);
  if (!copy(w.pred_embed, static_cast<size_t>(p.vocab) * h, p.embed)) return ZELCOR_ERR_GGUF_LOAD;
  p.layers.assign(w.lstm.size(), {});
  for (size_t l = 0; l < w.lstm.size(); ++l) {
    if (!copy(w.lstm[l].wx, 4 * h * h, p.layers[l].wx) || !copy(w.lstm[l].wh, 4 * h * h, p.layers[l].wh) ||
        !copy(w.lstm[l].bias, 4 * h, p.layers[l].bias))
      return ZELCOR_ERR_GGUF_LOAD;
  }
  if (!p.layers.empty()) {
    p.embed_gates =
        lstm_input_gates(p.embed.data(), p.vocab, p.layers[0].wx.data(), p.layers[0].bias.data(), p.hidden);
  }
  JointWeights& j = d.joint;
  j.d_enc = hp.d_model;
  j.hidden = hp.joint_hidden;
  j.outputs = hp.pred_vocab + hp.joint_extra_outputs;
  j.activation = hp.joint_activation;
  const size_t jh = static_cast<size_t>(j.hidden), n = static_cast<size_t>(j.outputs);
  if (!copy(w.joint_enc_w, jh * static_cast<size_t>(j.d_enc), j.enc_w) || !copy(w.joint_enc_b, jh, j.enc_b) ||
      !copy(w.joint_pred_w, jh * h, j.pred_w) || !copy(w.joint_pred_b, jh, j.pred_b) ||
      !copy(w.joint_out_w, n * jh, j.out_w) || !copy(w.joint_out_b, n, j.out_b))
    return ZELCOR_ERR_GGUF_LOAD;
  d.durations = hp.durations;
  d.max_symbols = hp.max_symbols;
  d.blank = hp.pred_vocab - 1;
  return ZELCOR_OK;
}

}  // namespace

LstmState make_lstm_state(int32_t layers, int32_t hidden) {
  LstmState s;
  s.h.assign(static_cast<size_t>(layers), std::vector<float>(static_cast<size_t>(hidden), 0.0f));
  s.c = s.h;
  return s;
}

int init_decoder(const ParakeetHParams& hp, const ParakeetWeights& w, ParakeetDecoder& decoder) {
  decoder = ParakeetDecoder{};
  decoder.head_kind = hp.head_kind;
  return hp.head_kind == HeadKind::Ctc ? init_ctc(hp, w, decoder) : init_transducer(hp, w, decoder);
}

}  // namespace zelcor::parakeet
