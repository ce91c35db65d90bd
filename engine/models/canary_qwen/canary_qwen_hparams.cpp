#include "models/canary_qwen/canary_qwen_hparams.h"

#include <vector>

#include "core/api/log.h"
#include "core/limits/checked_size.h"
#include "core/limits/file_value_rules.h"
#include "core/model/gguf_kv.h"
#include "core/model/hparam_table.h"
#include "zelcor.h"

namespace zelcor::canary_qwen {
namespace {

constexpr const char* kCaller = "canary_qwen";
constexpr const char* kOutputDimKey = "stt.canary_qwen.perception.output_dim";
constexpr const char* kLocatorKey = "stt.canary_qwen.perception.audio_locator_id";

int refuse(const char* format, auto... args) {
  log_printf(ZELCOR_LOG_ERROR, format, kCaller, args...);
  return ZELCOR_ERR_GGUF_LOAD;
}

int read_encoder_keys(const gguf_context* ctx, CanaryQwenHparams& hp) {
  const HParamKey keys[] = {
      count_key("stt.canary_qwen.encoder.n_layers", &hp.enc_n_layers),
      size_key("stt.canary_qwen.encoder.d_model", &hp.enc_d_model),
      size_key("stt.canary_qwen.encoder.n_heads", &hp.enc_n_heads),
      size_key("stt.canary_qwen.encoder.d_ff", &hp.enc_d_ff),
      size_key("stt.canary_qwen.encoder.conv_kernel", &hp.conv_kernel),
      size_key("stt.canary_qwen.encoder.subsampling_factor", &hp.subsampling_factor),
      size_key("stt.canary_qwen.encoder.subsampling_channels", &hp.subsampling_channels),
      size_key("stt.canary_qwen.encoder.pos_emb_max_len", &hp.pos_emb_max_len),
  };
  return read_hparam_table(ctx, keys, kCaller);
}

// output_dim may be absent (0, the hidden size later); a mistyped one is reported and read as absent.
int read_perception_keys(const gguf_context* ctx, CanaryQwenHparams& hp) {
  uint32_t output_dim = 0;
  const int found = kv_try_u32(ctx, kOutputDimKey, output_dim);
  if (found == kKvRead) hp.output_dim = static_cast<int32_t>(output_dim);
  if (found == kKvWrongType)
    log_printf(ZELCOR_LOG_ERROR, "%s: required KV \"%s\" missing or wrong type", kCaller, kOutputDimKey);
  if (kv_try_i32(ctx, kLocatorKey, hp.audio_locator_id) != kKvRead)
    return refuse("%s: missing or invalid stt.canary_qwen.perception.audio_locator_id");
  return ZELCOR_OK;
}

int read_decoder_and_frontend_keys(const gguf_context* ctx, CanaryQwenHparams& hp) {
  const HParamKey keys[] = {
      count_key("stt.canary_qwen.decoder.n_layers", &hp.dec_n_layers),
      size_key("stt.canary_qwen.decoder.hidden_size", &hp.hidden_size),
      size_key("stt.canary_qwen.decoder.intermediate_size", &hp.intermediate_size),
      size_key("stt.canary_qwen.decoder.n_heads", &hp.dec_n_heads),
      size_key("stt.canary_qwen.decoder.n_kv_heads", &hp.n_kv_heads),
      size_key("stt.canary_qwen.decoder.head_dim", &hp.head_dim),
      size_key("stt.canary_qwen.decoder.max_position_embeddings", &hp.max_position_embeddings),
      size_key("stt.canary_qwen.decoder.vocab_size", &hp.vocab_size),
      f32_key("stt.canary_qwen.decoder.rms_norm_eps", &hp.rms_norm_eps),
      f32_key("stt.canary_qwen.decoder.rope_theta", &hp.rope_theta),
      opt_bool_key("stt.canary_qwen.decoder.tie_word_embeddings", true, &hp.tie_word_embeddings),
      size_key("stt.frontend.sample_rate", &hp.sample_rate),
      size_key("stt.frontend.num_mels", &hp.num_mels),
      size_key("stt.frontend.n_fft", &hp.n_fft),
      size_key("stt.frontend.win_length", &hp.win_length),
      size_key("stt.frontend.hop_length", &hp.hop_length),
      f32_key("stt.frontend.pre_emphasis", &hp.pre_emphasis),
      f32_key("stt.frontend.f_min", &hp.f_min),
      f32_key("stt.frontend.f_max", &hp.f_max),
      str_key("stt.frontend.pad_mode", &hp.pad_mode),
      str_key("stt.frontend.normalize", &hp.normalize),
  };
  return read_hparam_table(ctx, keys, kCaller);
}

// The values a run takes as sizes, ids and rates.
int check_file_values(const CanaryQwenHparams& hp) {
  if (int status = require_layers(kCaller, "stt.canary_qwen.encoder.n_layers", hp.enc_n_layers, 0))
    return status;
  if (int status = require_layers(kCaller, "stt.canary_qwen.decoder.n_layers", hp.dec_n_layers))
    return status;
  if (int status = require_width(kCaller, "stt.canary_qwen.decoder.head_dim", hp.head_dim)) return status;
  if (int status = require_even(kCaller, "stt.canary_qwen.decoder.head_dim", hp.head_dim)) return status;
  if (int status = require_positive_finite(kCaller, "stt.canary_qwen.decoder.rms_norm_eps", hp.rms_norm_eps))
    return status;
  if (int status = require_positive_finite(kCaller, "stt.canary_qwen.decoder.rope_theta", hp.rope_theta))
    return status;
  // Every prompt holds the locator once per audio frame; the prefill looks up its embedding row.
  return require_id(kCaller, kLocatorKey, hp.audio_locator_id, hp.vocab_size);
}

int check_hparams(const CanaryQwenHparams& hp) {
  const bool heads_divide =
      hp.n_kv_heads == 0 ? hp.dec_n_heads == 0 : hp.dec_n_heads % hp.n_kv_heads == 0;
  if (!heads_divide)
    return refuse("%s: dec.n_heads (%d) must be divisible by dec.n_kv_heads (%d)", hp.dec_n_heads, hp.n_kv_heads);
  if (static_cast<int64_t>(hp.dec_n_heads) * hp.head_dim != hp.hidden_size)
    return refuse("%s: dec.n_heads(%d) * dec.head_dim(%d) != dec.hidden(%d)", hp.dec_n_heads, hp.head_dim,
                  hp.hidden_size);
  if (hp.output_dim != hp.hidden_size)
    return refuse("%s: perception.output_dim(%d) must equal dec.hidden(%d) for direct concat into LM embedding stream",
                  hp.output_dim, hp.hidden_size);
  if (hp.audio_locator_id < 0) return refuse("%s: audio_locator_id must be >= 0");
  if (int status = check_file_values(hp)) return status;
  if (hp.subsampling_factor != kSubsamplingFactor || hp.num_mels != kNumMels)
    return refuse("%s: only subsampling_factor=8 num_mels=128 supported (got %d, %d)", hp.subsampling_factor,
                  hp.num_mels);
  if (hp.enc_n_layers == 0) return ZELCOR_OK;
  // The layers split d_model into heads and pad the convolution by (kernel - 1) / 2 on each side.
  if (hp.enc_d_model <= 0 || hp.enc_n_heads <= 0 || hp.enc_d_model % hp.enc_n_heads != 0)
    return refuse("%s: enc.d_model (%d) must be a positive multiple of enc.n_heads (%d)", hp.enc_d_model,
                  hp.enc_n_heads);
  if (hp.conv_kernel % 2 == 0) return refuse("%s: enc.conv_kernel (%d) must be odd", hp.conv_kernel);
  return ZELCOR_OK;
}

}  // namespace

int read_hparams(const gguf_context* ctx, CanaryQwenHparams& hp) {
  if (int status = read_encoder_keys(ctx, hp)) return status;
  if (int status = read_perception_keys(ctx, hp)) return status;
  if (int status = read_decoder_and_frontend_keys(ctx, hp)) return status;
  if (hp.output_dim == 0) hp.output_dim = hp.hidden_size;
  return check_hparams(hp);
}

uint64_t max_audio_ms(const CanaryQwenHparams& hp) {
  const uint32_t reserve = kPromptReserve + kOutputReserve;
  if (hp.max_position_embeddings <= static_cast<int32_t>(reserve) || hp.subsampling_factor < 1 ||
      hp.hop_length < 1 || hp.sample_rate < 1)
    return 0;
  return static_cast<uint64_t>(checked_audio_ms(
      {hp.subsampling_factor, hp.max_position_embeddings - static_cast<int64_t>(reserve), hp.hop_length},
      hp.sample_rate));
}

double audio_token_ms(const CanaryQwenHparams& hp) {
  if (hp.max_position_embeddings < 1 || hp.subsampling_factor < 1 || hp.hop_length < 1 || hp.sample_rate < 1)
    return 0.0;
  return static_cast<double>(hp.subsampling_factor) * hp.hop_length * 1000.0 / hp.sample_rate;
}

}  // namespace zelcor::canary_qwen
