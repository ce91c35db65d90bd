#include "models/funasr_nano/funasr_nano_hparams.h"

#include <initializer_list>
#include <utility>
#include <vector>

#include "core/api/log.h"
#include "core/limits/checked_size.h"
#include "core/limits/file_value_rules.h"
#include "core/model/hparam_table.h"
#include "zelcor.h"

namespace zelcor::funasr_nano {
namespace {

constexpr const char* kCaller = "funasr_nano";

int refuse(const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return ZELCOR_ERR_GGUF_LOAD;
}

bool positive_sizes(std::initializer_list<int32_t> sizes) {
  for (int32_t s : sizes) {
    if (s <= 0) return false;
  }
  return true;
}

std::vector<HParamKey> hparam_keys(FunAsrNanoHparams& hp) {
  sanm::SanmStackDims& e = hp.encoder;
  std::vector<HParamKey> keys = {
      count_key("stt.funasr_nano.encoder.n_blocks", &e.n_blocks),
      count_key("stt.funasr_nano.encoder.tp_blocks", &e.tp_blocks),
      size_key("stt.funasr_nano.encoder.d_model", &e.d_model),
      size_key("stt.funasr_nano.encoder.d_input", &e.d_input),
      size_key("stt.funasr_nano.encoder.n_heads", &e.n_heads),
      size_key("stt.funasr_nano.encoder.d_ff", &e.d_ff),
      size_key("stt.funasr_nano.encoder.kernel_size", &e.kernel_size),
      size_key("stt.funasr_nano.encoder.sanm_shift", &hp.sanm_shift),
      str_key("stt.funasr_nano.encoder.attention_type", &hp.attention_type),
      opt_bool_key("stt.funasr_nano.encoder.normalize_before", true, &hp.normalize_before),
      count_key("stt.funasr_nano.adaptor.n_blocks", &hp.adaptor_n_blocks),
      size_key("stt.funasr_nano.adaptor.encoder_dim", &hp.adaptor_encoder_dim),
      size_key("stt.funasr_nano.adaptor.llm_dim", &hp.adaptor_llm_dim),
      size_key("stt.funasr_nano.adaptor.pre_ffn_dim", &hp.adaptor_pre_ffn_dim),
      size_key("stt.funasr_nano.adaptor.block_ffn_dim", &hp.adaptor_block_ffn_dim),
      size_key("stt.funasr_nano.adaptor.n_heads", &hp.adaptor_n_heads),
      size_key("stt.funasr_nano.adaptor.d_head", &hp.adaptor_d_head),
      f32_key("stt.funasr_nano.adaptor.layer_norm_eps", &hp.adaptor_layer_norm_eps),
      str_key("stt.funasr_nano.adaptor.activation", &hp.adaptor_activation),
      size_key("stt.funasr_nano.adaptor.downsample_rate", &hp.adaptor_downsample_rate),
      opt_bool_key("stt.funasr_nano.adaptor.use_low_frame_rate", true, &hp.use_low_frame_rate),
      count_key("stt.funasr_nano.decoder.n_layers", &hp.dec_n_layers),
      size_key("stt.funasr_nano.decoder.hidden_size", &hp.dec_hidden),
      size_key("stt.funasr_nano.decoder.intermediate_size", &hp.dec_intermediate),
      size_key("stt.funasr_nano.decoder.n_heads", &hp.dec_n_heads),
      size_key("stt.funasr_nano.decoder.n_kv_heads", &hp.dec_n_kv_heads),
      size_key("stt.funasr_nano.decoder.head_dim", &hp.dec_head_dim),
      size_key("stt.funasr_nano.decoder.vocab_size", &hp.dec_vocab_size),
      size_key("stt.funasr_nano.decoder.max_position_embeddings", &hp.dec_max_position_embeddings),
      f32_key("stt.funasr_nano.decoder.rms_norm_eps", &hp.dec_rms_norm_eps),
      f32_key("stt.funasr_nano.decoder.rope_theta", &hp.dec_rope_theta),
      opt_bool_key("stt.funasr_nano.decoder.tie_word_embeddings", true, &hp.dec_tie_word_embeddings),
      str_key("stt.funasr_nano.decoder.activation", &hp.dec_activation),
  };
  append_kaldi_fbank_keys(keys, hp.frontend);
  keys.push_back(opt_bool_key("stt.frontend.apply_cmvn", false, &hp.apply_cmvn));
  return keys;
}

int check_encoder(const FunAsrNanoHparams& hp) {
  if (int status = sanm::check_sanm_stack_dims(hp.encoder, kCaller)) return status;
  const KaldiFbankKeys& f = hp.frontend;
  // The filterbank refuses a configuration without sizes; refuse it here with the file's words.
  if (int status = check_kaldi_fbank_dimensions(f, kCaller)) return status;
  const int64_t stacked = static_cast<int64_t>(f.num_mels) * f.lfr_m;
  if (hp.encoder.d_input != stacked)
    return refuse("funasr_nano: encoder d_input (%d) must equal num_mels (%d) × lfr_m (%d) = %lld",
                  hp.encoder.d_input, f.num_mels, f.lfr_m, static_cast<long long>(stacked));
  if (hp.attention_type != "sanm")
    return refuse("funasr_nano: unsupported encoder attention type \"%s\"", hp.attention_type.c_str());
  return ZELCOR_OK;
}

int check_adaptor(const FunAsrNanoHparams& hp) {
  if (hp.adaptor_n_heads < 1 || hp.adaptor_d_head < 1 ||
      static_cast<int64_t>(hp.adaptor_n_heads) * hp.adaptor_d_head != hp.adaptor_llm_dim)
    return refuse("funasr_nano: adaptor llm_dim (%d) != n_heads (%d) * d_head (%d)", hp.adaptor_llm_dim,
                  hp.adaptor_n_heads, hp.adaptor_d_head);
  if (hp.adaptor_activation != "relu")
    return refuse("funasr_nano: unsupported adaptor activation \"%s\" (only \"relu\" is implemented)",
                  hp.adaptor_activation.c_str());
  return ZELCOR_OK;
}

// The values a run takes as layer counts and rates.
int check_file_values(const FunAsrNanoHparams& hp) {
  if (int status = require_layers(kCaller, "stt.funasr_nano.encoder.n_blocks", hp.encoder.n_blocks))
    return status;
  if (int status = require_layers(kCaller, "stt.funasr_nano.encoder.tp_blocks", hp.encoder.tp_blocks, 0))
    return status;
  if (int status = require_layers(kCaller, "stt.funasr_nano.adaptor.n_blocks", hp.adaptor_n_blocks, 0))
    return status;
  if (int status = require_layers(kCaller, "stt.funasr_nano.decoder.n_layers", hp.dec_n_layers))
    return status;
  for (const auto& [key, value] :
       {std::pair{"stt.funasr_nano.adaptor.layer_norm_eps", hp.adaptor_layer_norm_eps},
        std::pair{"stt.funasr_nano.decoder.rms_norm_eps", hp.dec_rms_norm_eps},
        std::pair{"stt.funasr_nano.decoder.rope_theta", hp.dec_rope_theta}}) {
    if (int status = require_positive_finite(kCaller, key, value)) return status;
  }
  return ZELCOR_OK;
}

int check_decoder(const FunAsrNanoHparams& hp) {
  if (!positive_sizes({hp.dec_n_layers, hp.dec_hidden, hp.dec_n_heads, hp.dec_n_kv_heads, hp.dec_head_dim,
                       hp.dec_intermediate}))
    return refuse("funasr_nano: decoder hparams must be positive");
  if (hp.dec_n_heads % hp.dec_n_kv_heads != 0)
    return refuse("funasr_nano: dec n_heads (%d) not divisible by n_kv_heads (%d)", hp.dec_n_heads,
                  hp.dec_n_kv_heads);
  // The rotary embedding turns pairs of a head's values: an odd head would stop the backend.
  if (hp.dec_head_dim % 2 != 0) return refuse("funasr_nano: decoder head_dim (%d) must be even", hp.dec_head_dim);
  if (hp.dec_activation != "silu" && hp.dec_activation != "swish")
    return refuse("funasr_nano: unsupported decoder activation \"%s\"", hp.dec_activation.c_str());
  if (!hp.dec_tie_word_embeddings)
    return refuse(
        "funasr_nano: decoder.tie_word_embeddings=false is not supported (graph reuses dec.token_embd.weight as "
        "the lm_head)");
  if (hp.adaptor_llm_dim != hp.dec_hidden)
    return refuse("funasr_nano: adaptor.llm_dim (%d) != decoder.hidden_size (%d)", hp.adaptor_llm_dim,
                  hp.dec_hidden);
  // The adaptor reads the encoder's rows as they are: a width of its own would misread them.
  if (hp.adaptor_encoder_dim != hp.encoder.d_model)
    return refuse("funasr_nano: adaptor.encoder_dim (%d) != encoder.d_model (%d)", hp.adaptor_encoder_dim,
                  hp.encoder.d_model);
  return ZELCOR_OK;
}

}  // namespace

int read_hparams(const gguf_context* ctx, FunAsrNanoHparams& hp) {
  if (ctx == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (int status = read_hparam_table(ctx, hparam_keys(hp), kCaller)) return status;
  if (int status = check_encoder(hp)) return status;
  if (int status = check_adaptor(hp)) return status;
  if (int status = check_decoder(hp)) return status;
  if (int status = check_file_values(hp)) return status;
  return check_kaldi_fbank_choices(hp.frontend, "none", kCaller);
}

int64_t max_audio_ms(const FunAsrNanoHparams& hp) {
  const KaldiFbankKeys& f = hp.frontend;
  const uint64_t reserve = kPromptReserve + kOutputReserve;
  if (hp.dec_max_position_embeddings < 0 || static_cast<uint64_t>(hp.dec_max_position_embeddings) <= reserve ||
      f.hop_length < 1 || f.sample_rate < 1 || f.lfr_n < 1)
    return 0;
  const int64_t tokens = int64_t{hp.dec_max_position_embeddings} - static_cast<int64_t>(reserve);
  return checked_audio_ms({tokens, f.hop_length, f.lfr_n}, f.sample_rate);
}

double ms_per_audio_token(const FunAsrNanoHparams& hp) {
  const KaldiFbankKeys& f = hp.frontend;
  if (f.sample_rate < 1) return 0.0;
  return static_cast<double>(f.lfr_n) * f.hop_length * 1000.0 / f.sample_rate;
}

ContextSizing context_sizing(const FunAsrNanoHparams& hp) {
  const KaldiFbankKeys& f = hp.frontend;
  if (hp.dec_max_position_embeddings < 1 || f.hop_length < 1 || f.sample_rate < 1 || f.lfr_n < 1) return {};
  return decoder_context_sizing(static_cast<uint32_t>(hp.dec_max_position_embeddings), kPromptReserve,
                                kOutputReserve, ms_per_audio_token(hp), hp.dec_n_kv_heads, hp.dec_head_dim,
                                hp.dec_n_layers);
}

KaldiFbankConfig frontend_config(const FunAsrNanoHparams& hp) {
  KaldiFbankConfig config = kaldi_fbank_config(hp.frontend, hp.encoder.d_input, {}, {});
  config.apply_cmvn = hp.apply_cmvn;
  return config;
}

DecoderShape decoder_shape(const FunAsrNanoHparams& hp) {
  DecoderShape shape;
  shape.n_layers = hp.dec_n_layers;
  shape.hidden = hp.dec_hidden;
  shape.intermediate = hp.dec_intermediate;
  shape.n_heads = hp.dec_n_heads;
  shape.n_kv_heads = hp.dec_n_kv_heads;
  shape.head_dim = hp.dec_head_dim;
  shape.vocab = hp.dec_vocab_size;
  return shape;
}

CausalLmHparams decoder_hparams(const FunAsrNanoHparams& hp) {
  return CausalLmHparams{hp.dec_n_heads,      hp.dec_n_kv_heads,
                         hp.dec_head_dim,     hp.dec_max_position_embeddings,
                         hp.dec_rms_norm_eps, hp.dec_rope_theta};
}

}  // namespace zelcor::funasr_nano
