#pragma once

#include <vector>

#include "core/lm/decoder_weights.h"
#include "models/voxtral_realtime/voxtral_realtime_hparams.h"

struct ggml_context;
struct ggml_tensor;

namespace zelcor::voxtral_realtime {

// One causal encoder layer: RMS norms, attention with biases on q, v and out (none on k), and a
// SwiGLU feed-forward with a bias on its down projection.
struct EncoderLayer {
  ggml_tensor* attn_norm = nullptr;
  ggml_tensor* q_w = nullptr;
  ggml_tensor* q_b = nullptr;
  ggml_tensor* k_w = nullptr;
  ggml_tensor* v_w = nullptr;
  ggml_tensor* v_b = nullptr;
  ggml_tensor* out_w = nullptr;
  ggml_tensor* out_b = nullptr;
  ggml_tensor* ffn_norm = nullptr;
  ggml_tensor* gate = nullptr;
  ggml_tensor* up = nullptr;
  ggml_tensor* down = nullptr;
  ggml_tensor* down_b = nullptr;
};

// The two linears of a decoder layer's delay-conditioned norm scale.
struct AdaLayer {
  ggml_tensor* linear_1 = nullptr;  // [hidden, ada_hidden]
  ggml_tensor* linear_2 = nullptr;  // [ada_hidden, hidden]
};

struct VoxtralRealtimeWeights {
  ggml_tensor* conv0_w = nullptr;  // [3, mels, d]
  ggml_tensor* conv0_b = nullptr;
  ggml_tensor* conv1_w = nullptr;  // [3, d, d], stride 2
  ggml_tensor* conv1_b = nullptr;
  std::vector<EncoderLayer> enc_layers;
  ggml_tensor* enc_final_norm = nullptr;
  ggml_tensor* proj_linear_1 = nullptr;  // [d x downsample, hidden]
  ggml_tensor* proj_linear_2 = nullptr;  // [hidden, hidden]
  DecoderWeights decoder;                // tied head: the token embedding
  std::vector<AdaLayer> ada;
  ggml_tensor* time_inv_freq = nullptr;  // [embed_dim / 2]
};

// Binds the encoder (layer by layer), the projector, the decoder, the scale networks and the time
// embedding's frequencies: 0, or 4 with expect_tensor's message or "voxtral_realtime: enc ffn
// gate/up dtype mismatch at layer <i>" (the decoder's own check is the core binder's).
int bind_tensors(ggml_context* ctx, const VoxtralRealtimeHparams& hp, VoxtralRealtimeWeights& w);

}  // namespace zelcor::voxtral_realtime
