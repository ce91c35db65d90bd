#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <ggml.h>

#include "models/cohere/cohere_hparams.h"
#include "models/cohere/cohere_weights.h"

namespace zelcor::cohere {

// The encoder graph of one utterance. Members are null when the builder refused.
struct CohereEncoderGraph {
  ggml_tensor* mel_in = nullptr;   // "mel.in" [n_frames, 128]
  ggml_tensor* pos_emb = nullptr;  // "pos_emb.in" [D, 2T - 1], null without blocks
  ggml_tensor* pre_encode = nullptr;  // "enc.pre_encode.out" [D, T]
  ggml_tensor* block0_out = nullptr;
  ggml_tensor* mid_out = nullptr;   // block n_layers / 2 - 1, when that index is at least 0
  ggml_tensor* last_out = nullptr;  // "enc.final"'s source
  ggml_tensor* final = nullptr;     // "enc.final" [D, T]
  ggml_tensor* out = nullptr;       // "enc_dec_proj.out" [d, T]
  ggml_cgraph* graph = nullptr;
  int32_t frames = 0;  // T
};

// What the session hands the builder besides the weights.
struct CohereEncoderOptions {
  const char* backend_name = "";
  bool flash = false;                       // flash attention in the conformer blocks
  ggml_type flash_kv_type = GGML_TYPE_F16;  // K/V type of flash attention
};

// Encoder frames after the subsampling by 8: ceil(n_mel_frames / 8).
int32_t cohere_encoder_frames(int32_t n_mel_frames);

// The nodes of the encoder graph, computed from the model's layers (a conformer layer adds some 130;
// stack_graph_nodes), and the size of a no-allocation context that holds it.
size_t cohere_encoder_nodes(const CohereHParams& hp);
size_t cohere_encoder_context_bytes(const CohereHParams& hp);

// Builds the FastConformer encoder over n_mel_frames frames of 128 mel bands. Refuses (logged,
// empty result) a null context, no frames, or a geometry other than subsampling 8 over 128 mels.
CohereEncoderGraph build_cohere_encoder(ggml_context* ctx, const CohereWeights& w, const CohereHParams& hp,
                                        int32_t n_mel_frames, const CohereEncoderOptions& o);

// The relative-position table of T frames: 2T - 1 rows of d values, row k for p = T - 1 - k, values
// 2i and 2i + 1 sin(p w_i) and cos(p w_i), w_i = exp(-ln 10000 * 2i / d).
std::vector<float> cohere_rel_pos_table(int32_t T, int32_t d);

}  // namespace zelcor::cohere
