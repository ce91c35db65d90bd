#include "models/moss/moss_hparams.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "core/api/log.h"
#include "core/limits/file_value_rules.h"
#include "core/model/gguf_kv.h"
#include "core/model/hparam_table.h"
#include "zelcor.h"

namespace zelcor::moss {
namespace {

constexpr const char* kCaller = "moss";
constexpr size_t kDigitCount = 10;

int refuse(const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return ZELCOR_ERR_GGUF_LOAD;
}

std::vector<HParamKey> model_keys(MossHparams& hp) {
  return {
      count_key("stt.moss.encoder.n_layers", &hp.enc_n_layers),
      size_key("stt.moss.encoder.d_model", &hp.enc_d_model),
      size_key("stt.moss.encoder.n_heads", &hp.enc_n_heads),
      size_key("stt.moss.encoder.ffn_dim", &hp.enc_ffn_dim),
      size_key("stt.moss.encoder.num_mel_bins", &hp.num_mel_bins),
      size_key("stt.moss.encoder.max_source_positions", &hp.max_source_positions),
      str_key("stt.moss.encoder.activation", &hp.enc_activation),
      size_key("stt.moss.adaptor.input_dim", &hp.adaptor_input_dim),
      size_key("stt.moss.audio_merge_size", &hp.audio_merge_size),
      count_key("stt.moss.decoder.n_layers", &hp.dec_n_layers),
      size_key("stt.moss.decoder.hidden_size", &hp.hidden_size),
      size_key("stt.moss.decoder.intermediate_size", &hp.intermediate_size),
      size_key("stt.moss.decoder.n_heads", &hp.dec_n_heads),
      size_key("stt.moss.decoder.n_kv_heads", &hp.dec_n_kv_heads),
      size_key("stt.moss.decoder.head_dim", &hp.dec_head_dim),
      str_key("stt.moss.decoder.hidden_act", &hp.dec_hidden_act),
      f32_key("stt.moss.decoder.rms_norm_eps", &hp.rms_norm_eps),
      f32_key("stt.moss.decoder.rope_theta", &hp.rope_theta),
      size_key("stt.moss.decoder.max_position_embeddings", &hp.max_position_embeddings),
      opt_bool_key("stt.moss.decoder.tie_word_embeddings", true, &hp.tie_word_embeddings),
      size_key("stt.moss.decoder.vocab_size", &hp.vocab_size),
      size_key("stt.moss.audio_token_id", &hp.audio_token_id),
      f32_key("stt.moss.audio_tokens_per_second", &hp.audio_tokens_per_second),
      size_key("stt.moss.time_marker_every_seconds", &hp.time_marker_every_seconds),
      opt_bool_key("stt.moss.enable_time_marker", true, &hp.enable_time_marker),
  };
}

std::vector<HParamKey> frontend_keys(MossHparams& hp) {
  std::vector<HParamKey> keys;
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

int read_prompt_lists(const gguf_context* ctx, MossHparams& hp) {
  if (int status = read_token_list(ctx, "stt.moss.prompt_prefix_tokens", hp.prompt_prefix)) return status;
  if (int status = read_token_list(ctx, "stt.moss.prompt_suffix_tokens", hp.prompt_suffix)) return status;
  if (int status = read_token_list(ctx, "stt.moss.digit_tokens", hp.digit_tokens)) return status;
  if (hp.digit_tokens.size() != kDigitCount)
    return refuse("moss: stt.moss.digit_tokens must have 10 entries, got %zu", hp.digit_tokens.size());
  return ZELCOR_OK;
}

// The instruction counts only with both id lists; otherwise all three stay empty.
void read_instruction(const gguf_context* ctx, MossHparams& hp) {
  const bool complete =
      kv_try_str(ctx, "stt.moss.prompt_instruction", hp.prompt_instruction) != kKvWrongType &&
      kv_try_i32_array(ctx, "stt.moss.prompt_instruction_head_tokens", hp.instruction_head) == kKvRead &&
      kv_try_i32_array(ctx, "stt.moss.prompt_instruction_tail_tokens", hp.instruction_tail) == kKvRead;
  if (complete) return;
  hp.prompt_instruction.clear();
  hp.instruction_head.clear();
  hp.instruction_tail.clear();
}

// The values a run takes as sizes, ids and rates.
int check_file_values(const MossHparams& hp) {
  if (int status = require_layers(kCaller, "stt.moss.encoder.n_layers", hp.enc_n_layers)) return status;
  if (int status = require_layers(kCaller, "stt.moss.decoder.n_layers", hp.dec_n_layers)) return status;
  if (int status = require_even(kCaller, "stt.moss.decoder.head_dim", hp.dec_head_dim)) return status;
  if (int status = require_positive_finite(kCaller, "stt.moss.decoder.rms_norm_eps", hp.rms_norm_eps))
    return status;
  if (int status = require_positive_finite(kCaller, "stt.moss.decoder.rope_theta", hp.rope_theta))
    return status;
  if (int status =
          require_positive_finite(kCaller, "stt.moss.audio_tokens_per_second", hp.audio_tokens_per_second))
    return status;
  // The encoder reads num_mel_bins rows of the front end's num_mels.
  if (hp.num_mels != hp.num_mel_bins)
    return refuse("moss: stt.frontend.num_mels=%d differs from stt.moss.encoder.num_mel_bins=%d", hp.num_mels,
                  hp.num_mel_bins);
  // Every prompt holds these ids; the prefill looks up their embedding rows.
  if (int status = require_id(kCaller, "stt.moss.audio_token_id", hp.audio_token_id, hp.vocab_size))
    return status;
  for (const auto& [key, ids] :
       {std::pair{"stt.moss.prompt_prefix_tokens", &hp.prompt_prefix},
        std::pair{"stt.moss.prompt_suffix_tokens", &hp.prompt_suffix},
        std::pair{"stt.moss.digit_tokens", &hp.digit_tokens},
        std::pair{"stt.moss.prompt_instruction_head_tokens", &hp.instruction_head},
        std::pair{"stt.moss.prompt_instruction_tail_tokens", &hp.instruction_tail}}) {
    if (int status = require_ids(kCaller, key, *ids, hp.vocab_size)) return status;
  }
  // A chunk's frames (two hops each) address rows of the position table, and its samples are held padded.
  int64_t covered = 0;
  if (int status =
          require_product_at_most(kCaller, "the samples a chunk's positions cover",
                                  {2, hp.max_source_positions, hp.hop_length}, kMaxWindowSamples, covered))
    return status;
  return require_at_most(kCaller, hp.n_samples > 0 ? "stt.frontend.n_samples" : "the samples of a 30 s chunk",
                         chunk_samples(hp), covered, "the samples the encoder's positions cover");
}

int check_hparams(const MossHparams& hp) {
  if (hp.enc_n_layers < 1 || hp.enc_d_model < 1 || hp.enc_n_heads < 1 || hp.enc_ffn_dim < 1 ||
      hp.num_mel_bins < 1)
    return refuse("moss: encoder hparams must be positive");
  if (hp.enc_d_model % hp.enc_n_heads != 0)
    return refuse("moss: encoder d_model (%d) not divisible by n_heads (%d)", hp.enc_d_model, hp.enc_n_heads);
  if (hp.enc_activation != "gelu")
    return refuse("moss: unsupported encoder activation \"%s\" (only gelu)", hp.enc_activation.c_str());
  // The adaptor's first layer takes audio_merge_size encoder frames of d_model values each.
  const int64_t merged = static_cast<int64_t>(hp.enc_d_model) * hp.audio_merge_size;
  if (hp.audio_merge_size < 1 || hp.adaptor_input_dim != merged)
    return refuse("moss: adaptor_input_dim (%d) != enc_d_model (%d) * merge (%d)", hp.adaptor_input_dim,
                  hp.enc_d_model, hp.audio_merge_size);
  if (hp.hidden_size < 1 || hp.dec_n_layers < 1 || hp.dec_n_heads < 1 || hp.dec_n_kv_heads < 1 ||
      hp.dec_head_dim < 1 || hp.intermediate_size < 1)
    return refuse("moss: decoder hparams must be positive");
  if (hp.dec_n_heads % hp.dec_n_kv_heads != 0)
    return refuse("moss: n_heads (%d) not divisible by n_kv_heads (%d)", hp.dec_n_heads, hp.dec_n_kv_heads);
  if (hp.dec_hidden_act != "silu" && hp.dec_hidden_act != "swish")
    return refuse("moss: unsupported decoder hidden_act \"%s\" (only silu/swish)", hp.dec_hidden_act.c_str());
  if (hp.frontend_type != "mel")
    return refuse("moss: unsupported frontend type \"%s\"", hp.frontend_type.c_str());
  if (!hp.tie_word_embeddings)
    return refuse("moss: decoder.tie_word_embeddings=false is not supported (graph assumes tied lm_head)");
  return check_file_values(hp);
}

}  // namespace

int64_t chunk_samples(const MossHparams& hp) {
  return hp.n_samples > 0 ? hp.n_samples : kDefaultChunkSeconds * hp.sample_rate;
}

int read_token_list(const gguf_context* ctx, const char* key, std::vector<int32_t>& out) {
  switch (kv_try_i32_array(ctx, key, out)) {
    case kKvAbsent:
      return refuse("moss: missing required KV %s", key);
    case kKvRead:
      if (out.empty()) return refuse("moss: KV %s is an empty array", key);
      return ZELCOR_OK;
    default:
      return refuse("moss: KV %s has wrong type (want i32 array)", key);
  }
}

int read_hparams(const gguf_context* ctx, MossHparams& hp) {
  if (int status = read_hparam_table(ctx, model_keys(hp), kCaller)) return status;
  if (int status = read_prompt_lists(ctx, hp)) return status;
  read_instruction(ctx, hp);
  if (int status = read_hparam_table(ctx, frontend_keys(hp), kCaller)) return status;
  return check_hparams(hp);
}

}  // namespace zelcor::moss
