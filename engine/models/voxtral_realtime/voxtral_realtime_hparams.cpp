#include "models/voxtral_realtime/voxtral_realtime_hparams.h"

#include <deque>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/api/log.h"
#include "core/limits/file_value_rules.h"
#include "core/limits/tensor_data_rules.h"
#include "core/model/gguf_kv.h"
#include "core/model/hparam_table.h"
#include "models/voxtral_realtime/voxtral_realtime_stream_encoder.h"
#include "models/voxtral_realtime/voxtral_realtime_stream_options.h"
#include "zelcor.h"

namespace zelcor::voxtral_realtime {
namespace {

constexpr const char* kCaller = "voxtral_realtime";

int refuse(const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return ZELCOR_ERR_GGUF_LOAD;
}

bool positive(std::initializer_list<int32_t> sizes) {
  for (int32_t s : sizes) {
    if (s < 1) return false;
  }
  return true;
}

bool is_silu(const std::string& act) { return act == "silu" || act == "swish"; }

int read_keys(const gguf_context* ctx, VoxtralRealtimeHparams& hp) {
  const std::string e = "stt.voxtral_realtime.encoder.", p = "stt.voxtral_realtime.projector.",
                    d = "stt.voxtral_realtime.decoder.", t = "stt.voxtral_realtime.time.";
  // The names outlive the table, which points into them; a deque never moves its elements.
  std::deque<std::string> names;
  auto key = [&names](const std::string& prefix, const char* word) {
    names.push_back(prefix + word);
    return names.back().c_str();
  };
  std::vector<HParamKey> keys = {
      count_key(key(e, "n_layers"), &hp.enc_n_layers),
      size_key(key(e, "d_model"), &hp.enc_d_model),
      size_key(key(e, "n_heads"), &hp.enc_n_heads),
      size_key(key(e, "n_kv_heads"), &hp.enc_n_kv_heads),
      size_key(key(e, "head_dim"), &hp.enc_head_dim),
      size_key(key(e, "ffn_dim"), &hp.enc_ffn_dim),
      size_key(key(e, "num_mel_bins"), &hp.num_mel_bins),
      size_key(key(e, "max_position_embeddings"), &hp.enc_max_position_embeddings),
      size_key(key(e, "sliding_window"), &hp.enc_sliding_window),
      f32_key(key(e, "rope_theta"), &hp.enc_rope_theta),
      f32_key(key(e, "rms_norm_eps"), &hp.enc_rms_norm_eps),
      str_key(key(e, "hidden_act"), &hp.enc_hidden_act),
      size_key(key(p, "downsample_factor"), &hp.downsample_factor),
      size_key(key(p, "input_dim"), &hp.proj_input_dim),
      str_key(key(p, "hidden_act"), &hp.proj_hidden_act),
      size_key(key(p, "audio_length_per_tok"), &hp.audio_length_per_tok),
      count_key(key(d, "n_layers"), &hp.dec_n_layers),
      size_key(key(d, "hidden_size"), &hp.hidden_size),
      size_key(key(d, "intermediate_size"), &hp.intermediate_size),
      size_key(key(d, "n_heads"), &hp.dec_n_heads),
      size_key(key(d, "n_kv_heads"), &hp.dec_n_kv_heads),
      size_key(key(d, "head_dim"), &hp.dec_head_dim),
      str_key(key(d, "hidden_act"), &hp.dec_hidden_act),
      f32_key(key(d, "rms_norm_eps"), &hp.dec_rms_norm_eps),
      f32_key(key(d, "rope_theta"), &hp.dec_rope_theta),
      size_key(key(d, "sliding_window"), &hp.dec_sliding_window),
      size_key(key(d, "max_position_embeddings"), &hp.dec_max_position_embeddings),
      opt_bool_key(key(d, "tie_word_embeddings"), true, &hp.tie_word_embeddings),
      size_key(key(d, "vocab_size"), &hp.vocab_size),
      size_key(key(t, "default_num_delay_tokens"), &hp.default_num_delay_tokens),
      f32_key(key(t, "embed_theta"), &hp.time_embed_theta),
      size_key(key(t, "embed_dim"), &hp.time_embed_dim),
      size_key(key(t, "ada_hidden"), &hp.ada_hidden),
  };
  append_mel_frontend_keys(keys, hp);
  keys.insert(keys.end(), {
                              f32_key("stt.frontend.global_log_mel_max", &hp.global_log_mel_max),
                              opt_str_key("stt.frontend.pad_mode", "reflect", &hp.pad_mode),
                              opt_str_key("stt.frontend.mel_norm", "slaney", &hp.mel_norm),
                              opt_bool_key("stt.frontend.center", true, &hp.center),
                          });
  if (int status = read_hparam_table(ctx, keys, kCaller)) return status;
  uint32_t pad = 0;
  switch (kv_try_u32(ctx, "stt.voxtral_realtime.streaming_pad_token_id", pad)) {
    case kKvAbsent:
      hp.streaming_pad_id = kDefaultStreamingPadId;
      break;
    case kKvRead:
      // A value past INT32_MAX reads as negative and is refused with the tokenizer's ids.
      hp.streaming_pad_id = static_cast<int32_t>(pad);
      break;
    default:
      return refuse("voxtral_realtime: streaming_pad_token_id wrong type");
  }
  return ZELCOR_OK;
}

// The values a run takes as sizes, rates and delays.
int check_file_values(const VoxtralRealtimeHparams& hp) {
  const std::string e = "stt.voxtral_realtime.encoder.", d = "stt.voxtral_realtime.decoder.";
  if (int status = require_layers(kCaller, (e + "n_layers").c_str(), hp.enc_n_layers)) return status;
  if (int status = require_layers(kCaller, (d + "n_layers").c_str(), hp.dec_n_layers)) return status;
  for (const auto& [key, value] :
       {std::pair{e + "rms_norm_eps", hp.enc_rms_norm_eps}, std::pair{e + "rope_theta", hp.enc_rope_theta},
        std::pair{d + "rms_norm_eps", hp.dec_rms_norm_eps}, std::pair{d + "rope_theta", hp.dec_rope_theta},
        std::pair{std::string("stt.voxtral_realtime.time.embed_theta"), hp.time_embed_theta}}) {
    if (int status = require_positive_finite(kCaller, key.c_str(), value)) return status;
  }
  if (int status = require_finite(kCaller, "stt.frontend.global_log_mel_max", hp.global_log_mel_max))
    return status;
  // A stream's decoder cache holds the decoder's window.
  if (int status = require_at_most(kCaller, (d + "sliding_window").c_str(), hp.dec_sliding_window,
                                   kMaxCachePositions, "the positions a cache may hold"))
    return status;
  if (hp.num_mels != hp.num_mel_bins)
    return refuse("voxtral_realtime: stt.frontend.num_mels=%d differs from %snum_mel_bins=%d", hp.num_mels,
                  e.c_str(), hp.num_mel_bins);
  // A stream encodes chunks of up to kMaxEncoderChunk stem frames, which the projector groups.
  if (hp.downsample_factor > kMaxEncoderChunk || kMaxEncoderChunk % hp.downsample_factor != 0)
    return refuse(
        "voxtral_realtime: stt.voxtral_realtime.projector.downsample_factor=%d does not divide the %d "
        "frames of a stream's chunk",
        hp.downsample_factor, kMaxEncoderChunk);
  // A clip is padded by tens of tokens of silence (the lead, the delay and the trail) and encoded
  // whole, so an audio token may span at most a second (speech models use 80 ms).
  int64_t token_samples = 0;
  if (int status = require_product_at_most(
          kCaller, "the samples of an audio token (audio_length_per_tok x hop_length)",
          {hp.audio_length_per_tok, hp.hop_length}, hp.sample_rate, token_samples))
    return status;
  if (!delay_conditioned(hp.default_num_delay_tokens))
    return refuse(
        "voxtral_realtime: stt.voxtral_realtime.time.default_num_delay_tokens=%d is none of the delays "
        "the decoder was conditioned on (1 to 15, 30)",
        hp.default_num_delay_tokens);
  return ZELCOR_OK;
}

int check_values(const VoxtralRealtimeHparams& hp) {
  if (!positive({hp.enc_n_layers, hp.enc_d_model, hp.enc_n_heads, hp.enc_head_dim, hp.enc_ffn_dim,
                 hp.num_mel_bins, hp.enc_sliding_window}))
    return refuse("voxtral_realtime: encoder hparams must be positive");
  if (hp.enc_n_heads != hp.enc_n_kv_heads)
    return refuse("voxtral_realtime: encoder expects full MHA (n_heads==n_kv_heads)");
  // Audio tokens and their samples are counted in these units: zero would divide by zero.
  if (!positive({hp.downsample_factor, hp.audio_length_per_tok}))
    return refuse(
        "voxtral_realtime: projector downsample_factor (%d) and audio_length_per_tok (%d) must be positive",
        hp.downsample_factor, hp.audio_length_per_tok);
  if (static_cast<int64_t>(hp.proj_input_dim) != static_cast<int64_t>(hp.enc_d_model) * hp.downsample_factor)
    return refuse("voxtral_realtime: projector input_dim (%d) != enc_d_model*downsample (%lld)",
                  hp.proj_input_dim, static_cast<long long>(hp.enc_d_model) * hp.downsample_factor);
  if (!positive({hp.dec_n_layers, hp.hidden_size, hp.dec_n_heads, hp.dec_n_kv_heads, hp.dec_head_dim,
                 hp.intermediate_size, hp.ada_hidden, hp.dec_sliding_window}))
    return refuse("voxtral_realtime: decoder hparams must be positive");
  if (hp.dec_n_heads % hp.dec_n_kv_heads != 0)
    return refuse("voxtral_realtime: n_heads (%d) not divisible by n_kv_heads (%d)", hp.dec_n_heads,
                  hp.dec_n_kv_heads);
  // The rotary embedding turns pairs of a head's values: an odd head would stop the backend.
  if (hp.enc_head_dim % 2 != 0 || hp.dec_head_dim % 2 != 0)
    return refuse("voxtral_realtime: head_dim must be even (encoder %d, decoder %d)", hp.enc_head_dim,
                  hp.dec_head_dim);
  if (!hp.tie_word_embeddings) return refuse("voxtral_realtime: decoder expects tied lm_head");
  if (!is_silu(hp.dec_hidden_act))
    return refuse("voxtral_realtime: unsupported decoder hidden_act \"%s\"", hp.dec_hidden_act.c_str());
  if (!is_silu(hp.enc_hidden_act))
    return refuse("voxtral_realtime: unsupported encoder hidden_act \"%s\"", hp.enc_hidden_act.c_str());
  if (hp.proj_hidden_act != "gelu")
    return refuse("voxtral_realtime: unsupported projector hidden_act \"%s\"", hp.proj_hidden_act.c_str());
  if (hp.time_embed_dim != hp.hidden_size)
    return refuse("voxtral_realtime: time_embed_dim (%d) != dec_hidden (%d)", hp.time_embed_dim,
                  hp.hidden_size);
  if (hp.frontend_type != "mel")
    return refuse("voxtral_realtime: unsupported frontend type \"%s\"", hp.frontend_type.c_str());
  return check_file_values(hp);
}

}  // namespace

int read_hparams(const gguf_context* ctx, VoxtralRealtimeHparams& hp) {
  if (int status = read_keys(ctx, hp)) return status;
  if (int status = check_values(hp)) return status;
  // A stream's decoder cache holds the whole window in every layer from its start.
  return require_run_bytes_within_file(
      kCaller, "stt.voxtral_realtime.decoder.sliding_window", hp.dec_sliding_window,
      "a stream's decoder cache (sliding_window x n_layers x n_kv_heads x head_dim x 8)",
      {hp.dec_sliding_window, hp.dec_n_layers, hp.dec_n_kv_heads, hp.dec_head_dim, 8},
      file_tensor_bytes(ctx));
}

MelFrontendConfig frontend_config(const VoxtralRealtimeHparams& hp) {
  MelFrontendConfig config;
  config.sample_rate = hp.sample_rate;
  config.num_mels = hp.num_mels;
  config.n_fft = hp.n_fft;
  config.win_length = hp.win_length;
  config.hop_length = hp.hop_length;
  config.pre_emphasis = hp.pre_emphasis;
  config.f_min = hp.f_min;
  config.f_max = hp.f_max;
  config.pad_mode = hp.pad_mode;
  config.window = hp.window;
  config.normalize = hp.normalize;
  config.global_log_mel_max = hp.global_log_mel_max;
  config.log_floor = 0.0f;
  config.frames_ceil = false;
  return config;
}

DecoderShape decoder_shape(const VoxtralRealtimeHparams& hp) {
  return {hp.dec_n_layers,   hp.hidden_size,  hp.intermediate_size, hp.dec_n_heads,
          hp.dec_n_kv_heads, hp.dec_head_dim, hp.vocab_size};
}

CausalLmHparams decoder_hparams(const VoxtralRealtimeHparams& hp) {
  return CausalLmHparams{hp.dec_n_heads,      hp.dec_n_kv_heads,
                         hp.dec_head_dim,     hp.dec_max_position_embeddings,
                         hp.dec_rms_norm_eps, hp.dec_rope_theta};
}

int64_t samples_per_token(const VoxtralRealtimeHparams& hp) {
  return int64_t{hp.hop_length} * hp.audio_length_per_tok;
}

int32_t encoder_frames(int32_t mel_frames) { return mel_frames < 2 ? 0 : (mel_frames - 2) / 2 + 1; }

int32_t audio_tokens(const VoxtralRealtimeHparams& hp, int32_t mel_frames) {
  return encoder_frames(mel_frames) / hp.downsample_factor;
}

}  // namespace zelcor::voxtral_realtime
