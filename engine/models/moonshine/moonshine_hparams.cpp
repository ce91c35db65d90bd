#include "models/moonshine/moonshine_hparams.h"

#include <initializer_list>
#include <utility>

#include "core/api/log.h"
#include "core/blocks/head_attention.h"
#include "core/blocks/partial_rope.h"
#include "core/encdec/enc_dec_limits.h"
#include "core/limits/file_value_rules.h"
#include "core/limits/tensor_data_rules.h"
#include "core/model/key_sequence.h"
#include "zelcor.h"

namespace zelcor::moonshine {
namespace {

constexpr const char* kCaller = "moonshine";

int refuse(const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return ZELCOR_ERR_GGUF_LOAD;
}

bool positive(std::initializer_list<int32_t> values) {
  for (int32_t v : values)
    if (v < 1) return false;
  return true;
}

}  // namespace

int read_moonshine_hparams(const gguf_context* ctx, MoonshineHParams& hp) {
  if (ctx == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  KeySequence r(ctx, kCaller);
  r.count("stt.moonshine.encoder.n_layers", hp.enc_n_layers);
  r.u32("stt.moonshine.encoder.d_model", hp.enc_d_model);
  r.u32("stt.moonshine.encoder.n_heads", hp.enc_n_heads);
  r.opt_u32("stt.moonshine.encoder.n_kv_heads", hp.enc_n_heads, hp.enc_n_kv_heads);
  r.u32("stt.moonshine.encoder.ffn_dim", hp.enc_ffn_dim);
  r.str("stt.moonshine.encoder.activation", hp.enc_activation);
  r.count("stt.moonshine.decoder.n_layers", hp.dec_n_layers);
  r.u32("stt.moonshine.decoder.d_model", hp.dec_d_model);
  r.u32("stt.moonshine.decoder.n_heads", hp.dec_n_heads);
  r.opt_u32("stt.moonshine.decoder.n_kv_heads", hp.dec_n_heads, hp.dec_n_kv_heads);
  r.u32("stt.moonshine.decoder.ffn_dim", hp.dec_ffn_dim);
  r.str("stt.moonshine.decoder.activation", hp.dec_activation);
  r.u32("stt.moonshine.decoder.vocab_size", hp.vocab_size);
  r.u32("stt.moonshine.decoder.max_position_embeddings", hp.max_position_embeddings);
  r.opt_bool("stt.moonshine.decoder.tie_word_embeddings", true, hp.tie_word_embeddings);
  r.u32("stt.moonshine.bos_token_id", hp.bos_token_id);
  r.u32("stt.moonshine.eos_token_id", hp.eos_token_id);
  r.u32("stt.moonshine.pad_token_id", hp.pad_token_id);
  r.u32("stt.moonshine.decoder_start_token_id", hp.decoder_start_token_id);
  r.opt_f32("stt.moonshine.partial_rotary_factor", 0.9f, hp.partial_rotary_factor);
  r.opt_f32("stt.moonshine.rope_theta", 10000.0f, hp.rope_theta);
  r.opt_bool("stt.moonshine.attention_bias", false, hp.attention_bias);
  r.opt_u32("stt.moonshine.pad_head_dim_to_multiple_of", 0, hp.pad_head_dim_to_multiple_of);
  r.u32_array("stt.moonshine.conv_stem.channels", hp.stem_channels);
  r.u32_array("stt.moonshine.conv_stem.kernel_sizes", hp.stem_kernel_sizes);
  r.u32_array("stt.moonshine.conv_stem.strides", hp.stem_strides);
  r.opt_u32("stt.moonshine.conv_stem.groupnorm_num_groups", 1, hp.groupnorm_num_groups);
  r.opt_f32("stt.moonshine.conv_stem.groupnorm_eps", 1e-5f, hp.groupnorm_eps);
  r.str("stt.frontend.type", hp.frontend_type);
  r.u32("stt.frontend.sample_rate", hp.sample_rate);
  r.opt_bool("stt.capability.lang_detect", false, hp.lang_detect);
  r.opt_bool("stt.capability.translate", false, hp.translate);
  r.opt_bool("stt.capability.timestamps", false, hp.timestamps);
  if (int status = r.status()) return status;
  if (int status = validate_moonshine_hparams(hp)) return status;
  // A decode's self-attention cache holds every position of the decoder in each layer.
  return require_run_bytes_within_file(
      kCaller, "stt.moonshine.decoder.max_position_embeddings", hp.max_position_embeddings,
      "the decoder's cache (max_position_embeddings x d_model x n_layers x 8)",
      {hp.max_position_embeddings, hp.dec_d_model, hp.dec_n_layers, 8}, file_tensor_bytes(ctx));
}

int validate_moonshine_hparams(const MoonshineHParams& hp) {
  if (!positive({hp.enc_n_layers, hp.enc_d_model, hp.enc_n_heads, hp.enc_ffn_dim}))
    return refuse("moonshine: encoder hparams must be positive");
  if (hp.enc_d_model % hp.enc_n_heads != 0)
    return refuse("moonshine: enc d_model (%d) not divisible by n_heads (%d)", hp.enc_d_model,
                  hp.enc_n_heads);
  if (!positive({hp.dec_n_layers, hp.dec_d_model, hp.dec_n_heads, hp.dec_ffn_dim, hp.max_position_embeddings,
                 hp.vocab_size}))
    return refuse("moonshine: decoder hparams must be positive");
  if (hp.dec_d_model % hp.dec_n_heads != 0)
    return refuse("moonshine: dec d_model (%d) not divisible by n_heads (%d)", hp.dec_d_model,
                  hp.dec_n_heads);
  if (int status = require_in_range(kCaller, "stt.moonshine.decoder.max_position_embeddings",
                                    hp.max_position_embeddings, 1, kMaxRotaryDecoderPositions))
    return status;
  if (hp.enc_d_model != hp.dec_d_model)
    return refuse("moonshine: encoder d_model (%d) != decoder d_model (%d); cross-attn would mismatch",
                  hp.enc_d_model, hp.dec_d_model);
  if (hp.enc_activation != "gelu")
    return refuse("moonshine: only \"gelu\" encoder activation is supported (got \"%s\")",
                  hp.enc_activation.c_str());
  if (hp.dec_activation != "silu")
    return refuse("moonshine: only \"silu\" decoder activation is supported (got \"%s\")",
                  hp.dec_activation.c_str());
  if (!hp.tie_word_embeddings)
    return refuse(
        "moonshine: stt.moonshine.decoder.tie_word_embeddings=false is not supported (no separate lm_head "
        "tensor)");
  if (hp.attention_bias)
    return refuse(
        "moonshine: stt.moonshine.attention_bias=true is not supported (catalog has no attn bias slots)");
  if (!(hp.partial_rotary_factor > 0.0f && hp.partial_rotary_factor <= 1.0f))
    return refuse("moonshine: invalid partial_rotary_factor=%g (expected (0, 1])",
                  static_cast<double>(hp.partial_rotary_factor));
  // Positions are rotated in pairs of each head's values: a head too narrow for one pair has none.
  for (auto [key, heads] : {std::pair{"stt.moonshine.encoder.n_heads", hp.enc_n_heads},
                            std::pair{"stt.moonshine.decoder.n_heads", hp.dec_n_heads}}) {
    const int32_t head_dim = moonshine_head_dim(hp, heads);
    if (moonshine_rope_dims(hp, head_dim) < 2)
      return refuse(
          "moonshine: %s=%d leaves heads of %d values, too narrow to rotate with partial_rotary_factor=%g",
          key, heads, head_dim, static_cast<double>(hp.partial_rotary_factor));
  }
  if (hp.frontend_type != "raw")
    return refuse("moonshine: unsupported frontend type \"%s\" (only \"raw\")", hp.frontend_type.c_str());
  if (hp.sample_rate != 16000)
    return refuse("moonshine: unsupported sample_rate=%d (only 16000 Hz)", hp.sample_rate);
  const std::vector<int32_t>&c = hp.stem_channels, &k = hp.stem_kernel_sizes, &s = hp.stem_strides;
  if (c.size() != 3 || k.size() != 3 || s.size() != 3)
    return refuse(
        "moonshine: conv stem expected 3 entries each (channels=%zu, kernel_sizes=%zu, strides=%zu)",
        c.size(), k.size(), s.size());
  if (c[0] != hp.enc_d_model || c[2] != c[0])
    return refuse("moonshine: conv stem channels [%d, %d, %d] disagree with enc_d_model=%d", c[0], c[1], c[2],
                  hp.enc_d_model);
  // The output-length rule divides by the strides and the graph's shapes follow kernels and channels.
  if (!positive({c[1], k[0], k[1], k[2], s[0], s[1], s[2]}))
    return refuse(
        "moonshine: conv stem kernel sizes [%d, %d, %d], strides [%d, %d, %d] and channels[1]=%d must be "
        "positive",
        k[0], k[1], k[2], s[0], s[1], s[2], c[1]);
  if (hp.groupnorm_num_groups != 1)
    return refuse("moonshine: only num_groups=1 GroupNorm is supported (got %d)", hp.groupnorm_num_groups);
  if (int status =
          require_positive_finite(kCaller, "stt.moonshine.conv_stem.groupnorm_eps", hp.groupnorm_eps))
    return status;
  if (int status = require_positive_finite(kCaller, "stt.moonshine.rope_theta", hp.rope_theta)) return status;
  if (int status = require_in_range(kCaller, "stt.moonshine.pad_head_dim_to_multiple_of",
                                    hp.pad_head_dim_to_multiple_of, 0, kMaxHeadPaddingMultiple))
    return status;
  if (hp.bos_token_id < 0 || hp.eos_token_id < 0 || hp.pad_token_id < 0 || hp.decoder_start_token_id < 0)
    return refuse("moonshine: special token IDs must be set");
  // The start and end tokens are looked up in the token embedding.
  for (auto [name, id] : {std::pair{"decoder_start_token_id", hp.decoder_start_token_id},
                          std::pair{"eos_token_id", hp.eos_token_id}}) {
    if (id >= hp.vocab_size)
      return refuse("moonshine: %s (%d) is outside the vocabulary (%d ids)", name, id, hp.vocab_size);
  }
  if (int status = require_layers(kCaller, "stt.moonshine.encoder.n_layers", hp.enc_n_layers)) return status;
  if (int status = require_layers(kCaller, "stt.moonshine.decoder.n_layers", hp.dec_n_layers)) return status;
  return ZELCOR_OK;
}

int64_t moonshine_max_audio_ms(const MoonshineHParams& hp) {
  return static_cast<int64_t>(hp.max_position_embeddings) * 250;
}

int32_t moonshine_encoder_frames(const MoonshineHParams& hp, int64_t n_samples) {
  int64_t length = n_samples;
  for (size_t i = 0; i < 3; ++i) {
    const int64_t kernel = hp.stem_kernel_sizes[i], stride = hp.stem_strides[i];
    if (length < kernel) return 0;
    length = (length - kernel) / stride + 1;
  }
  return static_cast<int32_t>(length);
}

int32_t moonshine_head_dim(const MoonshineHParams& hp, int32_t n_heads) { return hp.enc_d_model / n_heads; }

int32_t moonshine_rope_dims(const MoonshineHParams& hp, int32_t head_dim) {
  return partial_rope_dims(head_dim, hp.partial_rotary_factor);
}

int32_t moonshine_attention_head_dim(const MoonshineHParams& hp, int32_t head_dim, int32_t device_kind) {
  return static_cast<int32_t>(attention_head_width(head_dim, hp.pad_head_dim_to_multiple_of, device_kind));
}

}  // namespace zelcor::moonshine
