#include "models/granite_speech5_ctc/granite5_ctc_hparams.h"

#include <algorithm>
#include <utility>

#include "core/api/log.h"
#include "core/conformer/granite_geometry.h"
#include "core/limits/file_value_rules.h"
#include "core/limits/tensor_data_rules.h"
#include "core/model/gguf_kv.h"
#include "core/model/hparam_table.h"
#include "zelcor.h"

namespace zelcor::granite5_ctc {
namespace {

constexpr const char* kCaller = "granite5_ctc";
constexpr const char* kSubsampleKey = "stt.granite5_ctc.encoder.subsample_layers";

int refuse(const char* format, auto... values) {
  log_handed_format(ZELCOR_LOG_ERROR, format, values...);
  return ZELCOR_ERR_GGUF_LOAD;
}

int read_encoder_keys(const gguf_context* ctx, Granite5CtcHParams& hp) {
  std::string variant;
  const HParamKey keys[] = {
      opt_str_key("stt.variant", "", &variant),
      count_key("stt.granite5_ctc.encoder.n_layers", &hp.n_layers),
      size_key("stt.granite5_ctc.encoder.hidden", &hp.hidden),
      size_key("stt.granite5_ctc.encoder.n_heads", &hp.n_heads),
      size_key("stt.granite5_ctc.encoder.head_dim", &hp.head_dim),
      size_key("stt.granite5_ctc.encoder.intermediate", &hp.intermediate),
      size_key("stt.granite5_ctc.encoder.input_dim", &hp.input_dim),
      size_key("stt.granite5_ctc.encoder.output_dim", &hp.output_dim),
      size_key("stt.granite5_ctc.encoder.conv_kernel_size", &hp.conv_kernel_size),
      size_key("stt.granite5_ctc.encoder.conv_expansion", &hp.conv_expansion),
      size_key("stt.granite5_ctc.encoder.context_size", &hp.context_size),
      size_key("stt.granite5_ctc.encoder.max_pos_emb", &hp.max_pos_emb),
      size_key("stt.granite5_ctc.encoder.self_cond_layer", &hp.self_cond_layer),
  };
  return read_hparam_table(ctx, keys, kCaller);
}

int read_subsample_layers(const gguf_context* ctx, Granite5CtcHParams& hp) {
  hp.subsample_layers.clear();
  const int read = kv_try_i32_array(ctx, kSubsampleKey, hp.subsample_layers);
  if (read == kKvWrongType) return refuse("granite5_ctc: %s has wrong type", kSubsampleKey);
  if (read == kKvAbsent) hp.subsample_layers.clear();
  std::sort(hp.subsample_layers.begin(), hp.subsample_layers.end());
  for (const int32_t layer : hp.subsample_layers) {
    if (layer < 0 || layer >= hp.n_layers)
      return refuse("granite5_ctc: subsample_layers entry %d out of range [0, %d)", layer, hp.n_layers);
  }
  return ZELCOR_OK;
}

int read_frontend_keys(const gguf_context* ctx, Granite5CtcHParams& hp) {
  const HParamKey keys[] = {
      size_key("stt.granite5_ctc.blank_id", &hp.blank_id),
      str_key("stt.frontend.type", &hp.frontend_type),
      size_key("stt.frontend.sample_rate", &hp.sample_rate),
      size_key("stt.frontend.num_mels", &hp.num_mels),
      size_key("stt.frontend.n_fft", &hp.n_fft),
      size_key("stt.frontend.win_length", &hp.win_length),
      size_key("stt.frontend.hop_length", &hp.hop_length),
      size_key("stt.frontend.delta_win_length", &hp.delta_win_length),
      size_key("stt.frontend.stack_factor", &hp.stack_factor),
      str_key("stt.frontend.window", &hp.window),
      str_key("stt.frontend.normalize", &hp.normalize),
      opt_str_key("stt.frontend.pad_mode", "reflect", &hp.pad_mode),
      opt_str_key("stt.frontend.mel_norm", "htk", &hp.mel_norm),
      f32_key("stt.frontend.dither", &hp.dither),
      f32_key("stt.frontend.logmel_floor_db", &hp.logmel_floor_db),
      opt_bool_key("stt.frontend.deltas", true, &hp.deltas),
  };
  return read_hparam_table(ctx, keys, kCaller);
}

// Widths that size tensors: a zero width passes the tensor shapes (GGUF holds empty tensors) but not
// the graph's products.
int check_widths(const Granite5CtcHParams& hp) {
  const std::pair<const char*, int32_t> widths[] = {
      {"stt.granite5_ctc.encoder.hidden", hp.hidden},
      {"stt.granite5_ctc.encoder.n_heads", hp.n_heads},
      {"stt.granite5_ctc.encoder.head_dim", hp.head_dim},
      {"stt.granite5_ctc.encoder.intermediate", hp.intermediate},
      {"stt.granite5_ctc.encoder.output_dim", hp.output_dim},
      {"stt.granite5_ctc.encoder.conv_expansion", hp.conv_expansion},
      {"stt.frontend.num_mels", hp.num_mels},
  };
  for (const auto& [key, width] : widths) {
    if (int status = require_width(kCaller, key, width)) return status;
  }
  return ZELCOR_OK;
}

int validate(const Granite5CtcHParams& hp) {
  if (int status = check_widths(hp)) return status;
  if (hp.normalize != "per_utterance")
    return refuse("granite5_ctc: unsupported frontend normalize \"%s\" (only \"per_utterance\")",
                  hp.normalize.c_str());
  if (hp.window != "hann_periodic")
    return refuse("granite5_ctc: unsupported frontend window \"%s\" (only \"hann_periodic\")",
                  hp.window.c_str());
  if (hp.mel_norm != "htk")
    return refuse("granite5_ctc: unsupported frontend mel_norm \"%s\" (only \"htk\")", hp.mel_norm.c_str());
  if (hp.stack_factor != 2)
    return refuse("granite5_ctc: unsupported frontend stack_factor %d (only 2)", hp.stack_factor);
  if (hp.delta_win_length != 3)
    return refuse(
        "granite5_ctc: unsupported frontend delta_win_length %d (only 3; the host delta kernel is the "
        "win_length=3 special case)",
        hp.delta_win_length);
  const int64_t delta_factor = hp.deltas ? 2 : 1;
  const int64_t produced = static_cast<int64_t>(hp.num_mels) * delta_factor * 2;
  if (produced != hp.input_dim)
    return refuse(
        "granite5_ctc: frontend produces %lld features (%d mel x %d delta x %d stack) but "
        "encoder.input_dim is %d",
        static_cast<long long>(produced), hp.num_mels, static_cast<int>(delta_factor), 2, hp.input_dim);
  if (hp.conv_kernel_size % 2 == 0)
    return refuse("granite5_ctc: conv_kernel_size %d is even; SAME padding requires an odd kernel",
                  hp.conv_kernel_size);
  if (hp.context_size < 1)
    return refuse("granite5_ctc: context_size must be positive, got %d", hp.context_size);
  if (hp.self_cond_layer < 0 || hp.self_cond_layer > hp.n_layers)
    return refuse("granite5_ctc: self_cond_layer %d out of range [0, %d]", hp.self_cond_layer, hp.n_layers);
  // The encoder takes its input mask from the first layer, and a block's relative positions index
  // rows max_pos_emb - (context_size - 1) .. max_pos_emb + (context_size - 1) of the position table.
  if (hp.n_layers < 1) return refuse("granite5_ctc: n_layers must be positive, got %d", hp.n_layers);
  if (int status = require_layers(kCaller, "stt.granite5_ctc.encoder.n_layers", hp.n_layers)) return status;
  if (hp.context_size - 1 > hp.max_pos_emb)
    return refuse("granite5_ctc: context_size %d needs relative positions beyond max_pos_emb %d",
                  hp.context_size, hp.max_pos_emb);
  return ZELCOR_OK;
}

}  // namespace

int64_t granite5_conv_channels(const Granite5CtcHParams& hp) {
  return static_cast<int64_t>(hp.hidden) * hp.conv_expansion;
}

int read_granite5_ctc_hparams(const gguf_context* ctx, Granite5CtcHParams& hp) {
  if (ctx == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (int status = read_encoder_keys(ctx, hp)) return status;
  if (int status = read_subsample_layers(ctx, hp)) return status;
  if (int status = read_frontend_keys(ctx, hp)) return status;
  if (int status = validate(hp)) return status;
  return granite_conformer::require_block_within_file(kCaller, "stt.granite5_ctc.encoder.context_size",
                                                      hp.context_size, hp.n_heads, file_tensor_bytes(ctx));
}

}  // namespace zelcor::granite5_ctc
