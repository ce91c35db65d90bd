#include "models/gigaam/gigaam_hparams.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "core/api/log.h"
#include "core/model/gguf_kv.h"
#include "zelcor.h"

namespace zelcor::gigaam {
namespace {

constexpr const char* kCaller = "gigaam";

// A required UINT32 that must also fit a signed 32-bit field.
int read_size(const gguf_context* ctx, const char* key, int32_t& out) {
  uint32_t value = 0;
  if (int status = kv_require_u32(ctx, key, kCaller, value)) return status;
  if (value > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    log_printf(ZELCOR_LOG_ERROR, "gigaam: %s=%u is out of range", key, value);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  out = static_cast<int32_t>(value);
  return ZELCOR_OK;
}

struct SizeKey {
  const char* key;
  int32_t* field;
};

template <size_t N>
int read_sizes(const gguf_context* ctx, const SizeKey (&keys)[N]) {
  for (const SizeKey& k : keys) {
    if (int status = read_size(ctx, k.key, *k.field)) return status;
  }
  return ZELCOR_OK;
}

int refuse(const char* what, int value) {
  log_printf(ZELCOR_LOG_ERROR, "gigaam: invalid %s=%d", what, value);
  return ZELCOR_ERR_GGUF_LOAD;
}

int read_encoder(const gguf_context* ctx, GigaamHParams& hp) {
  const SizeKey keys[] = {
      {"stt.gigaam.encoder.n_layers", &hp.n_layers},
      {"stt.gigaam.encoder.d_model", &hp.d_model},
      {"stt.gigaam.encoder.n_heads", &hp.n_heads},
      {"stt.gigaam.encoder.d_ff", &hp.d_ff},
      {"stt.gigaam.encoder.conv_kernel", &hp.conv_kernel},
      {"stt.gigaam.encoder.subsampling_factor", &hp.subsampling_factor},
      {"stt.gigaam.encoder.subs_kernel_size", &hp.subs_kernel_size},
      {"stt.gigaam.encoder.pos_emb_max_len", &hp.pos_emb_max_len},
      {"stt.gigaam.encoder.feat_in", &hp.feat_in},
  };
  if (int status = read_sizes(ctx, keys)) return status;
  if (int status =
          kv_require_str(ctx, "stt.gigaam.encoder.self_attention_model", kCaller, hp.self_attention_model))
    return status;
  return kv_require_str(ctx, "stt.gigaam.encoder.conv_norm_type", kCaller, hp.conv_norm_type);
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
  return ZELCOR_OK;
}

int read_head(const gguf_context* ctx, GigaamHParams& hp) {
  if (hp.head_kind == kGigaamHeadCtc) {
    const SizeKey keys[] = {
        {"stt.gigaam.head.feat_in", &hp.head_feat_in},
        {"stt.gigaam.head.num_classes", &hp.head_num_classes},
    };
    if (int status = read_sizes(ctx, keys)) return status;
    if (hp.head_feat_in != hp.d_model) {
      log_printf(ZELCOR_LOG_ERROR, "gigaam: ctc head.feat_in (%d) != encoder.d_model (%d)", hp.head_feat_in,
                 hp.d_model);
      return ZELCOR_ERR_GGUF_LOAD;
    }
    if (hp.head_num_classes < 1) return refuse("head.num_classes", hp.head_num_classes);
    return ZELCOR_OK;
  }
  const SizeKey keys[] = {
      {"stt.gigaam.predictor.hidden", &hp.pred_hidden},
      {"stt.gigaam.predictor.n_layers", &hp.pred_n_layers},
      {"stt.gigaam.predictor.vocab", &hp.pred_vocab},
      {"stt.gigaam.joint.hidden", &hp.joint_hidden},
      {"stt.gigaam.joint.num_classes", &hp.joint_num_classes},
  };
  if (int status = read_sizes(ctx, keys)) return status;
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
  if (hp.joint_hidden < 1) return refuse("joint.hidden", hp.joint_hidden);
  if (hp.joint_num_classes < 1) return refuse("joint.num_classes", hp.joint_num_classes);
  return ZELCOR_OK;
}

int read_frontend(const gguf_context* ctx, GigaamHParams& hp) {
  if (int status = kv_require_str(ctx, "stt.frontend.type", kCaller, hp.frontend_type)) return status;
  const SizeKey sizes[] = {
      {"stt.frontend.num_mels", &hp.num_mels},     {"stt.frontend.sample_rate", &hp.sample_rate},
      {"stt.frontend.n_fft", &hp.n_fft},           {"stt.frontend.win_length", &hp.win_length},
      {"stt.frontend.hop_length", &hp.hop_length},
  };
  if (int status = read_sizes(ctx, sizes)) return status;
  if (int status = kv_require_str(ctx, "stt.frontend.window", kCaller, hp.window)) return status;
  if (int status = kv_require_str(ctx, "stt.frontend.normalize", kCaller, hp.normalize)) return status;
  const std::pair<const char*, float*> floats[] = {
      {"stt.frontend.dither", &hp.dither},
      {"stt.frontend.pre_emphasis", &hp.pre_emphasis},
      {"stt.frontend.f_min", &hp.f_min},
      {"stt.frontend.f_max", &hp.f_max},
  };
  for (const auto& [key, field] : floats) {
    if (int status = kv_require_f32(ctx, key, kCaller, *field)) return status;
  }
  if (int status = kv_optional_bool(ctx, "stt.frontend.center", kCaller, false, hp.center)) return status;
  if (int status = kv_require_str(ctx, "stt.frontend.mel_norm", kCaller, hp.mel_norm)) return status;
  if (int status = kv_require_f32(ctx, "stt.frontend.log_clamp_min", kCaller, hp.log_clamp_min))
    return status;
  return kv_require_f32(ctx, "stt.frontend.log_clamp_max", kCaller, hp.log_clamp_max);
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
