#include "models/sortformer/sortformer_hparams.h"

#include <vector>

#include "core/api/log.h"
#include "core/limits/file_value_rules.h"
#include "core/model/hparam_table.h"
#include "zelcor.h"

namespace zelcor::sortformer {
namespace {

constexpr const char* kCaller = "sortformer";

int refuse(const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return ZELCOR_ERR_GGUF_LOAD;
}

}  // namespace

int read_sortformer_hparams(const gguf_context* ctx, SortformerHParams& hp) {
  std::vector<HParamKey> keys = {
      size_key("stt.sortformer.max_speakers", &hp.max_speakers),
      size_key("stt.sortformer.frame_hop", &hp.frame_hop),
      count_key("stt.sortformer.encoder.n_layers", &hp.enc_n_layers),
      size_key("stt.sortformer.encoder.d_model", &hp.enc_d_model),
      size_key("stt.sortformer.encoder.n_heads", &hp.enc_n_heads),
      size_key("stt.sortformer.encoder.d_ff", &hp.enc_d_ff),
      size_key("stt.sortformer.encoder.conv_kernel", &hp.conv_kernel),
      size_key("stt.sortformer.encoder.subsampling_factor", &hp.subsampling_factor),
      size_key("stt.sortformer.encoder.subsampling_channels", &hp.subsampling_channels),
      size_key("stt.sortformer.encoder.feat_in", &hp.feat_in),
      size_key("stt.sortformer.encoder.pos_emb_max_len", &hp.pos_emb_max_len),
      str_key("stt.sortformer.encoder.conv_norm_type", &hp.conv_norm_type),
      count_key("stt.sortformer.transformer.n_layers", &hp.tf_n_layers),
      size_key("stt.sortformer.transformer.d_model", &hp.tf_d_model),
      size_key("stt.sortformer.transformer.n_heads", &hp.tf_n_heads),
      size_key("stt.sortformer.transformer.d_ff", &hp.tf_d_ff),
      str_key("stt.sortformer.transformer.activation", &hp.activation),
      opt_bool_key("stt.sortformer.transformer.pre_ln", false, &hp.pre_ln),
  };
  append_mel_frontend_keys(keys, hp, {.type = false, .band = false});
  keys.insert(keys.end(), {
                              size_key("stt.sortformer.stream.chunk_len", &hp.stream_chunk_len),
                              size_key("stt.sortformer.stream.spkcache_len", &hp.stream_spkcache_len),
                              size_key("stt.sortformer.stream.fifo_len", &hp.stream_fifo_len),
                              size_key("stt.sortformer.stream.spkcache_update_period",
                                       &hp.stream_spkcache_update_period),
                          });
  if (int status = read_hparam_table(ctx, keys, kCaller)) return status;
  return validate_sortformer_hparams(hp);
}

int validate_sortformer_hparams(const SortformerHParams& hp) {
  if (int status = require_layers(kCaller, "stt.sortformer.encoder.n_layers", hp.enc_n_layers, 0))
    return status;
  if (int status = require_layers(kCaller, "stt.sortformer.transformer.n_layers", hp.tf_n_layers, 0))
    return status;
  if (hp.tf_n_heads == 0 || hp.tf_d_model % hp.tf_n_heads != 0)
    return refuse("sortformer: tf_d_model %d not divisible by tf_n_heads %d", hp.tf_d_model, hp.tf_n_heads);
  if (hp.pre_ln) return refuse("sortformer: pre_ln=true transformer not supported (post-LN only)");
  if (hp.max_speakers <= 0 || hp.tf_d_model <= 0 || hp.tf_d_ff <= 0)
    return refuse("sortformer: max_speakers, tf_d_model and tf_d_ff must be positive (have %d, %d, %d)",
                  hp.max_speakers, hp.tf_d_model, hp.tf_d_ff);
  if (hp.enc_d_model <= 0 || hp.enc_n_heads <= 0 || hp.enc_d_ff <= 0 || hp.conv_kernel <= 0 ||
      hp.subsampling_channels <= 0)
    return refuse("sortformer: encoder d_model, n_heads, d_ff, conv_kernel and subsampling_channels must be positive");
  if (hp.enc_d_model % hp.enc_n_heads != 0)
    return refuse("sortformer: encoder d_model %d not divisible by n_heads %d", hp.enc_d_model, hp.enc_n_heads);
  if (hp.subsampling_factor != kSubsamplingFactor)
    return refuse("sortformer: unsupported subsampling_factor=%d (only 8 implemented)", hp.subsampling_factor);
  if (hp.num_mels <= 0 || hp.num_mels % kSubsamplingFactor != 0)
    return refuse("sortformer: n_mels=%d not divisible by subsampling_factor=%d", hp.num_mels, kSubsamplingFactor);
  return ZELCOR_OK;
}

FastConformerDims sortformer_encoder_dims(const SortformerHParams& hp, const std::string& prefix) {
  FastConformerDims dims;
  dims.n_layers = hp.enc_n_layers;
  dims.d_model = hp.enc_d_model;
  dims.n_heads = hp.enc_n_heads;
  dims.d_ff = hp.enc_d_ff;
  dims.conv_kernel = hp.conv_kernel;
  dims.subsampling_channels = hp.subsampling_channels;
  dims.pre_encode_width = static_cast<int64_t>(hp.subsampling_channels) * (hp.num_mels / kSubsamplingFactor);
  dims.name_prefix = prefix;
  return dims;
}

MelFrontendConfig sortformer_frontend_config(const SortformerHParams& hp) {
  MelFrontendConfig config;
  config.sample_rate = hp.sample_rate;
  config.num_mels = hp.num_mels;
  config.n_fft = hp.n_fft;
  config.win_length = hp.win_length;
  config.hop_length = hp.hop_length;
  config.pre_emphasis = hp.pre_emphasis;
  config.f_min = 0.0f;
  config.f_max = 8000.0f;
  config.pad_mode = "constant";
  config.window = "hann_symmetric";
  config.normalize = hp.normalize;
  config.global_log_mel_max = 1.5f;
  config.frames_ceil = true;
  return config;
}

}  // namespace zelcor::sortformer
