#include "models/gigaam/gigaam_hparams.h"

#include <cstdint>
#include <string>
#include <vector>

#include "core/api/log.h"
#include "core/frontend/fft_work_limit.h"
#include "core/limits/file_value_rules.h"
#include "core/model/gguf_kv.h"
#include "core/model/hparam_table.h"
#include "zelcor.h"

namespace zelcor::gigaam {
namespace {

constexpr const char* kCaller = "gigaam";

template <size_t N>
int read_keys(const gguf_context* ctx, const HParamKey (&keys)[N]) {
  return read_hparam_table(ctx, keys, kCaller);
}

int refuse(const char* what, int value) {
  log_printf(ZELCOR_LOG_ERROR, "gigaam: invalid %s=%d", what, value);
  return ZELCOR_ERR_GGUF_LOAD;
}

int read_encoder(const gguf_context* ctx, GigaamHParams& hp) {
  const HParamKey keys[] = {
      count_key("stt.gigaam.encoder.n_layers", &hp.n_layers),
      size_key("stt.gigaam.encoder.d_model", &hp.d_model),
      size_key("stt.gigaam.encoder.n_heads", &hp.n_heads),
      size_key("stt.gigaam.encoder.d_ff", &hp.d_ff),
      size_key("stt.gigaam.encoder.conv_kernel", &hp.conv_kernel),
      size_key("stt.gigaam.encoder.subsampling_factor", &hp.subsampling_factor),
      size_key("stt.gigaam.encoder.subs_kernel_size", &hp.subs_kernel_size),
      size_key("stt.gigaam.encoder.pos_emb_max_len", &hp.pos_emb_max_len),
      size_key("stt.gigaam.encoder.feat_in", &hp.feat_in),
      str_key("stt.gigaam.encoder.self_attention_model", &hp.self_attention_model),
      str_key("stt.gigaam.encoder.conv_norm_type", &hp.conv_norm_type),
  };
  return read_keys(ctx, keys);
}

int check_encoder(const GigaamHParams& hp) {
  if (hp.n_heads < 1 || hp.d_model % hp.n_heads != 0) {
    log_printf(ZELCOR_LOG_ERROR, "gigaam: invariant d_model %% n_heads != 0 (d_model=%d, n_heads=%d)",
               hp.d_model, hp.n_heads);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (hp.self_attention_model != "rotary") {
    log_printf(ZELCOR_LOG_ERROR, "gigaam: unsupported self_attention_model=%s (expected rotary)",
               hp.self_attention_model.c_str());
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (hp.conv_norm_type != "layer_norm") {
    log_printf(ZELCOR_LOG_ERROR, "gigaam: unsupported conv_norm_type=%s (expected layer_norm)",
               hp.conv_norm_type.c_str());
    return ZELCOR_ERR_GGUF_LOAD;
  }
  // The graph needs these to keep its shapes consistent: symmetric padding of odd kernels keeps
  // the lengths the masks assume, and the rotary embedding rotates pairs of values.
  if (hp.d_model < 1) return refuse("encoder.d_model", hp.d_model);
  if ((hp.d_model / hp.n_heads) % 2 != 0) return refuse("encoder head size", hp.d_model / hp.n_heads);
  if (hp.d_ff < 1) return refuse("encoder.d_ff", hp.d_ff);
  if (hp.conv_kernel < 1 || hp.conv_kernel % 2 == 0) return refuse("encoder.conv_kernel", hp.conv_kernel);
  if (hp.subs_kernel_size < 1 || hp.subs_kernel_size % 2 == 0)
    return refuse("encoder.subs_kernel_size", hp.subs_kernel_size);
  return require_layers(kCaller, "stt.gigaam.encoder.n_layers", hp.n_layers, 0);
}

int read_head(const gguf_context* ctx, GigaamHParams& hp) {
  if (hp.head_kind == kGigaamHeadCtc) {
    const HParamKey keys[] = {
        size_key("stt.gigaam.head.feat_in", &hp.head_feat_in),
        size_key("stt.gigaam.head.num_classes", &hp.head_num_classes),
    };
    if (int status = read_keys(ctx, keys)) return status;
    if (hp.head_feat_in != hp.d_model) {
      log_printf(ZELCOR_LOG_ERROR, "gigaam: ctc head.feat_in (%d) != encoder.d_model (%d)", hp.head_feat_in,
                 hp.d_model);
      return ZELCOR_ERR_GGUF_LOAD;
    }
    if (hp.head_num_classes < 1) return refuse("head.num_classes", hp.head_num_classes);
    return ZELCOR_OK;
  }
  const HParamKey keys[] = {
      size_key("stt.gigaam.predictor.hidden", &hp.pred_hidden),
      count_key("stt.gigaam.predictor.n_layers", &hp.pred_n_layers),
      size_key("stt.gigaam.predictor.vocab", &hp.pred_vocab),
      size_key("stt.gigaam.joint.hidden", &hp.joint_hidden),
      size_key("stt.gigaam.joint.num_classes", &hp.joint_num_classes),
  };
  if (int status = read_keys(ctx, keys)) return status;
  if (int status = kv_require_str(ctx, "stt.gigaam.joint.activation", kCaller, hp.joint_activation))
    return status;
  if (hp.pred_vocab != hp.joint_num_classes) {
    log_printf(ZELCOR_LOG_ERROR, "gigaam: pred_vocab (%d) != joint_n_classes (%d)", hp.pred_vocab,
               hp.joint_num_classes);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  // The predictor state, the first LSTM layer and the joint all need at least one unit.
  if (hp.pred_hidden < 1) return refuse("predictor.hidden", hp.pred_hidden);
  if (hp.pred_n_layers < 1) return refuse("predictor.n_layers", hp.pred_n_layers);
  if (int status = require_layers(kCaller, "stt.gigaam.predictor.n_layers", hp.pred_n_layers)) return status;
  if (hp.joint_hidden < 1) return refuse("joint.hidden", hp.joint_hidden);
  if (hp.joint_num_classes < 1) return refuse("joint.num_classes", hp.joint_num_classes);
  return ZELCOR_OK;
}

int read_frontend(const gguf_context* ctx, GigaamHParams& hp) {
  std::vector<HParamKey> keys;
  append_mel_frontend_keys(keys, hp);
  keys.insert(keys.end(), {
                              opt_bool_key("stt.frontend.center", false, &hp.center),
                              str_key("stt.frontend.mel_norm", &hp.mel_norm),
                              f32_key("stt.frontend.log_clamp_min", &hp.log_clamp_min),
                              f32_key("stt.frontend.log_clamp_max", &hp.log_clamp_max),
                          });
  return read_hparam_table(ctx, keys, kCaller);
}

// Each frame fills an n_fft buffer with win_length windowed samples, and the subsampling
// convolution takes the mel bands as its input channels.
int check_frontend(const GigaamHParams& hp) {
  if (hp.num_mels < 1) return refuse("frontend.num_mels", hp.num_mels);
  if (hp.n_fft < 2) return refuse("frontend.n_fft", hp.n_fft);
  if (hp.hop_length < 1) return refuse("frontend.hop_length", hp.hop_length);
  if (hp.win_length < 1 || hp.win_length > hp.n_fft) {
    log_printf(ZELCOR_LOG_ERROR, "gigaam: frontend.win_length (%d) must be between 1 and n_fft (%d)",
               hp.win_length, hp.n_fft);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (const std::string error = fft_work_error(kCaller, hp.n_fft, hp.hop_length); !error.empty()) {
    log_printf(ZELCOR_LOG_ERROR, "%s", error.c_str());
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (hp.feat_in != hp.num_mels) {
    log_printf(ZELCOR_LOG_ERROR, "gigaam: encoder.feat_in (%d) != frontend.num_mels (%d)", hp.feat_in,
               hp.num_mels);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  return ZELCOR_OK;
}

}  // namespace

int read_gigaam_hparams(const gguf_context* ctx, GigaamHParams& hp) {
  std::string head_kind;
  if (int status = kv_require_str(ctx, "stt.gigaam.head_kind", kCaller, head_kind)) return status;
  if (head_kind == "rnnt") {
    hp.head_kind = kGigaamHeadRnnt;
  } else if (head_kind == "ctc") {
    hp.head_kind = kGigaamHeadCtc;
  } else {
    log_printf(ZELCOR_LOG_ERROR, "gigaam: unsupported stt.gigaam.head_kind=%s", head_kind.c_str());
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (int status = read_encoder(ctx, hp)) return status;
  if (int status = check_encoder(hp)) return status;
  if (int status = read_head(ctx, hp)) return status;
  if (int status = read_frontend(ctx, hp)) return status;
  return check_frontend(hp);
}

}  // namespace zelcor::gigaam
