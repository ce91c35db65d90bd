#include "models/granite_speech/granite_speech_hparams.h"

#include <initializer_list>
#include <utility>
#include <vector>

#include "core/api/log.h"
#include "core/conformer/granite_geometry.h"
#include "core/limits/checked_size.h"
#include "core/limits/file_value_rules.h"
#include "core/limits/tensor_data_rules.h"
#include "core/model/gguf_kv.h"
#include "core/model/hparam_table.h"
#include "zelcor.h"

namespace zelcor::granite {
namespace {

constexpr const char* kCaller = "granite";
constexpr const char* kCatKey = "stt.granite.encoder.cat_hidden_layers";

int refuse(const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return ZELCOR_ERR_GGUF_LOAD;
}

bool positive(std::initializer_list<int32_t> sizes) {
  for (int32_t s : sizes)
    if (s < 1) return false;
  return true;
}

int read_encoder_keys(const gguf_context* ctx, GraniteHparams& hp) {
  const HParamKey keys[] = {
      count_key("stt.granite.encoder.n_layers", &hp.enc_n_layers),
      size_key("stt.granite.encoder.hidden", &hp.enc_hidden),
      size_key("stt.granite.encoder.n_heads", &hp.enc_n_heads),
      size_key("stt.granite.encoder.head_dim", &hp.enc_head_dim),
      size_key("stt.granite.encoder.input_dim", &hp.enc_input_dim),
      size_key("stt.granite.encoder.output_dim", &hp.enc_output_dim),
      size_key("stt.granite.encoder.feedforward_mult", &hp.enc_ff_mult),
      size_key("stt.granite.encoder.conv_kernel_size", &hp.enc_conv_kernel),
      size_key("stt.granite.encoder.conv_expansion", &hp.enc_conv_expansion),
      size_key("stt.granite.encoder.max_pos_emb", &hp.enc_max_pos_emb),
      size_key("stt.granite.encoder.context_size", &hp.enc_context_size),
  };
  if (int status = read_hparam_table(ctx, keys, kCaller)) return status;
  hp.cat_hidden_layers.clear();
  if (kv_try_i32_array(ctx, kCatKey, hp.cat_hidden_layers) == kKvWrongType)
    return refuse("granite: %s has wrong type", kCatKey);
  return ZELCOR_OK;
}

int read_other_keys(const gguf_context* ctx, GraniteHparams& hp) {
  std::vector<HParamKey> keys = {
      count_key("stt.granite.projector.n_layers", &hp.proj_n_layers),
      size_key("stt.granite.projector.hidden", &hp.proj_hidden),
      size_key("stt.granite.projector.intermediate", &hp.proj_intermediate),
      size_key("stt.granite.projector.n_heads", &hp.proj_n_heads),
      size_key("stt.granite.projector.encoder_hidden_size", &hp.proj_encoder_hidden),
      size_key("stt.granite.projector.cross_attn_frequency", &hp.proj_cross_attn_frequency),
      str_key("stt.granite.projector.hidden_act", &hp.proj_hidden_act),
      f32_key("stt.granite.projector.layer_norm_eps", &hp.proj_layer_norm_eps),
      size_key("stt.granite.projector.max_pos_emb", &hp.proj_max_pos_emb),
      str_key("stt.granite.projector.position_embedding_type", &hp.proj_position_embedding_type),
      count_key("stt.granite.decoder.n_layers", &hp.dec_n_layers),
      size_key("stt.granite.decoder.hidden_size", &hp.dec_hidden),
      size_key("stt.granite.decoder.intermediate_size", &hp.dec_intermediate),
      size_key("stt.granite.decoder.n_heads", &hp.dec_n_heads),
      size_key("stt.granite.decoder.n_kv_heads", &hp.dec_n_kv_heads),
      size_key("stt.granite.decoder.head_dim", &hp.dec_head_dim),
      str_key("stt.granite.decoder.hidden_act", &hp.dec_hidden_act),
      f32_key("stt.granite.decoder.rms_norm_eps", &hp.dec_rms_norm_eps),
      f32_key("stt.granite.decoder.rope_theta", &hp.dec_rope_theta),
      size_key("stt.granite.decoder.max_position_embeddings", &hp.dec_max_position_embeddings),
      opt_bool_key("stt.granite.decoder.tie_word_embeddings", false, &hp.dec_tie_word_embeddings),
      size_key("stt.granite.decoder.vocab_size", &hp.dec_vocab_size),
      f32_key("stt.granite.decoder.embedding_multiplier", &hp.embedding_multiplier),
      f32_key("stt.granite.decoder.logits_scaling", &hp.logits_scaling),
      f32_key("stt.granite.decoder.attention_multiplier", &hp.attention_multiplier),
      f32_key("stt.granite.decoder.residual_multiplier", &hp.residual_multiplier),
      size_key("stt.granite.audio_token_id", &hp.audio_token_id),
      size_key("stt.granite.downsample_rate", &hp.downsample_rate),
      size_key("stt.granite.window_size", &hp.window_size),
  };
  append_mel_frontend_keys(keys, hp.frontend);
  keys.insert(keys.end(), {
                              opt_str_key("stt.frontend.pad_mode", "reflect", &hp.pad_mode),
                              opt_str_key("stt.frontend.mel_norm", "htk", &hp.mel_norm),
                              opt_bool_key("stt.frontend.center", true, &hp.center),
                          });
  return read_hparam_table(ctx, keys, kCaller);
}

int check_encoder(const GraniteHparams& hp) {
  if (!positive({hp.enc_n_layers, hp.enc_hidden, hp.enc_n_heads, hp.enc_head_dim, hp.enc_input_dim,
                 hp.enc_output_dim, hp.enc_ff_mult, hp.enc_conv_kernel, hp.enc_conv_expansion,
                 hp.enc_max_pos_emb, hp.enc_context_size}))
    return refuse("granite: encoder hparams must be positive");
  if (hp.enc_hidden != static_cast<int64_t>(hp.enc_n_heads) * hp.enc_head_dim)
    return refuse("granite: encoder n_heads * head_dim (%d * %d) != hidden (%d)", hp.enc_n_heads,
                  hp.enc_head_dim, hp.enc_hidden);
  if (hp.enc_context_size > hp.enc_max_pos_emb)
    return refuse("granite: context_size (%d) > max_pos_emb (%d)", hp.enc_context_size, hp.enc_max_pos_emb);
  const int32_t entries = static_cast<int32_t>(hp.cat_hidden_layers.size());
  const int64_t concatenated = static_cast<int64_t>(hp.enc_hidden) * (1 + entries);
  if (hp.proj_encoder_hidden != concatenated)
    return refuse(
        "granite: prj.encoder_hidden_size (%d) does not match hidden*(1+|cat_hidden_layers|) = %d * (1 + %d) "
        "= "
        "%lld",
        hp.proj_encoder_hidden, hp.enc_hidden, entries, static_cast<long long>(concatenated));
  // Entry b + 1 keeps layer b's output: 0 would keep nothing and leave the concatenation short.
  for (int32_t entry : hp.cat_hidden_layers)
    if (entry < 1 || entry >= hp.enc_n_layers)
      return refuse("granite: cat_hidden_layers entry %d out of range [1, %d)", entry, hp.enc_n_layers);
  // A layer is kept once however often it is listed, so a repeated entry would leave the concatenation
  // short of the width counted above.
  for (size_t i = 0; i < hp.cat_hidden_layers.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (hp.cat_hidden_layers[i] == hp.cat_hidden_layers[j])
        return refuse("granite: %s[%zu]=%d repeats an earlier entry", kCatKey, i, hp.cat_hidden_layers[i]);
  // Stacked pairs of mel frames fill the encoder input exactly.
  if (static_cast<int64_t>(hp.enc_input_dim) != 2 * static_cast<int64_t>(hp.frontend.num_mels))
    return refuse("granite: encoder input_dim (%d) != 2 * num_mels (%d)", hp.enc_input_dim,
                  hp.frontend.num_mels);
  // An even kernel's same padding would shorten the convolution's output by one frame.
  if (hp.enc_conv_kernel % 2 == 0)
    return refuse("granite: conv_kernel_size (%d) must be odd", hp.enc_conv_kernel);
  return ZELCOR_OK;
}

int check_projector(const GraniteHparams& hp) {
  if (!positive({hp.proj_n_layers, hp.proj_hidden, hp.proj_intermediate, hp.proj_n_heads}))
    return refuse("granite: projector hparams must be positive");
  if (hp.proj_hidden % hp.proj_n_heads != 0)
    return refuse("granite: projector hidden (%d) not divisible by n_heads (%d)", hp.proj_hidden,
                  hp.proj_n_heads);
  if (hp.proj_hidden_act != "gelu")
    return refuse("granite: unsupported projector hidden_act \"%s\" (only gelu)", hp.proj_hidden_act.c_str());
  if (hp.proj_position_embedding_type != "absolute")
    return refuse("granite: unsupported projector position_embedding_type \"%s\" (only absolute)",
                  hp.proj_position_embedding_type.c_str());
  // Each window's tokens start from the stored queries repeated, so they come in whole sets of them.
  const int32_t q = tokens_per_window(hp);
  if (hp.downsample_rate < 1 || q < 1 || q % kStoredQueries != 0)
    return refuse(
        "granite: window_size / downsample_rate (%d / %d) must give a positive multiple of %d tokens per "
        "window",
        hp.window_size, hp.downsample_rate, kStoredQueries);
  return ZELCOR_OK;
}

int check_decoder(const GraniteHparams& hp) {
  if (!positive({hp.dec_n_layers, hp.dec_hidden, hp.dec_n_heads, hp.dec_n_kv_heads, hp.dec_head_dim,
                 hp.dec_intermediate}))
    return refuse("granite: decoder hparams must be positive");
  if (hp.dec_n_heads % hp.dec_n_kv_heads != 0)
    return refuse("granite: dec n_heads (%d) not divisible by n_kv_heads (%d)", hp.dec_n_heads,
                  hp.dec_n_kv_heads);
  if (hp.dec_hidden != static_cast<int64_t>(hp.dec_n_heads) * hp.dec_head_dim)
    return refuse("granite: dec n_heads * head_dim (%d * %d) != hidden (%d)", hp.dec_n_heads, hp.dec_head_dim,
                  hp.dec_hidden);
  if (hp.dec_hidden_act != "silu" && hp.dec_hidden_act != "swish")
    return refuse("granite: unsupported decoder hidden_act \"%s\" (only silu/swish)",
                  hp.dec_hidden_act.c_str());
  if (!(hp.embedding_multiplier > 0.0f && hp.logits_scaling > 0.0f && hp.attention_multiplier > 0.0f &&
        hp.residual_multiplier > 0.0f))
    return refuse("granite: decoder multipliers must be > 0 (emb=%g, logits=%g, attn=%g, residual=%g)",
                  hp.embedding_multiplier, hp.logits_scaling, hp.attention_multiplier,
                  hp.residual_multiplier);
  return ZELCOR_OK;
}

// The values a run takes as layer counts, ids and scales.
int check_file_values(const GraniteHparams& hp) {
  if (int status = require_layers(kCaller, "stt.granite.encoder.n_layers", hp.enc_n_layers)) return status;
  if (int status = require_layers(kCaller, "stt.granite.projector.n_layers", hp.proj_n_layers)) return status;
  if (int status = require_layers(kCaller, "stt.granite.decoder.n_layers", hp.dec_n_layers)) return status;
  if (int status = require_even(kCaller, "stt.granite.decoder.head_dim", hp.dec_head_dim)) return status;
  for (const auto& [key, value] :
       {std::pair{"stt.granite.projector.layer_norm_eps", hp.proj_layer_norm_eps},
        std::pair{"stt.granite.decoder.rms_norm_eps", hp.dec_rms_norm_eps},
        std::pair{"stt.granite.decoder.rope_theta", hp.dec_rope_theta},
        std::pair{"stt.granite.decoder.embedding_multiplier", hp.embedding_multiplier},
        std::pair{"stt.granite.decoder.logits_scaling", hp.logits_scaling},
        std::pair{"stt.granite.decoder.attention_multiplier", hp.attention_multiplier},
        std::pair{"stt.granite.decoder.residual_multiplier", hp.residual_multiplier}}) {
    if (int status = require_positive_finite(kCaller, key, value)) return status;
  }
  // Every prompt holds the audio placeholder; the prefill looks up its embedding row.
  if (int status = require_id(kCaller, "stt.granite.audio_token_id", hp.audio_token_id, hp.dec_vocab_size))
    return status;
  // A window's audio tokens are built as one block of queries and must fit the decoder's positions.
  return require_at_most(kCaller, "the audio tokens of a window (stt.granite.window_size / downsample_rate)",
                         tokens_per_window(hp), hp.dec_max_position_embeddings,
                         "stt.granite.decoder.max_position_embeddings");
}

// The sizes no tensor bounds, held by every run within what the file's tensors imply: one encoder
// block's masks and scores, and one projector window's frames and cross-attention scores.
int check_run_sizes(const GraniteHparams& hp, int64_t tensor_bytes) {
  if (int status = granite_conformer::require_block_within_file(
          kCaller, "stt.granite.encoder.context_size", hp.enc_context_size, hp.enc_n_heads, tensor_bytes))
    return status;
  const char* window = "stt.granite.window_size";
  if (int status = require_run_bytes_within_file(
          kCaller, window, hp.window_size,
          "a window's frames (window_size x (encoder_hidden_size + 2 x hidden) x 8)",
          {hp.window_size, int64_t{hp.proj_encoder_hidden} + 2 * int64_t{hp.proj_hidden}, 8}, tensor_bytes))
    return status;
  return require_run_bytes_within_file(
      kCaller, window, hp.window_size, "a window's scores (window_size x its audio tokens x n_heads x 8)",
      {hp.window_size, tokens_per_window(hp), hp.proj_n_heads, 8}, tensor_bytes);
}

int check_frontend(const GraniteHparams& hp) {
  if (hp.frontend.frontend_type != "mel")
    return refuse("granite: unsupported frontend type \"%s\"", hp.frontend.frontend_type.c_str());
  if (hp.frontend.normalize != "per_utterance")
    return refuse("granite: unsupported frontend normalize \"%s\" (only \"per_utterance\")",
                  hp.frontend.normalize.c_str());
  if (hp.mel_norm != "htk")
    return refuse("granite: unsupported frontend mel_norm \"%s\" (only \"htk\")", hp.mel_norm.c_str());
  return ZELCOR_OK;
}

// Audio tokens per window as the context limits count them: 3 without a rate, 0 when none fit.
uint64_t sizing_tokens_per_window(const GraniteHparams& hp) {
  if (hp.window_size < 1) return 0;
  if (hp.downsample_rate < 1) return kStoredQueries;
  return static_cast<uint64_t>(hp.window_size) / static_cast<uint64_t>(hp.downsample_rate);
}

}  // namespace

int read_hparams(const gguf_context* ctx, GraniteHparams& hp) {
  if (int status = read_encoder_keys(ctx, hp)) return status;
  if (int status = read_other_keys(ctx, hp)) return status;
  if (int status = check_encoder(hp)) return status;
  if (int status = check_projector(hp)) return status;
  if (int status = check_decoder(hp)) return status;
  if (int status = check_file_values(hp)) return status;
  if (int status = check_run_sizes(hp, file_tensor_bytes(ctx))) return status;
  return check_frontend(hp);
}

int32_t tokens_per_window(const GraniteHparams& hp) {
  return hp.downsample_rate > 0 ? hp.window_size / hp.downsample_rate : 0;
}

int64_t max_audio_ms(const GraniteHparams& hp) {
  const uint64_t t = sizing_tokens_per_window(hp);
  if (t == 0 || hp.frontend.hop_length < 1 || hp.frontend.sample_rate < 1 ||
      hp.dec_max_position_embeddings <= kContextReserve)
    return 0;
  const uint64_t windows = static_cast<uint64_t>(hp.dec_max_position_embeddings - kContextReserve) / t;
  return checked_audio_ms({2, hp.window_size, hp.frontend.hop_length, static_cast<int64_t>(windows)},
                          hp.frontend.sample_rate);
}

ContextSizing context_sizing(const GraniteHparams& hp) {
  const uint64_t t = sizing_tokens_per_window(hp);
  if (t == 0 || hp.frontend.hop_length < 1 || hp.frontend.sample_rate < 1 ||
      hp.dec_max_position_embeddings < 1)
    return {};
  const double ms_per_token = static_cast<double>(hp.window_size) / static_cast<double>(t) * 2.0 *
                              hp.frontend.hop_length * 1000.0 / hp.frontend.sample_rate;
  return decoder_context_sizing(static_cast<uint32_t>(hp.dec_max_position_embeddings), kPromptReserve,
                                kOutputReserve, ms_per_token, hp.dec_n_kv_heads, hp.dec_head_dim,
                                hp.dec_n_layers);
}

MelFrontendConfig frontend_config(const GraniteHparams& hp) {
  MelFrontendConfig config;
  config.sample_rate = hp.frontend.sample_rate;
  config.num_mels = hp.frontend.num_mels;
  config.n_fft = hp.frontend.n_fft;
  config.win_length = hp.frontend.win_length;
  config.hop_length = hp.frontend.hop_length;
  config.pre_emphasis = hp.frontend.pre_emphasis;
  config.f_min = hp.frontend.f_min;
  config.f_max = hp.frontend.f_max;
  config.window = hp.frontend.window;
  config.normalize = hp.frontend.normalize;
  config.pad_mode = hp.pad_mode;
  return config;
}

DecoderShape decoder_shape(const GraniteHparams& hp) {
  DecoderShape shape;
  shape.n_layers = hp.dec_n_layers;
  shape.hidden = hp.dec_hidden;
  shape.intermediate = hp.dec_intermediate;
  shape.n_heads = hp.dec_n_heads;
  shape.n_kv_heads = hp.dec_n_kv_heads;
  shape.head_dim = hp.dec_head_dim;
  shape.vocab = hp.dec_vocab_size;
  return shape;
}

CausalLmHparams decoder_hparams(const GraniteHparams& hp) {
  CausalLmHparams lm{hp.dec_n_heads,      hp.dec_n_kv_heads, hp.dec_head_dim, hp.dec_max_position_embeddings,
                     hp.dec_rms_norm_eps, hp.dec_rope_theta};
  lm.attn_scale = hp.attention_multiplier;
  lm.residual_scale = hp.residual_multiplier;
  lm.embedding_scale = hp.embedding_multiplier;
  lm.logits_scale = 1.0f / hp.logits_scaling;
  return lm;
}

}  // namespace zelcor::granite
