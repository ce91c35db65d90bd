#include "models/canary/canary_hparams.h"

#include <vector>

#include "core/api/log.h"
#include "core/limits/checked_size.h"
#include "core/limits/file_value_rules.h"
#include "core/model/hparam_table.h"
#include "zelcor.h"

namespace zelcor::canary {
namespace {

constexpr const char* kCaller = "canary";

int refuse(const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return ZELCOR_ERR_GGUF_LOAD;
}

bool power_of_two(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

int read_canary_hparams(const gguf_context* ctx, CanaryHParams& hp) {
  std::vector<HParamKey> keys = {
      count_key("stt.canary.encoder.n_layers", &hp.enc_n_layers),
      size_key("stt.canary.encoder.d_model", &hp.enc_d_model),
      size_key("stt.canary.encoder.n_heads", &hp.enc_n_heads),
      size_key("stt.canary.encoder.d_ff", &hp.enc_d_ff),
      size_key("stt.canary.encoder.conv_kernel", &hp.conv_kernel),
      size_key("stt.canary.encoder.subsampling_factor", &hp.subsampling_factor),
      size_key("stt.canary.encoder.subsampling_channels", &hp.subsampling_channels),
      size_key("stt.canary.encoder.pos_emb_max_len", &hp.pos_emb_max_len),
      opt_bool_key("stt.canary.encoder.use_bias", false, &hp.use_bias),
      count_key("stt.canary.decoder.n_layers", &hp.dec_n_layers),
      size_key("stt.canary.decoder.d_model", &hp.dec_d_model),
      size_key("stt.canary.decoder.n_heads", &hp.dec_n_heads),
      size_key("stt.canary.decoder.d_ff", &hp.dec_d_ff),
      size_key("stt.canary.decoder.max_position", &hp.max_position),
      size_key("stt.canary.decoder.vocab_size", &hp.vocab_size),
      str_key("stt.canary.decoder.activation", &hp.activation),
      opt_bool_key("stt.canary.decoder.pre_ln", true, &hp.pre_ln),
      opt_bool_key("stt.canary.decoder.learn_positional_encodings", false, &hp.learn_positional_encodings),
      opt_bool_key("stt.canary.decoder.encoder_decoder_proj", false, &hp.encoder_decoder_proj),
      str_key("stt.canary.tokenizer.prompt_format", &hp.prompt_format),
      opt_bool_key("stt.canary.tokenizer.single_sp", false, &hp.single_sp),
  };
  append_mel_frontend_keys(keys, hp);
  keys.push_back(opt_str_key("stt.frontend.pad_mode", "reflect", &hp.pad_mode));
  return read_hparam_table(ctx, keys, kCaller);
}

int validate_canary_hparams(const CanaryHParams& hp) {
  if (hp.enc_n_layers <= 0 || hp.enc_d_model <= 0 || hp.enc_n_heads <= 0 || hp.enc_d_ff <= 0 ||
      hp.conv_kernel <= 0 || hp.subsampling_factor <= 0 || hp.subsampling_channels <= 0)
    return refuse("canary: encoder hparams must be positive");
  if (hp.enc_d_model % hp.enc_n_heads != 0)
    return refuse("canary: encoder d_model (%d) not divisible by n_heads (%d)", hp.enc_d_model,
                  hp.enc_n_heads);
  if (hp.dec_n_layers <= 0 || hp.dec_d_model <= 0 || hp.dec_n_heads <= 0 || hp.dec_d_ff <= 0 ||
      hp.max_position <= 0 || hp.vocab_size <= 0)
    return refuse("canary: decoder hparams must be positive");
  if (hp.dec_d_model % hp.dec_n_heads != 0)
    return refuse("canary: decoder d_model (%d) not divisible by n_heads (%d)", hp.dec_d_model,
                  hp.dec_n_heads);
  if (hp.activation != "relu" && hp.activation != "silu" && hp.activation != "swish")
    return refuse("canary: unsupported decoder activation \"%s\" (only relu, silu, swish are implemented)",
                  hp.activation.c_str());
  if (hp.frontend_type != "mel")
    return refuse("canary: unsupported frontend type \"%s\" (only \"mel\")", hp.frontend_type.c_str());
  if (hp.window != "hann")
    return refuse("canary: unsupported frontend window \"%s\" (only \"hann\")", hp.window.c_str());
  if (hp.normalize != "per_feature")
    return refuse("canary: unsupported frontend normalize \"%s\"", hp.normalize.c_str());
  if (!power_of_two(hp.n_fft)) return refuse("canary: frontend n_fft (%d) must be a power of 2", hp.n_fft);
  if (hp.pad_mode != "reflect" && hp.pad_mode != "constant")
    return refuse("canary: unsupported frontend pad_mode \"%s\"", hp.pad_mode.c_str());
  if (hp.prompt_format != "canary" && hp.prompt_format != "canary2")
    return refuse("canary: unsupported prompt_format \"%s\" (only \"canary\" and \"canary2\")",
                  hp.prompt_format.c_str());
  // The front end divides by these sizes and frames windows inside the FFT frame.
  if (hp.num_mels <= 0 || hp.sample_rate <= 0 || hp.win_length <= 0 || hp.hop_length <= 0)
    return refuse("canary: frontend dimensions must be positive");
  if (hp.win_length > hp.n_fft)
    return refuse("canary: frontend win_length (%d) > n_fft (%d)", hp.win_length, hp.n_fft);
  // A model the encoder graph cannot run is refused here rather than at every run.
  if (hp.subsampling_factor != kSubsamplingFactor || hp.num_mels != kNumMels)
    return refuse(
        "canary encoder: unsupported geometry subsampling_factor=%d num_mels=%d (only 8/128 implemented)",
        hp.subsampling_factor, hp.num_mels);
  // Cross-attention projects encoder frames of the decoder's width.
  if (!hp.encoder_decoder_proj && hp.enc_d_model != hp.dec_d_model)
    return refuse(
        "canary: encoder d_model (%d) differs from decoder d_model (%d) and the file has no "
        "encoder-decoder projection",
        hp.enc_d_model, hp.dec_d_model);
  if (int status = require_layers(kCaller, "stt.canary.encoder.n_layers", hp.enc_n_layers)) return status;
  if (int status = require_layers(kCaller, "stt.canary.decoder.n_layers", hp.dec_n_layers)) return status;
  return ZELCOR_OK;
}

uint64_t canary_max_audio_ms(const CanaryHParams& hp) {
  if (hp.pos_emb_max_len <= 0 || hp.subsampling_factor <= 0 || hp.hop_length <= 0 || hp.sample_rate <= 0)
    return 0;
  return static_cast<uint64_t>(
      checked_audio_ms({hp.pos_emb_max_len, hp.subsampling_factor, hp.hop_length}, hp.sample_rate));
}

double canary_frame_ms(const CanaryHParams& hp) {
  if (hp.max_position <= 0 || hp.subsampling_factor <= 0 || hp.hop_length <= 0 || hp.sample_rate <= 0)
    return 0.0;
  return static_cast<double>(hp.subsampling_factor) * hp.hop_length * 1000.0 / hp.sample_rate;
}

}  // namespace zelcor::canary
