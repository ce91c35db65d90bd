#include "models/qwen3_asr/qwen3_asr_hparams.h"

#include <utility>
#include <vector>

#include "core/api/log.h"
#include "core/limits/checked_size.h"
#include "core/limits/file_value_rules.h"
#include "core/model/hparam_table.h"
#include "models/qwen3_asr/qwen3_asr_chunking.h"
#include "zelcor.h"

namespace zelcor::qwen3_asr {
namespace {

constexpr const char* kCaller = "qwen3_asr";

int refuse(const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return ZELCOR_ERR_GGUF_LOAD;
}

bool positive_sizes(std::initializer_list<int32_t> sizes) {
  for (int32_t s : sizes) {
    if (s <= 0) return false;
  }
  return true;
}

}  // namespace

int read_hparams(const gguf_context* ctx, QwenAsrHparams& hp) {
  std::vector<HParamKey> keys = {
      count_key("stt.qwen3_asr.encoder.n_layers", &hp.enc_n_layers),
      size_key("stt.qwen3_asr.encoder.d_model", &hp.enc_d_model),
      size_key("stt.qwen3_asr.encoder.n_heads", &hp.enc_n_heads),
      size_key("stt.qwen3_asr.encoder.ffn_dim", &hp.enc_ffn_dim),
      size_key("stt.qwen3_asr.encoder.num_mel_bins", &hp.enc_num_mel_bins),
      size_key("stt.qwen3_asr.encoder.downsample_hidden", &hp.enc_downsample_hidden),
      size_key("stt.qwen3_asr.encoder.output_dim", &hp.enc_output_dim),
      size_key("stt.qwen3_asr.encoder.max_source_positions", &hp.enc_max_source_positions),
      size_key("stt.qwen3_asr.encoder.n_window", &hp.enc_n_window),
      size_key("stt.qwen3_asr.encoder.n_window_infer", &hp.enc_n_window_infer),
      size_key("stt.qwen3_asr.encoder.conv_chunksize", &hp.enc_conv_chunksize),
      str_key("stt.qwen3_asr.encoder.activation", &hp.enc_activation),
      count_key("stt.qwen3_asr.decoder.n_layers", &hp.dec_n_layers),
      size_key("stt.qwen3_asr.decoder.hidden_size", &hp.dec_hidden),
      size_key("stt.qwen3_asr.decoder.intermediate_size", &hp.dec_intermediate),
      size_key("stt.qwen3_asr.decoder.n_heads", &hp.dec_n_heads),
      size_key("stt.qwen3_asr.decoder.n_kv_heads", &hp.dec_n_kv_heads),
      size_key("stt.qwen3_asr.decoder.head_dim", &hp.dec_head_dim),
      str_key("stt.qwen3_asr.decoder.hidden_act", &hp.dec_hidden_act),
      f32_key("stt.qwen3_asr.decoder.rms_norm_eps", &hp.dec_rms_norm_eps),
      f32_key("stt.qwen3_asr.decoder.rope_theta", &hp.dec_rope_theta),
      size_key("stt.qwen3_asr.decoder.rope_mrope_section_t", &hp.dec_mrope_section_t),
      size_key("stt.qwen3_asr.decoder.rope_mrope_section_h", &hp.dec_mrope_section_h),
      size_key("stt.qwen3_asr.decoder.rope_mrope_section_w", &hp.dec_mrope_section_w),
      opt_bool_key("stt.qwen3_asr.decoder.rope_mrope_interleaved", true, &hp.dec_mrope_interleaved),
      size_key("stt.qwen3_asr.decoder.max_position_embeddings", &hp.dec_max_position_embeddings),
      opt_bool_key("stt.qwen3_asr.decoder.tie_word_embeddings", true, &hp.dec_tie_word_embeddings),
      size_key("stt.qwen3_asr.decoder.vocab_size", &hp.dec_vocab_size),
      size_key("stt.qwen3_asr.audio_token_id", &hp.audio_token_id),
      size_key("stt.qwen3_asr.audio_start_token_id", &hp.audio_start_token_id),
      size_key("stt.qwen3_asr.audio_end_token_id", &hp.audio_end_token_id),
  };
  append_mel_frontend_keys(keys, hp.frontend);
  keys.insert(keys.end(), {
                              opt_str_key("stt.frontend.pad_mode", "reflect", &hp.pad_mode),
                              opt_str_key("stt.frontend.mel_norm", "slaney", &hp.mel_norm),
                              opt_bool_key("stt.frontend.center", true, &hp.center),
                              opt_size_key("stt.frontend.chunk_length", 0, &hp.chunk_length),
                              opt_size_key("stt.frontend.n_samples", 0, &hp.n_samples),
                              opt_size_key("stt.frontend.nb_max_frames", 0, &hp.nb_max_frames),
                          });
  return read_hparam_table(ctx, keys, kCaller);
}

int validate_hparams(const QwenAsrHparams& hp) {
  if (!positive_sizes({hp.enc_n_layers, hp.enc_d_model, hp.enc_n_heads, hp.enc_ffn_dim, hp.enc_num_mel_bins,
                       hp.enc_downsample_hidden, hp.enc_output_dim}))
    return refuse("qwen3_asr: encoder hparams must be positive");
  if (hp.enc_d_model % hp.enc_n_heads != 0)
    return refuse("qwen3_asr: encoder d_model (%d) not divisible by n_heads (%d)", hp.enc_d_model,
                  hp.enc_n_heads);
  if (!positive_sizes({hp.dec_n_layers, hp.dec_hidden, hp.dec_n_heads, hp.dec_n_kv_heads, hp.dec_head_dim,
                       hp.dec_intermediate}))
    return refuse("qwen3_asr: decoder hparams must be positive");
  if (hp.dec_n_heads % hp.dec_n_kv_heads != 0)
    return refuse("qwen3_asr: n_heads (%d) not divisible by n_kv_heads (%d)", hp.dec_n_heads,
                  hp.dec_n_kv_heads);
  // The rotary embedding turns pairs of a head's values: an odd head would stop the backend.
  if (hp.dec_head_dim % 2 != 0)
    return refuse("qwen3_asr: decoder head_dim (%d) must be even", hp.dec_head_dim);
  if (hp.dec_hidden_act != "silu" && hp.dec_hidden_act != "swish")
    return refuse("qwen3_asr: unsupported decoder hidden_act \"%s\" (only silu/swish)",
                  hp.dec_hidden_act.c_str());
  if (hp.enc_activation != "gelu")
    return refuse("qwen3_asr: unsupported encoder activation \"%s\" (only gelu)", hp.enc_activation.c_str());
  if (hp.frontend.frontend_type != "mel")
    return refuse("qwen3_asr: unsupported frontend type \"%s\"", hp.frontend.frontend_type.c_str());
  if (!hp.dec_tie_word_embeddings)
    return refuse(
        "qwen3_asr: decoder.tie_word_embeddings=false is not supported in this port (graph assumes tied "
        "lm_head)");
  const int64_t sections = int64_t{hp.dec_mrope_section_t} + hp.dec_mrope_section_h + hp.dec_mrope_section_w;
  if (sections != hp.dec_head_dim / 2)
    return refuse(
        "qwen3_asr: mrope_section t+h+w (%lld) != head_dim/2 (%d); single-modality RoPE reduction no longer "
        "valid",
        static_cast<long long>(sections), hp.dec_head_dim / 2);
  if (!hp.dec_mrope_interleaved)
    return refuse(
        "qwen3_asr: dec_rope_mrope_interleaved=false is not supported; the decoder graph assumes the "
        "interleaved MRoPE layout");
  if (int status = require_layers(kCaller, "stt.qwen3_asr.encoder.n_layers", hp.enc_n_layers)) return status;
  if (int status = require_layers(kCaller, "stt.qwen3_asr.decoder.n_layers", hp.dec_n_layers)) return status;
  if (int status =
          require_positive_finite(kCaller, "stt.qwen3_asr.decoder.rms_norm_eps", hp.dec_rms_norm_eps))
    return status;
  if (int status = require_positive_finite(kCaller, "stt.qwen3_asr.decoder.rope_theta", hp.dec_rope_theta))
    return status;
  // The prompt holds the three audio ids, whose embedding rows the prefill looks up.
  for (const auto& [key, id] : {std::pair{"stt.qwen3_asr.audio_token_id", hp.audio_token_id},
                                std::pair{"stt.qwen3_asr.audio_start_token_id", hp.audio_start_token_id},
                                std::pair{"stt.qwen3_asr.audio_end_token_id", hp.audio_end_token_id}}) {
    if (int status = require_id(kCaller, key, id, hp.dec_vocab_size)) return status;
  }
  // The encoder reads the audio in chunks of 2 x n_window mel frames, each held padded.
  if (int status = require_width(kCaller, "stt.qwen3_asr.encoder.n_window", hp.enc_n_window)) return status;
  int64_t chunk_samples = 0;
  if (int status = require_product_at_most(kCaller, "an encoder chunk's samples (2 x n_window x hop_length)",
                                           {2, hp.enc_n_window, hp.frontend.hop_length}, kMaxWindowSamples,
                                           chunk_samples))
    return status;
  if (hp.enc_output_dim != hp.dec_hidden)
    return refuse("qwen3_asr: enc_output_dim (%d) != dec_hidden (%d); audio injection requires matching dims",
                  hp.enc_output_dim, hp.dec_hidden);
  return ZELCOR_OK;
}

int check_run_sizes(const QwenAsrHparams& hp, int64_t tensor_bytes) {
  const char* key = "stt.qwen3_asr.encoder.n_window";
  if (int status = require_run_bytes_within_file(
          kCaller, key, hp.enc_n_window,
          "a chunk's first stem activations (n_window x num_mel_bins x downsample_hidden x 2)",
          {hp.enc_n_window, hp.enc_num_mel_bins, hp.enc_downsample_hidden, 2}, tensor_bytes))
    return status;
  const int64_t tokens = stem_tokens(2 * hp.enc_n_window);
  return require_run_bytes_within_file(kCaller, key, hp.enc_n_window,
                                       "a chunk's attention scores (its tokens^2 x n_heads x 8)",
                                       {tokens, tokens, hp.enc_n_heads, 8}, tensor_bytes);
}

int check_frontend_feeds_encoder(const QwenAsrHparams& hp) {
  if (hp.frontend.num_mels == hp.enc_num_mel_bins) return ZELCOR_OK;
  return refuse("qwen3_asr: stt.frontend.num_mels=%d differs from stt.qwen3_asr.encoder.num_mel_bins=%d",
                hp.frontend.num_mels, hp.enc_num_mel_bins);
}

int64_t max_audio_ms(const QwenAsrHparams& hp) {
  const uint64_t positions = static_cast<uint64_t>(hp.dec_max_position_embeddings);
  const uint64_t reserve = kPromptReserve + kOutputReserve;
  if (hp.dec_max_position_embeddings < 1 || hp.frontend.hop_length < 1 || hp.frontend.sample_rate < 1 ||
      positions <= reserve)
    return 0;
  return checked_audio_ms(
      {hp.frontend.hop_length, static_cast<int64_t>(positions - reserve), kMelFramesPerToken},
      hp.frontend.sample_rate);
}

ContextSizing context_sizing(const QwenAsrHparams& hp) {
  if (hp.dec_max_position_embeddings < 1 || hp.frontend.hop_length < 1 || hp.frontend.sample_rate < 1)
    return {};
  const double ms_per_token =
      hp.frontend.hop_length * static_cast<double>(kMelFramesPerToken) * 1000.0 / hp.frontend.sample_rate;
  return decoder_context_sizing(static_cast<uint32_t>(hp.dec_max_position_embeddings), kPromptReserve,
                                kOutputReserve, ms_per_token, hp.dec_n_kv_heads, hp.dec_head_dim,
                                hp.dec_n_layers);
}

MelFrontendConfig frontend_config(const QwenAsrHparams& hp) {
  MelFrontendConfig config;
  config.sample_rate = hp.frontend.sample_rate;
  config.num_mels = hp.frontend.num_mels;
  config.n_fft = hp.frontend.n_fft;
  config.win_length = hp.frontend.win_length;
  config.hop_length = hp.frontend.hop_length;
  config.pre_emphasis = hp.frontend.pre_emphasis;
  config.f_min = hp.frontend.f_min;
  config.f_max = hp.frontend.f_max;
  config.pad_mode = hp.pad_mode;
  config.window = hp.frontend.window;
  config.normalize = hp.frontend.normalize;
  config.global_log_mel_max = 1.5f;
  return config;
}

DecoderShape decoder_shape(const QwenAsrHparams& hp) {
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

CausalLmHparams decoder_hparams(const QwenAsrHparams& hp) {
  return CausalLmHparams{hp.dec_n_heads,      hp.dec_n_kv_heads,
                         hp.dec_head_dim,     hp.dec_max_position_embeddings,
                         hp.dec_rms_norm_eps, hp.dec_rope_theta};
}

}  // namespace zelcor::qwen3_asr
