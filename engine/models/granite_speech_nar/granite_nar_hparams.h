#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct gguf_context;

namespace zelcor::granite_nar {

struct GraniteNarHparams {
  // Encoder.
  int32_t n_layers = 0;
  int32_t hidden = 0;
  int32_t n_heads = 0;
  int32_t head_dim = 0;
  int32_t input_dim = 0;
  int32_t output_dim = 0;      // character CTC classes of the middle-layer head
  int32_t bpe_output_dim = 0;  // BPE CTC classes of the final head
  int32_t bpe_pool_window = 0;
  int32_t bpe_blank_id = 0;
  int32_t self_cond_layer = 0;
  int32_t feedforward_mult = 0;
  int32_t conv_kernel_size = 0;
  int32_t conv_expansion = 0;
  int32_t max_pos_emb = 0;
  int32_t context_size = 0;
  std::vector<int32_t> layer_indices;  // encoder layers feeding the projector
  // Projector.
  int32_t prj_n_layers = 0;
  int32_t prj_hidden = 0;
  int32_t prj_mlp_ratio = 0;
  int32_t prj_n_heads = 0;
  int32_t prj_encoder_dim = 0;
  int32_t prj_num_encoder_layers = 0;
  int32_t block_size = 0;
  int32_t downsample_rate = 0;
  int32_t llm_dim = 0;
  float prj_layernorm_eps = 0.0f;
  bool prj_attn_bias = true;
  bool prj_mlp_bias = true;
  bool scale_projected_embeddings = true;
  // Text decoder.
  int32_t dec_n_layers = 0;
  int32_t dec_hidden = 0;
  int32_t dec_intermediate = 0;
  int32_t dec_n_heads = 0;
  int32_t dec_n_kv_heads = 0;
  int32_t dec_head_dim = 0;
  std::string hidden_act;
  float rms_norm_eps = 0.0f;
  float rope_theta = 0.0f;
  int32_t max_position_embeddings = 0;
  bool tie_word_embeddings = true;
  int32_t vocab_size = 0;
  float embedding_multiplier = 0.0f;
  float logits_scaling = 0.0f;
  float attention_multiplier = 0.0f;
  float residual_multiplier = 0.0f;
  int32_t bos_id = 0;
  int32_t eos_id = 0;
  int32_t pad_id = 0;
  // Front end.
  std::string frontend_type;
  int32_t sample_rate = 0;
  int32_t num_mels = 0;
  int32_t n_fft = 0;
  int32_t win_length = 0;
  int32_t hop_length = 0;
  std::string window;
  std::string normalize;
  std::string pad_mode;
  std::string mel_norm;
  std::vector<std::string> ctc_chars;
};

// Audio tokens per projector window.
inline int32_t queries_per_window(const GraniteNarHparams& hp) {
  return hp.downsample_rate > 0 ? hp.block_size / hp.downsample_rate : 0;
}

// Reads and checks every key: 0, or 4 with a message at the first missing or mistyped key or at a
// broken relation between them.
int read_hparams(const gguf_context* ctx, GraniteNarHparams& hp);

// The longest audio whose tokens leave 256 positions of the decoder for text; 0 when the geometry
// does not allow any.
uint64_t max_audio_ms(const GraniteNarHparams& hp);

}  // namespace zelcor::granite_nar
