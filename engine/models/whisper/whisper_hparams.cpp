#include "models/whisper/whisper_hparams.h"

#include "core/api/log.h"
#include "core/limits/file_value_rules.h"
#include "core/limits/tensor_data_rules.h"
#include "core/model/gguf_kv.h"
#include "core/model/hparam_table.h"
#include "zelcor.h"

namespace zelcor::whisper {
namespace {

constexpr const char* kCaller = "whisper";

int refuse(const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return ZELCOR_ERR_GGUF_LOAD;
}

// Optional numbers; absent ones keep the field's default.
int read_opt_u32(const gguf_context* ctx, const char* key, int32_t& field) {
  return kv_optional_u32(ctx, key, kCaller, field, field);
}

int read_opt_f32(const gguf_context* ctx, const char* key, float& field) {
  return kv_optional_f32(ctx, key, kCaller, field, field);
}

int read_opt_i32_array(const gguf_context* ctx, const char* key, std::vector<int32_t>& field) {
  const int got = kv_try_i32_array(ctx, key, field);
  if (got == kKvWrongType) return refuse("%s: KV %s has wrong type (expected int32 array)", kCaller, key);
  return ZELCOR_OK;
}

int read_table(const gguf_context* ctx, std::initializer_list<HParamKey> keys) {
  return read_hparam_table(ctx, std::span<const HParamKey>(keys.begin(), keys.size()), kCaller);
}

bool positive(std::initializer_list<int32_t> values) {
  for (int32_t v : values)
    if (v < 1) return false;
  return true;
}

}  // namespace

int read_whisper_hparams(const gguf_context* ctx, WhisperHParams& hp) {
  if (ctx == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (int status = read_table(ctx, {
          count_key("stt.whisper.encoder.n_layers", &hp.enc_n_layers),
          size_key("stt.whisper.encoder.d_model", &hp.enc_d_model),
          size_key("stt.whisper.encoder.n_heads", &hp.enc_n_heads),
          size_key("stt.whisper.encoder.ffn_dim", &hp.enc_ffn_dim),
          size_key("stt.whisper.encoder.num_mel_bins", &hp.num_mel_bins),
          size_key("stt.whisper.encoder.max_source_positions", &hp.max_source_positions),
          str_key("stt.whisper.encoder.activation", &hp.enc_activation),
          count_key("stt.whisper.decoder.n_layers", &hp.dec_n_layers),
          size_key("stt.whisper.decoder.d_model", &hp.dec_d_model),
          size_key("stt.whisper.decoder.n_heads", &hp.dec_n_heads),
          size_key("stt.whisper.decoder.ffn_dim", &hp.dec_ffn_dim),
          size_key("stt.whisper.decoder.max_target_positions", &hp.max_target_positions),
          size_key("stt.whisper.decoder.vocab_size", &hp.vocab_size),
          str_key("stt.whisper.decoder.activation", &hp.dec_activation),
          opt_bool_key("stt.whisper.decoder.tie_word_embeddings", true, &hp.tie_word_embeddings),
          opt_bool_key("stt.whisper.decoder.scale_embedding", false, &hp.scale_embedding),
          size_key("stt.whisper.decoder_start_token_id", &hp.decoder_start_token_id),
          size_key("stt.whisper.no_timestamps_token_id", &hp.no_timestamps_token_id),
      }))
    return status;
  for (auto [key, field] : {std::pair{"stt.whisper.sot_token_id", &hp.sot_token_id},
                            std::pair{"stt.whisper.transcribe_token_id", &hp.transcribe_token_id},
                            std::pair{"stt.whisper.translate_token_id", &hp.translate_token_id},
                            std::pair{"stt.whisper.prev_sot_token_id", &hp.prev_sot_token_id}}) {
    if (int status = read_opt_u32(ctx, key, *field)) return status;
  }
  if (hp.sot_token_id < 0) hp.sot_token_id = hp.decoder_start_token_id;
  if (int status = read_opt_i32_array(ctx, "stt.whisper.suppress_tokens", hp.suppress_tokens)) return status;
  if (int status = read_opt_i32_array(ctx, "stt.whisper.begin_suppress_tokens", hp.begin_suppress_tokens))
    return status;
  if (int status = read_table(ctx, {
          str_key("stt.frontend.type", &hp.fe_type),
          size_key("stt.frontend.num_mels", &hp.fe_num_mels),
          size_key("stt.frontend.sample_rate", &hp.fe_sample_rate),
          size_key("stt.frontend.n_fft", &hp.fe_n_fft),
          size_key("stt.frontend.win_length", &hp.fe_win_length),
          size_key("stt.frontend.hop_length", &hp.fe_hop_length),
          str_key("stt.frontend.window", &hp.fe_window),
          str_key("stt.frontend.normalize", &hp.fe_normalize),
      }))
    return status;
  for (auto [key, field] : {std::pair{"stt.frontend.dither", &hp.fe_dither},
                            std::pair{"stt.frontend.pre_emphasis", &hp.fe_pre_emphasis},
                            std::pair{"stt.frontend.f_min", &hp.fe_f_min},
                            std::pair{"stt.frontend.f_max", &hp.fe_f_max}}) {
    if (int status = read_opt_f32(ctx, key, *field)) return status;
  }
  if (int status = read_table(ctx, {
          opt_str_key("stt.frontend.pad_mode", "reflect", &hp.fe_pad_mode),
          opt_bool_key("stt.frontend.center", true, &hp.fe_center),
          opt_str_key("stt.frontend.mel_norm", "slaney", &hp.fe_mel_norm),
      }))
    return status;
  for (auto [key, field] : {std::pair{"stt.frontend.chunk_length", &hp.fe_chunk_length},
                            std::pair{"stt.frontend.n_samples", &hp.fe_n_samples},
                            std::pair{"stt.frontend.nb_max_frames", &hp.fe_nb_max_frames}}) {
    if (int status = read_opt_u32(ctx, key, *field)) return status;
  }
  bool unused = false;
  if (int status = read_table(ctx, {
          opt_bool_key("stt.capability.lang_detect", false, &unused),
          opt_bool_key("stt.capability.translate", false, &unused),
          opt_bool_key("stt.capability.timestamps", false, &unused),
      }))
    return status;
  if (int status = validate_whisper_hparams(hp)) return status;
  // A short clip is padded to the whole window and its mel computed at once, before its frame count
  // is compared with the encoder's positions.
  const int64_t window = hp.fe_n_samples > 0 ? hp.fe_n_samples : 480000;
  const int64_t window_frames = window / hp.fe_hop_length + 1;
  return require_run_bytes_within_file("whisper", "stt.frontend.n_samples", window,
                                       "a window's mel ((n_samples / hop_length + 1) x num_mels x 8)",
                                       {window_frames, hp.fe_num_mels, 8}, file_tensor_bytes(ctx));
}

int validate_whisper_hparams(const WhisperHParams& hp) {
  if (!positive({hp.enc_n_layers, hp.enc_d_model, hp.enc_n_heads, hp.enc_ffn_dim, hp.num_mel_bins,
                 hp.max_source_positions}))
    return refuse("whisper: encoder hparams must be positive");
  if (hp.enc_d_model % hp.enc_n_heads != 0)
    return refuse("whisper: encoder d_model (%d) not divisible by n_heads (%d)", hp.enc_d_model, hp.enc_n_heads);
  if (!positive({hp.dec_n_layers, hp.dec_d_model, hp.dec_n_heads, hp.dec_ffn_dim, hp.max_target_positions,
                 hp.vocab_size}))
    return refuse("whisper: decoder hparams must be positive");
  if (hp.dec_d_model % hp.dec_n_heads != 0)
    return refuse("whisper: decoder d_model (%d) not divisible by n_heads (%d)", hp.dec_d_model, hp.dec_n_heads);
  if (hp.enc_d_model != hp.dec_d_model)
    return refuse("whisper: encoder d_model (%d) != decoder d_model (%d); cross-attention would mismatch",
                  hp.enc_d_model, hp.dec_d_model);
  if (hp.enc_activation != "gelu" || hp.dec_activation != "gelu")
    return refuse("whisper: only \"gelu\" activation is supported (enc=\"%s\", dec=\"%s\")",
                  hp.enc_activation.c_str(), hp.dec_activation.c_str());
  if (!hp.tie_word_embeddings)
    return refuse(
        "whisper: stt.whisper.decoder.tie_word_embeddings=false is not supported (no separate lm_head tensor in the "
        "catalog)");
  if (hp.scale_embedding)
    return refuse(
        "whisper: stt.whisper.decoder.scale_embedding=true is not supported (decoder graph does not apply the "
        "sqrt(d_model) embed scale)");
  if (hp.decoder_start_token_id < 0 || hp.no_timestamps_token_id < 0)
    return refuse("whisper: decoder_start_token_id / no_timestamps_token_id must be set");
  // The special ids enter the decoder's prompt: each one must index a row of the token embedding
  // (-1 stands for an absent optional id).
  for (auto [name, id] : {std::pair{"decoder_start_token_id", hp.decoder_start_token_id},
                          std::pair{"no_timestamps_token_id", hp.no_timestamps_token_id},
                          std::pair{"transcribe_token_id", hp.transcribe_token_id},
                          std::pair{"translate_token_id", hp.translate_token_id},
                          std::pair{"prev_sot_token_id", hp.prev_sot_token_id}}) {
    if (id < -1 || id >= hp.vocab_size)
      return refuse("whisper: %s (%d) is outside the vocabulary (%d ids)", name, id, hp.vocab_size);
  }
  if (!positive({hp.fe_num_mels, hp.fe_sample_rate, hp.fe_n_fft, hp.fe_win_length, hp.fe_hop_length}))
    return refuse("whisper: frontend dimensions must be positive");
  if (hp.fe_win_length != hp.fe_n_fft)
    return refuse("whisper: frontend win_length (%d) != n_fft (%d); only full-length window is supported",
                  hp.fe_win_length, hp.fe_n_fft);
  // The run pads a short clip to one whole window and computes its mel at once.
  if (int status = require_at_most("whisper", "stt.frontend.n_samples", hp.fe_n_samples, kMaxWindowSamples,
                                   "the largest audio window"))
    return status;
  if (int status = require_at_most("whisper", "stt.frontend.nb_max_frames", hp.fe_nb_max_frames, kMaxWindowSamples,
                                   "the largest audio window"))
    return status;
  if (hp.fe_num_mels != hp.num_mel_bins)
    return refuse("whisper: frontend num_mels (%d) != encoder num_mel_bins (%d)", hp.fe_num_mels, hp.num_mel_bins);
  if (hp.fe_type != "mel") return refuse("whisper: unsupported frontend type \"%s\" (only \"mel\")", hp.fe_type.c_str());
  if (hp.fe_window != "hann" && hp.fe_window != "hann_periodic")
    return refuse("whisper: unsupported frontend window \"%s\" (only \"hann\"/\"hann_periodic\" is supported)",
                  hp.fe_window.c_str());
  if (hp.fe_normalize != "whisper_logmel")
    return refuse("whisper: unsupported frontend normalize \"%s\" (only \"whisper_logmel\" is supported)",
                  hp.fe_normalize.c_str());
  if (hp.fe_mel_norm != "slaney")
    return refuse("whisper: unsupported frontend mel_norm \"%s\" (only \"slaney\" is supported)",
                  hp.fe_mel_norm.c_str());
  if (hp.fe_pad_mode != "reflect")
    return refuse("whisper: unsupported frontend pad_mode \"%s\" (only \"reflect\" is supported)",
                  hp.fe_pad_mode.c_str());
  if (!hp.fe_center) return refuse("whisper: non-centered STFT is not supported");
  if (hp.fe_dither != 0.0f)
    return refuse("whisper: stt.frontend.dither=%g is not supported (frontend is deterministic; expected 0.0)",
                  static_cast<double>(hp.fe_dither));
  if (int status = require_layers(kCaller, "stt.whisper.encoder.n_layers", hp.enc_n_layers)) return status;
  if (int status = require_layers(kCaller, "stt.whisper.decoder.n_layers", hp.dec_n_layers)) return status;
  return ZELCOR_OK;
}

}  // namespace zelcor::whisper
