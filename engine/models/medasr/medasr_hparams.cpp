#include "models/medasr/medasr_hparams.h"

#include <utility>

#include "core/api/log.h"
#include "core/limits/file_value_rules.h"
#include "core/model/hparam_table.h"
#include "zelcor.h"

namespace zelcor::medasr {
namespace {

constexpr const char* kCaller = "medasr";

int refuse(const char* format, auto... values) {
  log_handed_format(ZELCOR_LOG_ERROR, format, values...);
  return ZELCOR_ERR_GGUF_LOAD;
}

int read_encoder_keys(const gguf_context* ctx, MedAsrHParams& hp) {
  const HParamKey keys[] = {
      size_key("stt.medasr.encoder.n_layers", &hp.n_layers),
      size_key("stt.medasr.encoder.hidden", &hp.hidden),
      size_key("stt.medasr.encoder.n_heads", &hp.n_heads),
      size_key("stt.medasr.encoder.n_kv_heads", &hp.n_kv_heads),
      size_key("stt.medasr.encoder.head_dim", &hp.head_dim),
      size_key("stt.medasr.encoder.intermediate", &hp.intermediate),
      str_key("stt.medasr.encoder.hidden_act", &hp.hidden_act),
      size_key("stt.medasr.encoder.conv_kernel", &hp.conv_kernel),
      f32_key("stt.medasr.encoder.conv_residual_w0", &hp.conv_residual_w0),
      f32_key("stt.medasr.encoder.conv_residual_w1", &hp.conv_residual_w1),
      f32_key("stt.medasr.encoder.ff_residual_w0", &hp.ff_residual_w0),
      f32_key("stt.medasr.encoder.ff_residual_w1", &hp.ff_residual_w1),
      f32_key("stt.medasr.encoder.layer_norm_eps", &hp.layer_norm_eps),
      size_key("stt.medasr.encoder.max_pos_emb", &hp.max_pos_emb),
      f32_key("stt.medasr.encoder.batch_norm_momentum", &hp.batch_norm_momentum),
      f32_key("stt.medasr.encoder.rope_theta", &hp.rope_theta),
      str_key("stt.medasr.encoder.rope_type", &hp.rope_type),
      size_key("stt.medasr.encoder.num_mel_bins", &hp.num_mel_bins),
      size_key("stt.medasr.encoder.sub_kernel", &hp.sub_kernel),
      size_key("stt.medasr.encoder.sub_stride", &hp.sub_stride),
      size_key("stt.medasr.encoder.sub_channels", &hp.sub_channels),
      size_key("stt.medasr.encoder.sub_n_layers", &hp.sub_n_layers),
  };
  return read_hparam_table(ctx, keys, kCaller);
}

// Widths that size tensors: a zero width passes the tensor shapes (GGUF holds empty tensors) but not
// the graph's products. ggml's layer norm ends the process on a negative or NaN epsilon, and a rope
// theta that is not a finite number above zero turns every rotated value into NaN.
int check_widths(const MedAsrHParams& hp) {
  const std::pair<const char*, int32_t> widths[] = {
      {"stt.medasr.encoder.hidden", hp.hidden},
      {"stt.medasr.encoder.intermediate", hp.intermediate},
      {"stt.medasr.encoder.sub_channels", hp.sub_channels},
      {"stt.medasr.encoder.num_mel_bins", hp.num_mel_bins},
  };
  for (const auto& [key, width] : widths) {
    if (int status = require_width(kCaller, key, width)) return status;
  }
  if (int status = require_positive_finite(kCaller, "stt.medasr.encoder.layer_norm_eps", hp.layer_norm_eps))
    return status;
  return require_positive_finite(kCaller, "stt.medasr.encoder.rope_theta", hp.rope_theta);
}

int validate_encoder(const MedAsrHParams& hp) {
  if (int status = check_widths(hp)) return status;
  // The batch-norm folding and the encoder's positions need at least one layer.
  if (hp.n_layers < 1) return refuse("medasr: encoder.n_layers must be at least 1, got %d", hp.n_layers);
  if (hp.n_heads < 1 || hp.hidden % hp.n_heads != 0)
    return refuse("medasr: invariant hidden %% n_heads != 0 (hidden=%d, n_heads=%d)", hp.hidden, hp.n_heads);
  if (hp.sub_n_layers != 2 || hp.sub_stride != 2)
    return refuse(
        "medasr: unsupported subsampling shape (n_layers=%d, stride=%d) — only 2 stride-2 convs implemented",
        hp.sub_n_layers, hp.sub_stride);
  if (hp.rope_type != "default")
    return refuse("medasr: unsupported rope_type=%s (expected default)", hp.rope_type.c_str());
  // The rotary embedding turns pairs of values, and a convolution needs a kernel.
  if ((hp.hidden / hp.n_heads) % 2 != 0)
    return refuse("medasr: head width hidden / n_heads = %d is odd; rotary positions need pairs",
                  hp.hidden / hp.n_heads);
  if (hp.conv_kernel < 1 || hp.sub_kernel < 1)
    return refuse("medasr: kernels must be positive (conv_kernel=%d, sub_kernel=%d)", hp.conv_kernel,
                  hp.sub_kernel);
  return ZELCOR_OK;
}

int read_ctc_and_frontend_keys(const gguf_context* ctx, MedAsrHParams& hp) {
  const HParamKey keys[] = {
      size_key("stt.medasr.ctc.vocab_size", &hp.vocab_size),
      size_key("stt.medasr.ctc.blank_id", &hp.blank_id),
      str_key("stt.frontend.type", &hp.frontend_type),
      size_key("stt.frontend.sample_rate", &hp.sample_rate),
      size_key("stt.frontend.num_mels", &hp.num_mels),
      size_key("stt.frontend.n_fft", &hp.n_fft),
      size_key("stt.frontend.win_length", &hp.win_length),
      size_key("stt.frontend.hop_length", &hp.hop_length),
      str_key("stt.frontend.window", &hp.window),
      str_key("stt.frontend.normalize", &hp.normalize),
      str_key("stt.frontend.pad_mode", &hp.pad_mode),
      str_key("stt.frontend.mel_norm", &hp.mel_norm),
      f32_key("stt.frontend.log_clamp_min", &hp.log_clamp_min),
      f32_key("stt.frontend.mel_lower_hz", &hp.mel_lower_hz),
      f32_key("stt.frontend.mel_upper_hz", &hp.mel_upper_hz),
  };
  return read_hparam_table(ctx, keys, kCaller);
}

int32_t unpadded_conv_frames(int32_t frames, int32_t kernel, int32_t stride) {
  return frames < kernel ? 0 : (frames - kernel) / stride + 1;
}

}  // namespace

int read_medasr_hparams(const gguf_context* ctx, MedAsrHParams& hp) {
  if (ctx == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (int status = read_encoder_keys(ctx, hp)) return status;
  if (int status = validate_encoder(hp)) return status;
  if (int status = read_ctc_and_frontend_keys(ctx, hp)) return status;
  if (hp.num_mel_bins != hp.num_mels)
    return refuse("medasr: encoder.num_mel_bins=%d differs from frontend.num_mels=%d", hp.num_mel_bins,
                  hp.num_mels);
  return ZELCOR_OK;
}

int64_t medasr_frame_ms(const MedAsrHParams& hp) {
  if (hp.hop_length <= 0 || hp.sample_rate <= 0) return 0;
  int64_t factor = 4;
  if (hp.sub_stride > 0 && hp.sub_n_layers > 0) {
    factor = 1;
    for (int32_t i = 0; i < hp.sub_n_layers; ++i) factor *= hp.sub_stride;
  }
  return static_cast<int64_t>(hp.hop_length) * factor * 1000 / hp.sample_rate;
}

int64_t medasr_max_audio_ms(const MedAsrHParams& hp) {
  const int64_t frame_ms = medasr_frame_ms(hp);
  if (frame_ms <= 0 || hp.max_pos_emb <= 0) return 0;
  return frame_ms * hp.max_pos_emb;
}

int32_t medasr_encoder_frames(const MedAsrHParams& hp, int32_t mel_frames) {
  const int32_t once = unpadded_conv_frames(mel_frames, hp.sub_kernel, hp.sub_stride);
  return unpadded_conv_frames(once, hp.sub_kernel, hp.sub_stride);
}

}  // namespace zelcor::medasr
