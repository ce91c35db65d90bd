#include "models/parakeet/parakeet_hparams.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/api/log.h"
#include "core/limits/file_value_rules.h"
#include "core/limits/tensor_data_rules.h"
#include "core/model/gguf_kv.h"
#include "core/model/hparam_table.h"
#include "zelcor.h"

namespace zelcor::parakeet {
namespace {

constexpr const char* kCaller = "parakeet";

int refuse(const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return ZELCOR_ERR_GGUF_LOAD;
}

int optional_i32(const gguf_context* ctx, const char* key, int32_t fallback, int32_t& out) {
  return kv_optional_i32(ctx, key, kCaller, fallback, out);
}

// An optional INT32 array: absent leaves `out` empty.
int optional_i32_array(const gguf_context* ctx, const char* key, std::vector<int32_t>& out) {
  out.clear();
  if (kv_try_i32_array(ctx, key, out) == kKvWrongType)
    return refuse("parakeet: %s has wrong type (expected int32 array)", key);
  return ZELCOR_OK;
}

int read_encoder(const gguf_context* ctx, ParakeetHParams& hp) {
  const HParamKey keys[] = {
      count_key("stt.parakeet.encoder.n_layers", &hp.n_layers),
      size_key("stt.parakeet.encoder.d_model", &hp.d_model),
      size_key("stt.parakeet.encoder.n_heads", &hp.n_heads),
      size_key("stt.parakeet.encoder.d_ff", &hp.d_ff),
      size_key("stt.parakeet.encoder.conv_kernel", &hp.conv_kernel),
      size_key("stt.parakeet.encoder.subsampling_factor", &hp.subsampling_factor),
      size_key("stt.parakeet.encoder.subsampling_channels", &hp.subsampling_channels),
      size_key("stt.parakeet.encoder.pos_emb_max_len", &hp.pos_emb_max_len),
      opt_bool_key("stt.parakeet.encoder.use_bias", false, &hp.use_bias),
      opt_bool_key("stt.parakeet.encoder.xscaling", false, &hp.xscaling),
  };
  if (int status = read_hparam_table(ctx, keys, kCaller)) return status;
  if (int status = optional_i32(ctx, "stt.parakeet.encoder.att_context_left", -1, hp.att_context_left)) return status;
  return optional_i32(ctx, "stt.parakeet.encoder.att_context_right", -1, hp.att_context_right);
}

int read_context_choices(const gguf_context* ctx, ParakeetHParams& hp) {
  const char* key = "stt.parakeet.encoder.att_context_size_choices";
  std::vector<int32_t>& pairs = hp.att_context_choices;
  switch (kv_try_i32_array(ctx, key, pairs)) {
    case kKvAbsent:
      pairs = {hp.att_context_left, hp.att_context_right};
      return ZELCOR_OK;
    case kKvWrongType:
      return refuse("parakeet: %s has wrong type (expected int32 array)", key);
    default:
      break;
  }
  if (pairs.empty() || pairs.size() % 2 != 0)
    return refuse("parakeet: %s has odd length %zu (expected pairs)", key, pairs.size());
  if (pairs[0] != hp.att_context_left || pairs[1] != hp.att_context_right)
    return refuse("parakeet: att_context_size_choices[0] = (%d, %d) but att_context_left/right = (%d, %d); GGUF is "
                  "inconsistent",
                  pairs[0], pairs[1], hp.att_context_left, hp.att_context_right);
  return ZELCOR_OK;
}

int read_style(const gguf_context* ctx, ParakeetHParams& hp) {
  if (int status = optional_i32_array(ctx, "stt.parakeet.encoder.att_chunk_left_choices", hp.att_chunk_left_choices))
    return status;
  if (int status =
          optional_i32_array(ctx, "stt.parakeet.encoder.att_chunk_chunk_choices", hp.att_chunk_chunk_choices))
    return status;
  if (int status =
          optional_i32_array(ctx, "stt.parakeet.encoder.att_chunk_right_choices", hp.att_chunk_right_choices))
    return status;
  std::string style;
  if (int status = kv_optional_str(ctx, "stt.parakeet.encoder.att_context_style", kCaller, "regular", style))
    return status;
  if (style == "regular") {
    hp.att_context_style = AttContextStyle::Regular;
  } else if (style == "chunked_limited") {
    hp.att_context_style = AttContextStyle::ChunkedLimited;
  } else if (style == "chunked_limited_with_rc") {
    hp.att_context_style = AttContextStyle::ChunkedLimitedWithRc;
    if (hp.att_chunk_left_choices.empty() || hp.att_chunk_chunk_choices.empty() ||
        hp.att_chunk_right_choices.empty())
      return refuse("parakeet: att_context_style=chunked_limited_with_rc requires non-empty "
                    "att_chunk_{left,chunk,right}_choices arrays in the GGUF; got %zu/%zu/%zu entries",
                    hp.att_chunk_left_choices.size(), hp.att_chunk_chunk_choices.size(),
                    hp.att_chunk_right_choices.size());
  } else {
    return refuse(
        "parakeet: unsupported att_context_style \"%s\" (allowed: regular, chunked_limited, chunked_limited_with_rc)",
        style.c_str());
  }
  return ZELCOR_OK;
}

int read_convolution_and_streaming(const gguf_context* ctx, ParakeetHParams& hp) {
  if (int status = optional_i32(ctx, "stt.parakeet.encoder.conv_context_left", -1, hp.conv_context_left))
    return status;
  if (int status = optional_i32(ctx, "stt.parakeet.encoder.conv_context_right", -1, hp.conv_context_right))
    return status;
  std::string norm;
  if (int status = kv_optional_str(ctx, "stt.parakeet.encoder.conv_norm_type", kCaller, "batch_norm", norm))
    return status;
  if (norm == "batch_norm") {
    hp.conv_norm_type = ConvNormType::BatchNorm;
  } else if (norm == "layer_norm") {
    hp.conv_norm_type = ConvNormType::LayerNorm;
  } else {
    return refuse("parakeet: unsupported conv_norm_type \"%s\" (allowed: batch_norm, layer_norm)", norm.c_str());
  }
  if (int status =
          optional_i32(ctx, "stt.parakeet.encoder.streaming.pre_encode_cache_size", 0, hp.pre_encode_cache_size))
    return status;
  if (int status =
          optional_i32(ctx, "stt.parakeet.encoder.streaming.drop_extra_pre_encoded", 0, hp.drop_extra_pre_encoded))
    return status;
  return optional_i32(ctx, "stt.parakeet.encoder.streaming.sampling_frames_first", 0, hp.sampling_frames_first);
}

int read_head(const gguf_context* ctx, ParakeetHParams& hp) {
  std::string kind;
  if (int status = kv_optional_str(ctx, "stt.parakeet.head_kind", kCaller, "tdt", kind)) return status;
  if (kind == "tdt") {
    hp.head_kind = HeadKind::Tdt;
  } else if (kind == "rnnt") {
    hp.head_kind = HeadKind::Rnnt;
  } else if (kind == "ctc") {
    hp.head_kind = HeadKind::Ctc;
    hp.max_symbols = 0;
    return ZELCOR_OK;
  } else {
    return refuse("parakeet: unsupported head_kind \"%s\" (allowed: tdt, rnnt, ctc)", kind.c_str());
  }
  const HParamKey keys[] = {
      size_key("stt.parakeet.predictor.hidden", &hp.pred_hidden),
      count_key("stt.parakeet.predictor.n_layers", &hp.pred_n_layers),
      size_key("stt.parakeet.predictor.vocab", &hp.pred_vocab),
      size_key("stt.parakeet.joint.hidden", &hp.joint_hidden),
      size_key("stt.parakeet.joint.num_extra_outputs", &hp.joint_extra_outputs),
      str_key("stt.parakeet.joint.activation", &hp.joint_activation),
  };
  if (int status = read_hparam_table(ctx, keys, kCaller)) return status;
  hp.max_symbols = 10;
  if (hp.head_kind != HeadKind::Tdt) return ZELCOR_OK;
  if (kv_try_i32_array(ctx, "stt.parakeet.tdt.durations", hp.durations) != kKvRead)
    return refuse("parakeet: required KV \"stt.parakeet.tdt.durations\" missing or wrong type (head_kind=tdt)");
  uint32_t max_symbols = 0;
  switch (kv_try_u32(ctx, "stt.parakeet.tdt.max_symbols", max_symbols)) {
    case kKvAbsent:
      return ZELCOR_OK;
    case kKvRead:
      // Held signed, as the decoder takes it; values of 2^31 or more are negative and refused below.
      hp.max_symbols = static_cast<int32_t>(max_symbols);
      return ZELCOR_OK;
    default:
      return refuse("parakeet: optional KV \"stt.parakeet.tdt.max_symbols\" has wrong type");
  }
}

int read_frontend(const gguf_context* ctx, ParakeetHParams& hp) {
  std::vector<HParamKey> keys;
  append_mel_frontend_keys(keys, hp);
  return read_hparam_table(ctx, keys, kCaller);
}

int read_prompts(const gguf_context* ctx, ParakeetHParams& hp) {
  uint32_t count = 0;
  switch (kv_try_u32(ctx, "stt.parakeet.prompt.num_prompts", count)) {
    case kKvAbsent:
      return ZELCOR_OK;
    case kKvWrongType:
      return refuse("parakeet: optional KV \"stt.parakeet.prompt.num_prompts\" has wrong type");
    default:
      break;
  }
  if (count > 0x7FFFFFFFu) return refuse("parakeet: stt.parakeet.prompt.num_prompts=%u is out of range", count);
  hp.num_prompts = static_cast<int32_t>(count);
  if (hp.num_prompts < 1) return ZELCOR_OK;
  const HParamKey keys[] = {
      size_key("stt.parakeet.prompt.hidden", &hp.prompt_hidden),
      str_key("stt.parakeet.prompt.field", &hp.prompt_field),
      str_key("stt.parakeet.prompt.activation", &hp.prompt_activation),
  };
  if (int status = read_hparam_table(ctx, keys, kCaller)) return status;
  switch (kv_try_str_array(ctx, "stt.parakeet.prompt.dictionary.locales", hp.prompt_locales)) {
    case kKvAbsent:
      return refuse("parakeet: stt.parakeet.prompt.dictionary.locales is required when prompt.num_prompts > 0");
    case kKvWrongType:
      return refuse("parakeet: stt.parakeet.prompt.dictionary.locales has wrong type (expected string array)");
    default:
      break;
  }
  switch (kv_try_i32_array(ctx, "stt.parakeet.prompt.dictionary.indices", hp.prompt_indices)) {
    case kKvAbsent:
      return refuse("parakeet: stt.parakeet.prompt.dictionary.indices is required when prompt.num_prompts > 0");
    case kKvWrongType:
      return refuse("parakeet: stt.parakeet.prompt.dictionary.indices has wrong type (expected int32 array)");
    default:
      break;
  }
  if (hp.prompt_locales.size() != hp.prompt_indices.size())
    return refuse("parakeet: prompt dictionary locales/indices length mismatch (%zu vs %zu)", hp.prompt_locales.size(),
                  hp.prompt_indices.size());
  // INT32 or UINT32: -1 and 0xFFFFFFFF both mean automatic.
  if (kv_try_i32(ctx, "stt.parakeet.prompt.auto_id", hp.prompt_auto_id) == kKvWrongType)
    return refuse("parakeet: optional KV \"stt.parakeet.prompt.auto_id\" has wrong type");
  if (hp.prompt_activation != "relu")
    return refuse("parakeet: unsupported prompt activation \"%s\" (only \"relu\" is implemented)",
                  hp.prompt_activation.c_str());
  if (hp.prompt_hidden <= 0) return refuse("parakeet: prompt.hidden must be > 0 (got %d)", hp.prompt_hidden);
  for (int32_t index : hp.prompt_indices) {
    if (index < 0 || index >= hp.num_prompts)
      return refuse("parakeet: prompt dictionary index %d out of range [0, %d)", index, hp.num_prompts);
  }
  if (hp.prompt_auto_id < -1 || hp.prompt_auto_id >= hp.num_prompts)
    return refuse("parakeet: prompt.auto_id %d out of range [0, %d)", hp.prompt_auto_id, hp.num_prompts);
  return ZELCOR_OK;
}

int read_speaker_kernels(const gguf_context* ctx, ParakeetHParams& hp) {
  if (kv_try_i32_array(ctx, "stt.parakeet.encoder.spk_kernel_layers", hp.spk_kernel_layers) == kKvWrongType)
    return refuse("parakeet: stt.parakeet.encoder.spk_kernel_layers has wrong type (expected int32 array)");
  if (hp.spk_kernel_layers.empty()) return ZELCOR_OK;
  if (int status = kv_require_str(ctx, "stt.parakeet.encoder.spk_kernel_type", kCaller, hp.spk_kernel_type))
    return status;
  if (hp.spk_kernel_type != "ff")
    return refuse("parakeet: unsupported spk_kernel_type \"%s\" (only \"ff\" is implemented)",
                  hp.spk_kernel_type.c_str());
  if (int status =
          kv_optional_bool(ctx, "stt.parakeet.encoder.add_bg_spk_kernel", kCaller, false, hp.add_bg_spk_kernel))
    return status;
  for (int32_t layer : hp.spk_kernel_layers) {
    if (layer != 0) return refuse("parakeet: spk_kernel_layers entry %d unsupported (only layer-0 injection implemented)", layer);
  }
  return ZELCOR_OK;
}

int read_diarizer(const gguf_context* ctx, ParakeetHParams& hp) {
  if (int status = kv_optional_bool(ctx, "stt.parakeet.diarizer.embedded", kCaller, false, hp.diarizer_embedded))
    return status;
  return kv_optional_str(ctx, "stt.parakeet.diarizer.tensor_prefix", kCaller, "sortformer.", hp.diarizer_prefix);
}

bool power_of_two(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// The layers the graph budgets grow for, and the frame counts that size position tables, caches and
// chunks: -1 (unlimited, or the default) up to the relative positions the model was built for;
// convolution contexts up to the kernel's reach.
int check_frame_counts(const ParakeetHParams& hp) {
  if (int status = require_layers(kCaller, "stt.parakeet.encoder.n_layers", hp.n_layers)) return status;
  if (int status = require_width(kCaller, "stt.parakeet.encoder.pos_emb_max_len", hp.pos_emb_max_len))
    return status;
  const int64_t reach = hp.pos_emb_max_len;
  const struct {
    const char* key;
    const std::vector<int32_t>& list;
    int32_t least;
  } lists[] = {
      {"stt.parakeet.encoder.att_context_size_choices", hp.att_context_choices, -1},
      {"stt.parakeet.encoder.att_chunk_left_choices", hp.att_chunk_left_choices, 0},
      {"stt.parakeet.encoder.att_chunk_chunk_choices", hp.att_chunk_chunk_choices, 0},
      {"stt.parakeet.encoder.att_chunk_right_choices", hp.att_chunk_right_choices, 0},
  };
  for (const auto& entry : lists) {
    for (int32_t frames : entry.list) {
      if (int status = require_in_range(kCaller, entry.key, frames, entry.least, reach)) return status;
    }
  }
  const std::pair<const char*, int32_t> counts[] = {
      {"stt.parakeet.encoder.att_context_left", hp.att_context_left},
      {"stt.parakeet.encoder.att_context_right", hp.att_context_right},
      {"stt.parakeet.encoder.streaming.pre_encode_cache_size", hp.pre_encode_cache_size},
      {"stt.parakeet.encoder.streaming.drop_extra_pre_encoded", hp.drop_extra_pre_encoded},
      {"stt.parakeet.encoder.streaming.sampling_frames_first", hp.sampling_frames_first},
  };
  for (const auto& [key, frames] : counts) {
    if (int status = require_in_range(kCaller, key, frames, -1, reach)) return status;
  }
  for (const auto& [key, frames] :
       {std::pair{"stt.parakeet.encoder.conv_context_left", hp.conv_context_left},
        std::pair{"stt.parakeet.encoder.conv_context_right", hp.conv_context_right}}) {
    if (int status = require_in_range(kCaller, key, frames, -1, int64_t{hp.conv_kernel} - 1)) return status;
  }
  // Both set, the two contexts pad the convolution to keep every frame: they cover the kernel's reach.
  if (hp.conv_context_left >= 0 && hp.conv_context_right >= 0 &&
      hp.conv_context_left + hp.conv_context_right != hp.conv_kernel - 1)
    return refuse(
        "parakeet: stt.parakeet.encoder.conv_context_left=%d + conv_context_right=%d must be conv_kernel - 1 "
        "= %d",
        hp.conv_context_left, hp.conv_context_right, hp.conv_kernel - 1);
  return ZELCOR_OK;
}

int cross_check(const ParakeetHParams& hp) {
  if (hp.n_layers < 1 || hp.d_model < 1 || hp.n_heads < 1 || hp.d_ff < 1 || hp.conv_kernel < 1 ||
      hp.subsampling_factor < 1 || hp.subsampling_channels < 1)
    return refuse("parakeet: encoder hparams must be positive");
  // The encoder's subsampling is built for 8 alone; the stream geometry multiplies it by the contexts.
  if (hp.subsampling_factor != 8)
    return refuse("parakeet: stt.parakeet.encoder.subsampling_factor=%d is not 8, the only one implemented",
                  hp.subsampling_factor);
  if (hp.att_context_style == AttContextStyle::ChunkedLimited && hp.att_context_right < 0)
    return refuse("parakeet: att_context_style=chunked_limited requires att_context_right >= 0 (got %d)",
                  hp.att_context_right);
  if (hp.d_model % hp.n_heads != 0)
    return refuse("parakeet: encoder d_model (%d) not divisible by n_heads (%d)", hp.d_model, hp.n_heads);
  if (int status = check_frame_counts(hp)) return status;
  if (hp.head_kind != HeadKind::Ctc) {
    if (hp.pred_hidden < 1 || hp.pred_n_layers < 1 || hp.pred_vocab < 2)
      return refuse("parakeet: predictor hparams must be positive");
    if (hp.joint_hidden < 1 || hp.joint_extra_outputs < 0) return refuse("parakeet: joint hparams invalid");
    if (hp.joint_activation != "relu" && hp.joint_activation != "sigmoid" && hp.joint_activation != "tanh")
      return refuse("parakeet: unsupported joint activation \"%s\" (only relu, sigmoid, tanh are implemented)",
                    hp.joint_activation.c_str());
    if (hp.head_kind == HeadKind::Rnnt && hp.joint_extra_outputs != 0)
      return refuse("parakeet: head_kind=rnnt requires joint.num_extra_outputs=0 (got %d)", hp.joint_extra_outputs);
    if (hp.head_kind == HeadKind::Tdt) {
      if (hp.durations.empty()) return refuse("parakeet: stt.parakeet.tdt.durations must be non-empty (head_kind=tdt)");
      if (hp.durations.size() != static_cast<size_t>(hp.joint_extra_outputs))
        return refuse("parakeet: stt.parakeet.tdt.durations length (%zu) must equal joint.num_extra_outputs (%d)",
                      hp.durations.size(), hp.joint_extra_outputs);
      for (int32_t d : hp.durations) {
        if (d < 0) return refuse("parakeet: stt.parakeet.tdt.durations contains negative value %d", d);
      }
      if (hp.max_symbols < 0) return refuse("parakeet: stt.parakeet.tdt.max_symbols must be >= 0 (got %d)", hp.max_symbols);
    }
  }
  if (hp.num_mels < 1 || hp.sample_rate < 1 || hp.n_fft < 1 || hp.win_length < 1 || hp.hop_length < 1)
    return refuse("parakeet: frontend dimensions must be positive");
  if (hp.win_length > hp.n_fft) return refuse("parakeet: frontend win_length (%d) > n_fft (%d)", hp.win_length, hp.n_fft);
  if (!(hp.f_min >= 0.0f && hp.f_min < hp.f_max))
    return refuse("parakeet: frontend mel band invalid: f_min=%f f_max=%f", static_cast<double>(hp.f_min),
                  static_cast<double>(hp.f_max));
  if (!(hp.dither >= 0.0f)) return refuse("parakeet: frontend dither must be >= 0 (got %f)", static_cast<double>(hp.dither));
  if (hp.frontend_type != "mel") return refuse("parakeet: unsupported frontend type \"%s\" (only \"mel\")", hp.frontend_type.c_str());
  if (hp.window != "hann")
    return refuse("parakeet: unsupported frontend window \"%s\" (only \"hann\" is implemented)", hp.window.c_str());
  if (hp.normalize != "per_feature" && hp.normalize != "none")
    return refuse("parakeet: unsupported frontend normalize \"%s\" (only \"per_feature\" and \"none\" are implemented)",
                  hp.normalize.c_str());
  if (!power_of_two(hp.n_fft))
    return refuse("parakeet: frontend n_fft (%d) must be a power of 2 (radix-2 FFT requirement)", hp.n_fft);
  return ZELCOR_OK;
}

int64_t largest_of(const std::vector<int32_t>& frames) {
  return frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
}

// The frame counts no tensor bounds, held by a stream within what the file's tensors imply: a
// cache-aware stream's caches of att_context_left frames and the scores of one of its chunks, the
// pre-encode cache, and the scores of the widest buffered window the menus offer.
int check_stream_sizes(const ParakeetHParams& hp, int64_t tensor_bytes) {
  const int64_t left = std::max(hp.att_context_left, 0), right = std::max(hp.att_context_right, 0);
  if (int status =
          require_run_bytes_within_file(kCaller, "stt.parakeet.encoder.att_context_left", hp.att_context_left,
                                        "a stream's caches (n_layers x d_model x att_context_left x 3 x 4)",
                                        {hp.n_layers, hp.d_model, left, 12}, tensor_bytes))
    return status;
  if (int status = require_run_bytes_within_file(kCaller, "stt.parakeet.encoder.att_context_right",
                                                 hp.att_context_right,
                                                 "a stream chunk's scores ((att_context_right + 1) x "
                                                 "(att_context_left + att_context_right + 1) x n_heads x 8)",
                                                 {right + 1, left + right + 1, hp.n_heads, 8}, tensor_bytes))
    return status;
  if (int status = require_run_bytes_within_file(
          kCaller, "stt.parakeet.encoder.streaming.pre_encode_cache_size", hp.pre_encode_cache_size,
          "the pre-encode cache (pre_encode_cache_size x num_mels x 8)",
          {std::max(hp.pre_encode_cache_size, 0), hp.num_mels, 8}, tensor_bytes))
    return status;
  const int64_t window = largest_of(hp.att_chunk_left_choices) + largest_of(hp.att_chunk_chunk_choices) +
                         largest_of(hp.att_chunk_right_choices);
  return require_run_bytes_within_file(kCaller,
                                       "the widest buffered window (att_chunk_left + chunk + right choices)",
                                       window, "the widest buffered window's scores (frames^2 x n_heads x 8)",
                                       {window, window, hp.n_heads, 8}, tensor_bytes);
}

}  // namespace

int read_parakeet_hparams(const gguf_context* ctx, ParakeetHParams& hp) {
  if (int status = read_encoder(ctx, hp)) return status;
  if (int status = read_context_choices(ctx, hp)) return status;
  if (int status = read_style(ctx, hp)) return status;
  if (int status = read_convolution_and_streaming(ctx, hp)) return status;
  if (int status = read_head(ctx, hp)) return status;
  if (int status = read_frontend(ctx, hp)) return status;
  if (int status = read_prompts(ctx, hp)) return status;
  if (int status = read_speaker_kernels(ctx, hp)) return status;
  if (int status = read_diarizer(ctx, hp)) return status;
  if (int status = cross_check(hp)) return status;
  return check_stream_sizes(hp, file_tensor_bytes(ctx));
}

int64_t pre_encode_bins(const ParakeetHParams& hp) {
  const int64_t n = hp.num_mels;
  if (hp.att_context_style == AttContextStyle::ChunkedLimited) return ((n / 2 + 1) / 2 + 1) / 2 + 1;
  return (((n - 1) / 2) / 2) / 2 + 1;
}

bool streams(const ParakeetHParams& hp) {
  if (hp.head_kind != HeadKind::Rnnt) return false;
  switch (hp.att_context_style) {
    case AttContextStyle::ChunkedLimited:
      return hp.att_context_left >= 0 && hp.att_context_right >= 0;
    case AttContextStyle::ChunkedLimitedWithRc:
      return !hp.att_chunk_left_choices.empty() && !hp.att_chunk_chunk_choices.empty() &&
             !hp.att_chunk_right_choices.empty();
    case AttContextStyle::Regular:
      break;
  }
  return false;
}

MelFrontendConfig parakeet_frontend_config(const ParakeetHParams& hp) {
  MelFrontendConfig config;
  config.sample_rate = hp.sample_rate;
  config.num_mels = hp.num_mels;
  config.n_fft = hp.n_fft;
  config.win_length = hp.win_length;
  config.hop_length = hp.hop_length;
  config.pre_emphasis = hp.pre_emphasis;
  config.f_min = hp.f_min;
  config.f_max = hp.f_max;
  config.window = "hann_symmetric";
  config.pad_mode = "constant";
  config.normalize = hp.normalize;
  return config;
}

}  // namespace zelcor::parakeet
