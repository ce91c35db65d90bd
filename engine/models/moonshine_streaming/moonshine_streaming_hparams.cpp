#include "models/moonshine_streaming/moonshine_streaming_hparams.h"

#include <initializer_list>
#include <utility>

#include "core/api/log.h"
#include "core/blocks/head_attention.h"
#include "core/blocks/partial_rope.h"
#include "core/encdec/enc_dec_limits.h"
#include "core/limits/file_value_rules.h"
#include "core/model/key_sequence.h"
#include "zelcor.h"

namespace zelcor::moonshine_streaming {
namespace {

constexpr const char* kCaller = "moonshine_streaming";
constexpr int64_t kSampleRate = 16000;
constexpr int64_t kFramesPerEncoderFrame = 4;

int refuse(const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return ZELCOR_ERR_GGUF_LOAD;
}

bool positive(std::initializer_list<int32_t> values) {
  for (int32_t v : values)
    if (v < 1) return false;
  return true;
}

int64_t product(int32_t a, int32_t b) { return static_cast<int64_t>(a) * b; }

int32_t ceil_half(int32_t n) { return n / 2 + n % 2; }

}  // namespace

int read_hparams(const gguf_context* ctx, MoonshineStreamingHParams& hp) {
  if (ctx == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  KeySequence r(ctx, kCaller);
  r.count("stt.moonshine_streaming.encoder.n_layers", hp.enc_n_layers);
  r.u32("stt.moonshine_streaming.encoder.d_model", hp.enc_d_model);
  r.u32("stt.moonshine_streaming.encoder.n_heads", hp.enc_n_heads);
  r.opt_u32("stt.moonshine_streaming.encoder.n_kv_heads", hp.enc_n_heads, hp.enc_n_kv_heads);
  r.u32("stt.moonshine_streaming.encoder.head_dim", hp.enc_head_dim);
  r.u32("stt.moonshine_streaming.encoder.ffn_dim", hp.enc_ffn_dim);
  r.str("stt.moonshine_streaming.encoder.activation", hp.enc_activation);
  r.f32("stt.moonshine_streaming.encoder.frame_ms", hp.frame_ms);
  r.u32("stt.moonshine_streaming.encoder.frame_len", hp.frame_len);
  r.u32_array("stt.moonshine_streaming.encoder.sliding_windows", hp.sliding_windows);
  r.count("stt.moonshine_streaming.decoder.n_layers", hp.dec_n_layers);
  r.u32("stt.moonshine_streaming.decoder.d_model", hp.dec_d_model);
  r.u32("stt.moonshine_streaming.decoder.n_heads", hp.dec_n_heads);
  r.opt_u32("stt.moonshine_streaming.decoder.n_kv_heads", hp.dec_n_heads, hp.dec_n_kv_heads);
  r.u32("stt.moonshine_streaming.decoder.head_dim", hp.dec_head_dim);
  r.u32("stt.moonshine_streaming.decoder.ffn_dim", hp.dec_ffn_dim);
  r.str("stt.moonshine_streaming.decoder.activation", hp.dec_activation);
  r.u32("stt.moonshine_streaming.decoder.vocab_size", hp.vocab_size);
  r.u32("stt.moonshine_streaming.decoder.max_position_embeddings", hp.max_position_embeddings);
  r.opt_bool("stt.moonshine_streaming.decoder.tie_word_embeddings", false, hp.tie_word_embeddings);
  r.u32("stt.moonshine_streaming.bos_token_id", hp.bos_token_id);
  r.u32("stt.moonshine_streaming.eos_token_id", hp.eos_token_id);
  r.u32("stt.moonshine_streaming.pad_token_id", hp.pad_token_id);
  r.u32("stt.moonshine_streaming.decoder_start_token_id", hp.decoder_start_token_id);
  r.opt_f32("stt.moonshine_streaming.partial_rotary_factor", 0.8f, hp.partial_rotary_factor);
  r.opt_f32("stt.moonshine_streaming.rope_theta", 10000.0f, hp.rope_theta);
  r.opt_bool("stt.moonshine_streaming.attention_bias", false, hp.attention_bias);
  r.opt_u32("stt.moonshine_streaming.pad_head_dim_to_multiple_of", 0, hp.pad_head_dim_to_multiple_of);
  r.opt_f32("stt.moonshine_streaming.cmvn_eps", 1e-6f, hp.cmvn_eps);
  r.opt_u32("stt.moonshine_streaming.encoder_hidden_size", hp.enc_d_model, hp.encoder_hidden_size);
  r.opt_bool("stt.moonshine_streaming.adapter_has_proj", false, hp.adapter_has_proj);
  r.str("stt.frontend.type", hp.frontend_type);
  r.u32("stt.frontend.sample_rate", hp.sample_rate);
  r.opt_bool("stt.capability.lang_detect", false, hp.lang_detect);
  r.opt_bool("stt.capability.translate", false, hp.translate);
  r.opt_bool("stt.capability.timestamps", false, hp.timestamps);
  r.opt_bool("stt.capability.streaming", true, hp.streaming);
  if (int status = r.status()) return status;
  return validate_hparams(hp);
}

int validate_hparams(const MoonshineStreamingHParams& hp) {
  if (!positive({hp.enc_n_layers, hp.enc_d_model, hp.enc_n_heads, hp.enc_head_dim, hp.enc_ffn_dim}))
    return refuse("moonshine_streaming: encoder hparams must be positive");
  if (hp.enc_d_model < product(hp.enc_n_heads, hp.enc_head_dim))
    return refuse("moonshine_streaming: encoder d_model (%d) < n_heads (%d) * head_dim (%d)", hp.enc_d_model,
                  hp.enc_n_heads, hp.enc_head_dim);
  if (!positive({hp.dec_n_layers, hp.dec_d_model, hp.dec_n_heads, hp.dec_head_dim, hp.dec_ffn_dim,
                 hp.max_position_embeddings, hp.vocab_size}))
    return refuse("moonshine_streaming: decoder hparams must be positive");
  if (int status = require_in_range(kCaller, "stt.moonshine_streaming.decoder.max_position_embeddings",
                                    hp.max_position_embeddings, 1, kMaxRotaryDecoderPositions))
    return status;
  if (hp.dec_d_model != product(hp.dec_n_heads, hp.dec_head_dim))
    return refuse("moonshine_streaming: decoder d_model (%d) != n_heads (%d) * head_dim (%d)", hp.dec_d_model,
                  hp.dec_n_heads, hp.dec_head_dim);
  if (hp.enc_activation != "gelu")
    return refuse("moonshine_streaming: only \"gelu\" encoder activation supported (got \"%s\")",
                  hp.enc_activation.c_str());
  if (hp.dec_activation != "silu")
    return refuse("moonshine_streaming: only \"silu\" decoder activation supported (got \"%s\")",
                  hp.dec_activation.c_str());
  if (hp.tie_word_embeddings)
    return refuse(
        "moonshine_streaming: tie_word_embeddings=true is not supported (reference always carries a separate "
        "proj_out.weight)");
  if (hp.attention_bias) return refuse("moonshine_streaming: attention_bias=true is not supported");
  if (!(hp.partial_rotary_factor > 0.0f && hp.partial_rotary_factor <= 1.0f))
    return refuse("moonshine_streaming: invalid partial_rotary_factor=%g (expected (0, 1])",
                  static_cast<double>(hp.partial_rotary_factor));
  // The decoder rotates positions in pairs of each head's values: a head too narrow for one pair has none.
  if (decoder_rope_dims(hp) < 2)
    return refuse(
        "moonshine_streaming: stt.moonshine_streaming.decoder.head_dim=%d is too narrow to rotate with "
        "partial_rotary_factor=%g",
        hp.dec_head_dim, static_cast<double>(hp.partial_rotary_factor));
  if (hp.frontend_type != "raw")
    return refuse("moonshine_streaming: unsupported frontend type \"%s\" (only \"raw\")",
                  hp.frontend_type.c_str());
  if (hp.sample_rate != kSampleRate)
    return refuse("moonshine_streaming: unsupported sample_rate=%d (only 16000 Hz)", hp.sample_rate);
  if (hp.frame_len < 1) return refuse("moonshine_streaming: invalid encoder frame_len=%d", hp.frame_len);
  if (int status = require_positive_finite(kCaller, "stt.moonshine_streaming.cmvn_eps", hp.cmvn_eps))
    return status;
  if (int status = require_positive_finite(kCaller, "stt.moonshine_streaming.rope_theta", hp.rope_theta))
    return status;
  if (int status = require_in_range(kCaller, "stt.moonshine_streaming.pad_head_dim_to_multiple_of",
                                    hp.pad_head_dim_to_multiple_of, 0, kMaxHeadPaddingMultiple))
    return status;
  if (hp.sliding_windows.size() != 2 * static_cast<size_t>(hp.enc_n_layers))
    return refuse("moonshine_streaming: encoder.sliding_windows length %zu != 2 * n_layers (%d)",
                  hp.sliding_windows.size(), hp.enc_n_layers);
  // A window below 1 would close a frame's own column, leaving rows without any open key.
  for (size_t i = 0; i < hp.sliding_windows.size(); ++i) {
    const int32_t w = hp.sliding_windows[i];
    if (w < 1 || w > hp.max_position_embeddings)
      return refuse(
          "moonshine_streaming: encoder.sliding_windows[%zu]=%d outside 1..%d (the encoder frames "
          "the position table covers)",
          i, w, hp.max_position_embeddings);
  }
  if (hp.encoder_hidden_size != hp.enc_d_model)
    return refuse("moonshine_streaming: encoder_hidden_size (%d) disagrees with encoder.d_model (%d)",
                  hp.encoder_hidden_size, hp.enc_d_model);
  if (hp.bos_token_id < 0 || hp.eos_token_id < 0 || hp.pad_token_id < 0 || hp.decoder_start_token_id < 0)
    return refuse("moonshine_streaming: special token IDs must be set");
  // The start and end tokens are looked up in the token embedding.
  for (auto [name, id] : {std::pair{"decoder_start_token_id", hp.decoder_start_token_id},
                          std::pair{"eos_token_id", hp.eos_token_id}}) {
    if (id >= hp.vocab_size)
      return refuse("moonshine_streaming: %s (%d) is outside the vocabulary (%d ids)", name, id,
                    hp.vocab_size);
  }
  if (int status = require_layers(kCaller, "stt.moonshine_streaming.encoder.n_layers", hp.enc_n_layers))
    return status;
  if (int status = require_layers(kCaller, "stt.moonshine_streaming.decoder.n_layers", hp.dec_n_layers))
    return status;
  return ZELCOR_OK;
}

int64_t samples_per_encoder_frame(const MoonshineStreamingHParams& hp) {
  return kFramesPerEncoderFrame * hp.frame_len;
}

int64_t max_audio_ms(const MoonshineStreamingHParams& hp) {
  if (hp.max_position_embeddings < 1 || hp.frame_len < 1) return 0;
  const __int128 ms =
      static_cast<__int128>(hp.max_position_embeddings) * samples_per_encoder_frame(hp) * 1000 / kSampleRate;
  return ms > INT64_MAX ? INT64_MAX : static_cast<int64_t>(ms);
}

EncoderFrames encoder_frames(const MoonshineStreamingHParams& hp, int64_t n_samples) {
  EncoderFrames f;
  if (hp.frame_len < 1 || n_samples < hp.frame_len || n_samples % hp.frame_len != 0) return f;
  const int64_t t = n_samples / hp.frame_len;
  if (t > INT32_MAX) return f;
  f.T = static_cast<int32_t>(t);
  f.T1 = ceil_half(f.T);
  f.T_enc = ceil_half(f.T1);
  return f;
}

int32_t left_window(const MoonshineStreamingHParams& hp, int32_t layer) {
  return hp.sliding_windows[2 * static_cast<size_t>(layer)];
}

int32_t right_window(const MoonshineStreamingHParams& hp, int32_t layer) {
  return hp.sliding_windows[2 * static_cast<size_t>(layer) + 1];
}

int32_t decoder_rope_dims(const MoonshineStreamingHParams& hp) {
  return partial_rope_dims(hp.dec_head_dim, hp.partial_rotary_factor);
}

int32_t attention_head_dim(const MoonshineStreamingHParams& hp, int32_t head_dim) {
  return static_cast<int32_t>(padded_head_dim(head_dim, hp.pad_head_dim_to_multiple_of));
}

}  // namespace zelcor::moonshine_streaming
