#include "models/cohere/cohere_hparams.h"

#include <vector>

#include "core/api/log.h"
#include "core/limits/checked_size.h"
#include "core/limits/file_value_rules.h"
#include "core/model/hparam_table.h"
#include "zelcor.h"

namespace zelcor::cohere {
namespace {

constexpr const char* kCaller = "cohere";

int refuse(const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return ZELCOR_ERR_GGUF_LOAD;
}

bool power_of_two(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

int read_cohere_hparams(const gguf_context* ctx, CohereHParams& hp) {
  std::vector<HParamKey> keys = {
      count_key("stt.cohere.encoder.n_layers", &hp.enc_n_layers),
      size_key("stt.cohere.encoder.d_model", &hp.enc_d_model),
      size_key("stt.cohere.encoder.n_heads", &hp.enc_n_heads),
      size_key("stt.cohere.encoder.d_ff", &hp.enc_d_ff),
      size_key("stt.cohere.encoder.conv_kernel", &hp.conv_kernel),
      size_key("stt.cohere.encoder.subsampling_factor", &hp.subsampling_factor),
      size_key("stt.cohere.encoder.subsampling_channels", &hp.subsampling_channels),
      size_key("stt.cohere.encoder.pos_emb_max_len", &hp.pos_emb_max_len),
      opt_bool_key("stt.cohere.encoder.use_bias", true, &hp.use_bias),
      count_key("stt.cohere.decoder.n_layers", &hp.dec_n_layers),
      size_key("stt.cohere.decoder.hidden_size", &hp.dec_hidden),
      size_key("stt.cohere.decoder.n_heads", &hp.dec_n_heads),
      size_key("stt.cohere.decoder.inner_size", &hp.dec_inner),
      size_key("stt.cohere.decoder.max_seq_len", &hp.max_seq_len),
      str_key("stt.cohere.decoder.activation", &hp.activation),
      size_key("stt.cohere.decoder_start_token_id", &hp.decoder_start_token_id),
      opt_bool_key("stt.cohere.head.log_softmax", true, &hp.log_softmax),
      opt_bool_key("stt.cohere.head.tied_weights", true, &hp.tied_weights),
  };
  append_mel_frontend_keys(keys, hp);
  keys.push_back(opt_str_key("stt.frontend.pad_mode", "reflect", &hp.pad_mode));
  if (int status = read_hparam_table(ctx, keys, kCaller)) return status;
  return validate_cohere_hparams(hp);
}

int validate_cohere_hparams(const CohereHParams& hp) {
  if (hp.enc_n_layers <= 0 || hp.enc_d_model <= 0 || hp.enc_n_heads <= 0 || hp.enc_d_ff <= 0 ||
      hp.conv_kernel <= 0 || hp.subsampling_factor <= 0 || hp.subsampling_channels <= 0)
    return refuse("cohere: encoder hparams must be positive");
  if (hp.enc_d_model % hp.enc_n_heads != 0)
    return refuse("cohere: encoder d_model (%d) not divisible by n_heads (%d)", hp.enc_d_model, hp.enc_n_heads);
  if (hp.dec_n_layers <= 0 || hp.dec_hidden <= 0 || hp.dec_n_heads <= 0 || hp.dec_inner <= 0 ||
      hp.max_seq_len <= 0)
    return refuse("cohere: decoder hparams must be positive");
  if (hp.dec_hidden % hp.dec_n_heads != 0)
    return refuse("cohere: decoder hidden (%d) not divisible by n_heads (%d)", hp.dec_hidden, hp.dec_n_heads);
  if (hp.activation != "relu" && hp.activation != "silu" && hp.activation != "swish")
    return refuse("cohere: unsupported decoder activation \"%s\" (only relu, silu, swish are implemented)",
                  hp.activation.c_str());
  if (hp.num_mels <= 0 || hp.sample_rate <= 0 || hp.n_fft <= 0 || hp.win_length <= 0 || hp.hop_length <= 0)
    return refuse("cohere: frontend dimensions must be positive");
  if (hp.win_length > hp.n_fft)
    return refuse("cohere: frontend win_length (%d) > n_fft (%d)", hp.win_length, hp.n_fft);
  if (!(hp.f_min >= 0.0f && hp.f_min < hp.f_max))
    return refuse("cohere: frontend mel band invalid: f_min=%f f_max=%f", static_cast<double>(hp.f_min),
                  static_cast<double>(hp.f_max));
  if (hp.frontend_type != "mel")
    return refuse("cohere: unsupported frontend type \"%s\" (only \"mel\")", hp.frontend_type.c_str());
  if (hp.window != "hann")
    return refuse("cohere: unsupported frontend window \"%s\" (only \"hann\" is implemented)", hp.window.c_str());
  if (hp.normalize != "per_feature")
    return refuse("cohere: unsupported frontend normalize \"%s\" (only \"per_feature\" is implemented)",
                  hp.normalize.c_str());
  if (!power_of_two(hp.n_fft)) return refuse("cohere: frontend n_fft (%d) must be a power of 2", hp.n_fft);
  if (hp.pad_mode != "reflect" && hp.pad_mode != "constant")
    return refuse("cohere: unsupported frontend pad_mode \"%s\" (only \"reflect\" and \"constant\" are implemented)",
                  hp.pad_mode.c_str());
  // A model the encoder graph cannot run is refused here rather than at every run.
  if (hp.subsampling_factor != kSubsamplingFactor || hp.num_mels != kNumMels)
    return refuse("cohere encoder: unsupported geometry subsampling_factor=%d num_mels=%d (only 8/128 implemented)",
                  hp.subsampling_factor, hp.num_mels);
  if (int status = require_layers(kCaller, "stt.cohere.encoder.n_layers", hp.enc_n_layers)) return status;
  if (int status = require_layers(kCaller, "stt.cohere.decoder.n_layers", hp.dec_n_layers)) return status;
  return ZELCOR_OK;
}

uint64_t cohere_max_audio_ms(const CohereHParams& hp) {
  if (hp.pos_emb_max_len <= 0 || hp.subsampling_factor <= 0 || hp.hop_length <= 0 || hp.sample_rate <= 0)
    return 0;
  return static_cast<uint64_t>(
      checked_audio_ms({hp.pos_emb_max_len, hp.subsampling_factor, hp.hop_length}, hp.sample_rate));
}

double cohere_frame_ms(const CohereHParams& hp) {
  if (hp.max_seq_len <= 0 || hp.subsampling_factor <= 0 || hp.hop_length <= 0 || hp.sample_rate <= 0) return 0.0;
  return static_cast<double>(hp.subsampling_factor) * hp.hop_length * 1000.0 / hp.sample_rate;
}

}  // namespace zelcor::cohere
