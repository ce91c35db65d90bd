#pragma once

#include <cstdint>
#include <vector>

#include "core/decode/lstm_cell.h"
#include "zelcor.h"

struct ggml_tensor;
struct zelcor_session;

namespace zelcor {
struct Tokenizer;
}

// The GigaAM heads, decoded greedily on the host: a transducer (one LSTM predictor layer and a
// ReLU joint) or a CTC projection, over the encoder output of one utterance (one row of d_model
// floats per 40 ms encoder frame).
namespace zelcor::gigaam {

inline constexpr int32_t kGigaamHeadRnnt = 0;
inline constexpr int32_t kGigaamHeadCtc = 1;
inline constexpr int32_t kGigaamMaxSymbolsPerFrame = 10;
inline constexpr int32_t kGigaamJointBlockFrames = 32;  // the most frames one joint scan evaluates
inline constexpr int64_t kGigaamFrameMs = 40;

// The sizes the head decoders need, taken from the model's hyperparameters.
struct GigaamHeadDims {
  int32_t head_kind = kGigaamHeadRnnt;
  int32_t d_model = 0;
  int32_t pred_hidden = 0;
  int32_t pred_n_layers = 0;
  int32_t joint_hidden = 0;
  int32_t joint_num_classes = 0;  // transducer classes, blank last
  int32_t head_num_classes = 0;   // CTC classes, blank last
};

// One predictor LSTM layer's tensors.
struct GigaamLstmTensors {
  const ggml_tensor* wx = nullptr;    // pred.lstm.%d.Wx   [H, 4H]
  const ggml_tensor* wh = nullptr;    // pred.lstm.%d.Wh   [H, 4H]
  const ggml_tensor* bias = nullptr;  // pred.lstm.%d.bias [4H]
};

// The head tensors the model bound at load; those of the other head kind stay null.
struct GigaamHeadTensors {
  const ggml_tensor* pred_embed = nullptr;  // pred.embed.weight [H, V]
  std::vector<GigaamLstmTensors> lstm;
  const ggml_tensor* joint_enc_w = nullptr;   // joint.enc.weight  [d_model, J]
  const ggml_tensor* joint_enc_b = nullptr;   // joint.enc.bias    [J]
  const ggml_tensor* joint_pred_w = nullptr;  // joint.pred.weight [H, J]
  const ggml_tensor* joint_pred_b = nullptr;  // joint.pred.bias   [J]
  const ggml_tensor* joint_out_w = nullptr;   // joint.out.weight  [J, V]
  const ggml_tensor* joint_out_b = nullptr;   // joint.out.bias    [V]
  const ggml_tensor* ctc_w = nullptr;         // head.ctc.weight   [1, d_model, C]
  const ggml_tensor* ctc_b = nullptr;         // head.ctc.bias     [C]
};

struct GigaamLstmHost {
  std::vector<float> wx;    // 4H rows of H; gate rows input, forget, cell, output
  std::vector<float> wh;    // 4H rows of H
  std::vector<float> bias;  // 4H
};

// Host float copies of the head weights, row-major (a tensor's innermost ggml dimension is the
// row length). Only the vectors of the file's head kind are filled.
struct GigaamHostDecoder {
  std::vector<float> pred_embed;  // V rows of H
  std::vector<GigaamLstmHost> lstm;
  std::vector<float> embed_gates;   // V rows of 4H: layer 0's bias + Wx·(embedding row) per token
  std::vector<float> joint_enc_w;   // J rows of d_model
  std::vector<float> joint_enc_b;   // J
  std::vector<float> joint_pred_w;  // J rows of H
  std::vector<float> joint_pred_b;  // J
  std::vector<float> joint_out_w;   // V rows of J
  std::vector<float> joint_out_wt;  // J rows of V: joint_out_w transposed
  std::vector<float> joint_out_b;   // V
  std::vector<float> ctc_w;         // C rows of d_model
  std::vector<float> ctc_b;         // C
};

// Emitted token ids and the encoder frame of each, in order.
struct GigaamDecoded {
  std::vector<int32_t> ids;
  std::vector<int32_t> frames;
};

// tensor_to_host_f32 (core) with the messages of the GigaAM decoder.
void tensor_to_host_f32(const ggml_tensor* tensor, std::vector<float>& out);

// Copies every head tensor of `dims.head_kind` into `host` (the predictor layers present in
// `tensors`) and, for a transducer, fills its embedding gates and transposed joint output. Always 0.
zelcor_status copy_gigaam_decoder_weights(const GigaamHeadTensors& tensors, const GigaamHeadDims& dims,
                                          GigaamHostDecoder& host);

// host.embed_gates from the embedding and predictor layer 0, one matrix product; left empty when
// those do not hold dims.joint_num_classes × pred_hidden, 4·pred_hidden × pred_hidden and
// 4·pred_hidden values.
void fill_gigaam_embed_gates(GigaamHostDecoder& host, const GigaamHeadDims& dims);

// host.joint_out_wt from host.joint_out_w; left empty when that does not hold
// dims.joint_num_classes × joint_hidden values.
void fill_gigaam_joint_out_transposed(GigaamHostDecoder& host, const GigaamHeadDims& dims);

// Transducer greedy decoding of T rows of dims.d_model floats with at most `max_symbols` per
// frame (at least 1); the encoder projection is spread over `threads` threads (below 1: the
// hardware's). 1 without a message for missing rows or a size below 1; 1 with a message when
// the host weights (the embedding gates and the transposed joint output included) do not match
// `dims`; otherwise 0 (T = 0 emits nothing).
zelcor_status decode_gigaam_rnnt(const GigaamHostDecoder& host, const GigaamHeadDims& dims, const float* rows,
                                 int32_t T, int32_t max_symbols, int32_t threads, GigaamDecoded& out);

// CTC greedy decoding with blank collapse. 1 without a message for missing rows, T < 1 or a size
// below 1; 1 with a message when the host head does not hold d_model × C and C values.
zelcor_status decode_gigaam_ctc(const GigaamHostDecoder& host, const GigaamHeadDims& dims, const float* rows,
                                int32_t T, GigaamDecoded& out);

// Decodes one utterance with the head of `dims.head_kind` and fills the session's result: text
// (one leading space of the decoded text dropped), raw text, one token per emitted id with its
// piece and 40 ms frame times, timestamp kind 4, present; and the decode time. `utterance` is the
// index within a batched run, or -1. The transducer uses the session's threads. On a failing
// status the session's result is left untouched.
zelcor_status decode_gigaam(zelcor_session& session, const GigaamHostDecoder& host,
                            const GigaamHeadDims& dims, const Tokenizer& tokenizer, const float* rows,
                            int32_t T, int32_t d_model, int32_t utterance);

}  // namespace zelcor::gigaam
