#include "models/voxtral/voxtral_hparams.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "core/api/log.h"
#include "core/limits/file_value_rules.h"
#include "core/model/hparam_table.h"
#include "zelcor.h"

namespace zelcor::voxtral {
namespace {

constexpr const char* kCaller = "voxtral";
constexpr int32_t kDefaultChunkSeconds = 30;
// Positions of the context that prompt and output take before any audio.
constexpr int64_t kContextReserve = 464;

int refuse(const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return ZELCOR_ERR_GGUF_LOAD;
}

std::vector<HParamKey> key_table(VoxtralHparams& hp) {
  std::vector<HParamKey> keys = {
      count_key("stt.voxtral.encoder.n_layers", &hp.enc_n_layers),
      size_key("stt.voxtral.encoder.d_model", &hp.enc_d_model),
      size_key("stt.voxtral.encoder.n_heads", &hp.enc_n_heads),
      size_key("stt.voxtral.encoder.head_dim", &hp.enc_head_dim),
      size_key("stt.voxtral.encoder.ffn_dim", &hp.enc_ffn_dim),
      size_key("stt.voxtral.encoder.num_mel_bins", &hp.num_mel_bins),
      size_key("stt.voxtral.encoder.max_source_positions", &hp.max_source_positions),
      str_key("stt.voxtral.encoder.activation", &hp.enc_activation),
      size_key("stt.voxtral.projector.downsample_factor", &hp.downsample_factor),
      size_key("stt.voxtral.projector.input_dim", &hp.proj_input_dim),
      str_key("stt.voxtral.projector.hidden_act", &hp.proj_hidden_act),
      count_key("stt.voxtral.decoder.n_layers", &hp.dec_n_layers),
      size_key("stt.voxtral.decoder.hidden_size", &hp.hidden_size),
      size_key("stt.voxtral.decoder.intermediate_size", &hp.intermediate_size),
      size_key("stt.voxtral.decoder.n_heads", &hp.dec_n_heads),
      size_key("stt.voxtral.decoder.n_kv_heads", &hp.dec_n_kv_heads),
      size_key("stt.voxtral.decoder.head_dim", &hp.dec_head_dim),
      str_key("stt.voxtral.decoder.hidden_act", &hp.dec_hidden_act),
      f32_key("stt.voxtral.decoder.rms_norm_eps", &hp.rms_norm_eps),
      f32_key("stt.voxtral.decoder.rope_theta", &hp.rope_theta),
      size_key("stt.voxtral.decoder.max_position_embeddings", &hp.max_position_embeddings),
      opt_bool_key("stt.voxtral.decoder.tie_word_embeddings", false, &hp.tie_word_embeddings),
      size_key("stt.voxtral.decoder.vocab_size", &hp.vocab_size),
      size_key("stt.voxtral.audio_token_id", &hp.audio_token_id),
  };
  append_mel_frontend_keys(keys, hp);
  keys.insert(keys.end(), {
                              opt_str_key("stt.frontend.pad_mode", "reflect", &hp.pad_mode),
                              opt_str_key("stt.frontend.mel_norm", "slaney", &hp.mel_norm),
                              opt_bool_key("stt.frontend.center", true, &hp.center),
                              opt_size_key("stt.frontend.chunk_length", 0, &hp.chunk_length),
                              opt_size_key("stt.frontend.n_samples", 0, &hp.n_samples),
                              opt_size_key("stt.frontend.nb_max_frames", 0, &hp.nb_max_frames),
                          });
  return keys;
}

// The values a run takes as layer counts, ids and rates.
int check_file_values(const VoxtralHparams& hp) {
  if (int status = require_layers(kCaller, "stt.voxtral.encoder.n_layers", hp.enc_n_layers)) return status;
  if (int status = require_layers(kCaller, "stt.voxtral.decoder.n_layers", hp.dec_n_layers)) return status;
  if (int status = require_even(kCaller, "stt.voxtral.decoder.head_dim", hp.dec_head_dim)) return status;
  if (int status = require_positive_finite(kCaller, "stt.voxtral.decoder.rms_norm_eps", hp.rms_norm_eps))
    return status;
  if (int status = require_positive_finite(kCaller, "stt.voxtral.decoder.rope_theta", hp.rope_theta))
    return status;
  // Every prompt holds the audio placeholder, whose embedding row the prefill looks up.
  return require_id(kCaller, "stt.voxtral.audio_token_id", hp.audio_token_id, hp.vocab_size);
}

int check_hparams(const VoxtralHparams& hp) {
  if (hp.enc_n_layers < 1 || hp.enc_d_model < 1 || hp.enc_n_heads < 1 || hp.enc_ffn_dim < 1 ||
      hp.num_mel_bins < 1 || hp.max_source_positions < 1)
    return refuse("voxtral: encoder hparams must be positive");
  if (hp.enc_d_model % hp.enc_n_heads != 0)
    return refuse("voxtral: encoder d_model (%d) not divisible by n_heads (%d)", hp.enc_d_model,
                  hp.enc_n_heads);
  if (hp.enc_head_dim != hp.enc_d_model / hp.enc_n_heads)
    return refuse("voxtral: encoder head_dim (%d) != d_model/n_heads (%d)", hp.enc_head_dim,
                  hp.enc_d_model / hp.enc_n_heads);
  if (hp.downsample_factor < 1 || hp.proj_input_dim < 1)
    return refuse("voxtral: projector hparams must be positive");
  const int64_t stacked = static_cast<int64_t>(hp.enc_d_model) * hp.downsample_factor;
  if (hp.proj_input_dim != stacked)
    return refuse("voxtral: projector input_dim (%d) != enc_d_model*downsample (%lld)", hp.proj_input_dim,
                  static_cast<long long>(stacked));
  if (hp.max_source_positions % hp.downsample_factor != 0)
    return refuse("voxtral: max_source_positions (%d) not divisible by downsample (%d)",
                  hp.max_source_positions, hp.downsample_factor);
  if (hp.dec_n_layers < 1 || hp.hidden_size < 1 || hp.dec_n_heads < 1 || hp.dec_n_kv_heads < 1 ||
      hp.dec_head_dim < 1 || hp.intermediate_size < 1)
    return refuse("voxtral: decoder hparams must be positive");
  if (hp.dec_n_heads % hp.dec_n_kv_heads != 0)
    return refuse("voxtral: n_heads (%d) not divisible by n_kv_heads (%d)", hp.dec_n_heads,
                  hp.dec_n_kv_heads);
  if (hp.dec_hidden_act != "silu" && hp.dec_hidden_act != "swish")
    return refuse("voxtral: unsupported decoder hidden_act \"%s\" (only silu/swish)",
                  hp.dec_hidden_act.c_str());
  if (hp.enc_activation != "gelu")
    return refuse("voxtral: unsupported encoder activation \"%s\" (only gelu)", hp.enc_activation.c_str());
  if (hp.proj_hidden_act != "gelu")
    return refuse("voxtral: unsupported projector hidden_act \"%s\" (only gelu)", hp.proj_hidden_act.c_str());
  if (hp.frontend_type != "mel")
    return refuse("voxtral: unsupported frontend type \"%s\"", hp.frontend_type.c_str());
  return check_file_values(hp);
}

}  // namespace

int read_hparams(const gguf_context* ctx, VoxtralHparams& hp) {
  const std::vector<HParamKey> keys = key_table(hp);
  if (int status = read_hparam_table(ctx, keys, kCaller)) return status;
  return check_hparams(hp);
}

int max_audio_ms(const VoxtralHparams& hp, int64_t& out) {
  out = 0;
  if (hp.max_source_positions < 1 || hp.downsample_factor < 1 ||
      hp.downsample_factor > hp.max_source_positions || hp.nb_max_frames < 1 || hp.hop_length < 1 ||
      hp.sample_rate < 1 || hp.max_position_embeddings <= kContextReserve)
    return ZELCOR_OK;
  int64_t chunk_samples = 0;
  if (int status = require_product_at_most(kCaller, "the samples a chunk's frames cover",
                                           {hp.nb_max_frames, hp.hop_length}, kMaxWindowSamples, chunk_samples))
    return status;
  // At most 2^24 x 1000 ms per chunk, so that the product below is the only one that can overflow.
  const int64_t chunk_ms = chunk_samples * 1000 / hp.sample_rate;
  int64_t context_ms = 0;
  if (int status = require_product_at_most(kCaller, "the ms of audio the decoder's positions hold",
                                           {chunk_ms, hp.max_position_embeddings - kContextReserve},
                                           std::numeric_limits<int64_t>::max(), context_ms))
    return status;
  out = context_ms / (hp.max_source_positions / hp.downsample_factor);
  return ZELCOR_OK;
}

ChunkGeometry chunk_geometry(const VoxtralHparams& hp) {
  ChunkGeometry g;
  const int64_t seconds = hp.chunk_length >= 1 ? hp.chunk_length : kDefaultChunkSeconds;
  g.samples = hp.n_samples >= 1 ? hp.n_samples : seconds * hp.sample_rate;
  g.frames = hp.nb_max_frames >= 1 ? hp.nb_max_frames : g.samples / hp.hop_length;
  if (hp.max_source_positions >= 1 && hp.downsample_factor >= 1)
    g.tokens_per_chunk = hp.max_source_positions / hp.downsample_factor;
  return g;
}

int check_encoder_input(const VoxtralHparams& hp) {
  if (hp.num_mels != hp.num_mel_bins)
    return refuse("voxtral: frontend num_mels (%d) != encoder num_mel_bins (%d)", hp.num_mels,
                  hp.num_mel_bins);
  const ChunkGeometry g = chunk_geometry(hp);
  if (g.samples > std::numeric_limits<int32_t>::max())
    return refuse("voxtral: a chunk of %lld samples is longer than a run can take",
                  static_cast<long long>(g.samples));
  // A chunk is held padded while its frames are computed: its samples may not pass what its frames
  // cover by more than one FFT, nor the window cap.
  int64_t covered = 0;
  if (int status = require_product_at_most(kCaller, "the samples a chunk's frames cover",
                                           {g.frames, hp.hop_length}, kMaxWindowSamples, covered))
    return status;
  if (int status = require_at_most(kCaller, "the samples of a chunk", g.samples, covered + hp.n_fft,
                                   "the samples its frames cover"))
    return status;
  const int64_t frames = 2 * static_cast<int64_t>(hp.max_source_positions);
  if (g.frames != frames)
    return refuse("voxtral: %lld mel frames per chunk != 2*max_source_positions (%lld)",
                  static_cast<long long>(g.frames), static_cast<long long>(frames));
  return ZELCOR_OK;
}

}  // namespace zelcor::voxtral
