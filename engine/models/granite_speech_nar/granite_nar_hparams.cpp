#include "models/granite_speech_nar/granite_nar_hparams.h"

#include <utility>

#include "core/api/log.h"
#include "core/conformer/granite_geometry.h"
#include "core/limits/checked_size.h"
#include "core/limits/file_value_rules.h"
#include "core/limits/tensor_data_rules.h"
#include "core/model/gguf_kv.h"
#include "core/model/hparam_table.h"
#include "zelcor.h"

namespace zelcor::granite_nar {
namespace {

constexpr const char* kCaller = "granite_nar";
constexpr const char* kLayerIndicesKey = "stt.granite_nar.encoder.layer_indices";
constexpr const char* kCtcCharsKey = "stt.granite_nar.ctc_chars";
// Decoder positions kept for the text slots when sizing the audio.
constexpr uint64_t kTextPositions = 256;

int refuse(const char* format, auto... values) {
  log_handed_format(ZELCOR_LOG_ERROR, format, values...);
  return ZELCOR_ERR_GGUF_LOAD;
}

int read_encoder_keys(const gguf_context* ctx, GraniteNarHparams& hp) {
  const HParamKey keys[] = {
      count_key("stt.granite_nar.encoder.n_layers", &hp.n_layers),
      size_key("stt.granite_nar.encoder.hidden", &hp.hidden),
      size_key("stt.granite_nar.encoder.n_heads", &hp.n_heads),
      size_key("stt.granite_nar.encoder.head_dim", &hp.head_dim),
      size_key("stt.granite_nar.encoder.input_dim", &hp.input_dim),
      size_key("stt.granite_nar.encoder.output_dim", &hp.output_dim),
      size_key("stt.granite_nar.encoder.bpe_output_dim", &hp.bpe_output_dim),
      size_key("stt.granite_nar.encoder.bpe_pool_window", &hp.bpe_pool_window),
      opt_size_key("stt.granite_nar.encoder.bpe_blank_id", 0, &hp.bpe_blank_id),
      size_key("stt.granite_nar.encoder.self_cond_layer", &hp.self_cond_layer),
      size_key("stt.granite_nar.encoder.feedforward_mult", &hp.feedforward_mult),
      size_key("stt.granite_nar.encoder.conv_kernel_size", &hp.conv_kernel_size),
      size_key("stt.granite_nar.encoder.conv_expansion", &hp.conv_expansion),
      size_key("stt.granite_nar.encoder.max_pos_emb", &hp.max_pos_emb),
      size_key("stt.granite_nar.encoder.context_size", &hp.context_size),
  };
  if (int status = read_hparam_table(ctx, keys, kCaller)) return status;
  std::vector<int32_t> indices;
  const int read = kv_try_i32_array(ctx, kLayerIndicesKey, indices);
  if (read == kKvWrongType) return refuse("%s: encoder.layer_indices wrong type", kCaller);
  hp.layer_indices = read == kKvRead ? indices : std::vector<int32_t>{-1};
  return ZELCOR_OK;
}

int read_projector_keys(const gguf_context* ctx, GraniteNarHparams& hp) {
  const HParamKey keys[] = {
      count_key("stt.granite_nar.projector.n_layers", &hp.prj_n_layers),
      size_key("stt.granite_nar.projector.hidden", &hp.prj_hidden),
      size_key("stt.granite_nar.projector.mlp_ratio", &hp.prj_mlp_ratio),
      size_key("stt.granite_nar.projector.n_heads", &hp.prj_n_heads),
      size_key("stt.granite_nar.projector.encoder_dim", &hp.prj_encoder_dim),
      size_key("stt.granite_nar.projector.num_encoder_layers", &hp.prj_num_encoder_layers),
      size_key("stt.granite_nar.projector.block_size", &hp.block_size),
      size_key("stt.granite_nar.projector.downsample_rate", &hp.downsample_rate),
      size_key("stt.granite_nar.projector.llm_dim", &hp.llm_dim),
      f32_key("stt.granite_nar.projector.layernorm_eps", &hp.prj_layernorm_eps),
      opt_bool_key("stt.granite_nar.projector.attn_bias", true, &hp.prj_attn_bias),
      opt_bool_key("stt.granite_nar.projector.mlp_bias", true, &hp.prj_mlp_bias),
      opt_bool_key("stt.granite_nar.scale_projected_embeddings", true, &hp.scale_projected_embeddings),
  };
  return read_hparam_table(ctx, keys, kCaller);
}

int read_text_keys(const gguf_context* ctx, GraniteNarHparams& hp) {
  const HParamKey keys[] = {
      count_key("stt.granite_nar.text.n_layers", &hp.dec_n_layers),
      size_key("stt.granite_nar.text.hidden", &hp.dec_hidden),
      size_key("stt.granite_nar.text.intermediate", &hp.dec_intermediate),
      size_key("stt.granite_nar.text.n_heads", &hp.dec_n_heads),
      size_key("stt.granite_nar.text.n_kv_heads", &hp.dec_n_kv_heads),
      size_key("stt.granite_nar.text.head_dim", &hp.dec_head_dim),
      str_key("stt.granite_nar.text.hidden_act", &hp.hidden_act),
      f32_key("stt.granite_nar.text.rms_norm_eps", &hp.rms_norm_eps),
      f32_key("stt.granite_nar.text.rope_theta", &hp.rope_theta),
      size_key("stt.granite_nar.text.max_position_embeddings", &hp.max_position_embeddings),
      opt_bool_key("stt.granite_nar.text.tie_word_embeddings", true, &hp.tie_word_embeddings),
      size_key("stt.granite_nar.text.vocab_size", &hp.vocab_size),
      f32_key("stt.granite_nar.text.embedding_multiplier", &hp.embedding_multiplier),
      f32_key("stt.granite_nar.text.logits_scaling", &hp.logits_scaling),
      f32_key("stt.granite_nar.text.attention_multiplier", &hp.attention_multiplier),
      f32_key("stt.granite_nar.text.residual_multiplier", &hp.residual_multiplier),
      size_key("stt.granite_nar.text.bos_id", &hp.bos_id),
      size_key("stt.granite_nar.text.eos_id", &hp.eos_id),
      size_key("stt.granite_nar.text.pad_id", &hp.pad_id),
  };
  return read_hparam_table(ctx, keys, kCaller);
}

int read_frontend_keys(const gguf_context* ctx, GraniteNarHparams& hp) {
  const HParamKey keys[] = {
      str_key("stt.frontend.type", &hp.frontend_type),
      size_key("stt.frontend.sample_rate", &hp.sample_rate),
      size_key("stt.frontend.num_mels", &hp.num_mels),
      size_key("stt.frontend.n_fft", &hp.n_fft),
      size_key("stt.frontend.win_length", &hp.win_length),
      size_key("stt.frontend.hop_length", &hp.hop_length),
      str_key("stt.frontend.window", &hp.window),
      str_key("stt.frontend.normalize", &hp.normalize),
      opt_str_key("stt.frontend.pad_mode", "reflect", &hp.pad_mode),
      opt_str_key("stt.frontend.mel_norm", "htk", &hp.mel_norm),
  };
  if (int status = read_hparam_table(ctx, keys, kCaller)) return status;
  hp.ctc_chars.clear();
  std::vector<std::string> chars;
  const int read = kv_try_str_array(ctx, kCtcCharsKey, chars);
  if (read == kKvWrongType) return refuse("%s: ctc_chars wrong type", kCaller);
  if (read == kKvRead) hp.ctc_chars = std::move(chars);
  return ZELCOR_OK;
}

// The values a run takes as layer counts, classes and scales.
int check_file_values(const GraniteNarHparams& hp) {
  if (int status = require_layers(kCaller, "stt.granite_nar.encoder.n_layers", hp.n_layers)) return status;
  if (int status = require_layers(kCaller, "stt.granite_nar.projector.n_layers", hp.prj_n_layers))
    return status;
  if (int status = require_layers(kCaller, "stt.granite_nar.text.n_layers", hp.dec_n_layers)) return status;
  if (int status = require_width(kCaller, "stt.granite_nar.text.head_dim", hp.dec_head_dim)) return status;
  if (int status = require_even(kCaller, "stt.granite_nar.text.head_dim", hp.dec_head_dim)) return status;
  for (const auto& [key, value] :
       {std::pair{"stt.granite_nar.projector.layernorm_eps", hp.prj_layernorm_eps},
        std::pair{"stt.granite_nar.text.rms_norm_eps", hp.rms_norm_eps},
        std::pair{"stt.granite_nar.text.rope_theta", hp.rope_theta},
        std::pair{"stt.granite_nar.text.embedding_multiplier", hp.embedding_multiplier},
        std::pair{"stt.granite_nar.text.attention_multiplier", hp.attention_multiplier},
        std::pair{"stt.granite_nar.text.residual_multiplier", hp.residual_multiplier}}) {
    if (int status = require_positive_finite(kCaller, key, value)) return status;
  }
  // 0 or below leaves the logits unscaled.
  if (int status = require_finite(kCaller, "stt.granite_nar.text.logits_scaling", hp.logits_scaling))
    return status;
  if (int status = require_width(kCaller, "stt.granite_nar.encoder.bpe_pool_window", hp.bpe_pool_window))
    return status;
  return require_id(kCaller, "stt.granite_nar.encoder.bpe_blank_id", hp.bpe_blank_id, hp.bpe_output_dim);
}

// The relations the graphs are built on; a file that breaks one cannot be run.
int check_relations(const GraniteNarHparams& hp) {
  if (hp.prj_num_encoder_layers != static_cast<int32_t>(hp.layer_indices.size()))
    return refuse("%s: prj_num_encoder_layers (%d) != len(enc_layer_indices) (%zu)", kCaller,
                  hp.prj_num_encoder_layers, hp.layer_indices.size());
  if (hp.dec_hidden != hp.llm_dim)
    return refuse("%s: dec_hidden (%d) != prj_llm_dim (%d)", kCaller, hp.dec_hidden, hp.llm_dim);
  if (hp.n_layers < 2)
    return refuse("%s: encoder n_layers (%d) < 2 — the middle-layer CTC head needs two layers", kCaller,
                  hp.n_layers);
  if (static_cast<int64_t>(hp.input_dim) != 2 * static_cast<int64_t>(hp.num_mels))
    return refuse("%s: encoder input_dim (%d) != 2 x num_mels (%d)", kCaller, hp.input_dim, hp.num_mels);
  if (hp.context_size < 1 || hp.context_size > int64_t{hp.max_pos_emb} + 1)
    return refuse("%s: context_size (%d) outside 1 .. max_pos_emb + 1 (%lld)", kCaller, hp.context_size,
                  static_cast<long long>(hp.max_pos_emb) + 1);
  if (hp.conv_kernel_size % 2 == 0)
    return refuse("%s: conv_kernel_size (%d) is not odd — the convolution would change the length", kCaller,
                  hp.conv_kernel_size);
  if (hp.prj_encoder_dim != hp.hidden)
    return refuse("%s: prj_encoder_dim (%d) != enc_hidden (%d)", kCaller, hp.prj_encoder_dim, hp.hidden);
  if (hp.downsample_rate < 1 || hp.block_size < 1 || hp.block_size % hp.downsample_rate != 0)
    return refuse("%s: block_size (%d) is not a positive multiple of downsample_rate (%d)", kCaller,
                  hp.block_size, hp.downsample_rate);
  if (hp.dec_n_kv_heads < 1 || hp.dec_n_heads % hp.dec_n_kv_heads != 0)
    return refuse("%s: dec_n_heads (%d) is not a multiple of dec_n_kv_heads (%d)", kCaller, hp.dec_n_heads,
                  hp.dec_n_kv_heads);
  if (hp.bpe_output_dim < 1)
    return refuse("%s: bpe_output_dim is 0 — without its BPE CTC head the model cannot transcribe", kCaller);
  // With blank 0 the classes are the vocabulary shifted up by one; otherwise they are its ids.
  const int64_t largest_id = hp.bpe_blank_id == 0 ? hp.bpe_output_dim - 2 : hp.bpe_output_dim - 1;
  if (largest_id >= hp.vocab_size)
    return refuse("%s: bpe_output_dim (%d) with blank id %d names tokens beyond dec_vocab_size (%d)", kCaller,
                  hp.bpe_output_dim, hp.bpe_blank_id, hp.vocab_size);
  return check_file_values(hp);
}

}  // namespace

int read_hparams(const gguf_context* ctx, GraniteNarHparams& hp) {
  if (ctx == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (int status = read_encoder_keys(ctx, hp)) return status;
  if (int status = read_projector_keys(ctx, hp)) return status;
  if (int status = read_text_keys(ctx, hp)) return status;
  if (int status = read_frontend_keys(ctx, hp)) return status;
  if (int status = check_relations(hp)) return status;
  return granite_conformer::require_block_within_file(kCaller, "stt.granite_nar.encoder.context_size",
                                                      hp.context_size, hp.n_heads, file_tensor_bytes(ctx));
}

uint64_t max_audio_ms(const GraniteNarHparams& hp) {
  const int64_t b = hp.block_size, r = hp.downsample_rate;
  int64_t q = 0;
  if (r >= 1 && b >= 1) {
    if (r > b) return 0;
    q = b / r;
  } else if (r < 1) {
    if (b < 1) return 0;
    q = 3;
  } else {
    return 0;
  }
  const int64_t h = hp.hop_length, s = hp.sample_rate;
  const uint64_t m = static_cast<uint32_t>(hp.max_position_embeddings);
  if (h < 1 || s < 1 || m <= kTextPositions) return 0;
  return static_cast<uint64_t>(
      checked_audio_ms({2, b, h, static_cast<int64_t>((m - kTextPositions) / static_cast<uint64_t>(q))}, s));
}

}  // namespace zelcor::granite_nar
