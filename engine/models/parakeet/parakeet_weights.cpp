#include "models/parakeet/parakeet_weights.h"

#include <string>

#include "core/api/log.h"
#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::parakeet {
namespace {

constexpr const char* kCaller = "parakeet";
using T = TensorTypes;

int bind_ctc_head(ggml_context* ctx, ParakeetHParams& hp, ParakeetWeights& w) {
  const ggml_tensor* head = ggml_get_tensor(ctx, "head.ctc.weight");
  if (head == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet: missing tensor \"head.ctc.weight\"");
    return ZELCOR_ERR_GGUF_LOAD;
  }
  const int64_t width = head->ne[2];
  if (width <= 1 || width > INT32_MAX) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet: head.ctc.weight vocab+1 (=%lld) must be > 1", static_cast<long long>(width));
    return ZELCOR_ERR_GGUF_LOAD;
  }
  hp.ctc_width = static_cast<int32_t>(width);
  const TensorEntry entries[] = {
      {"head.ctc.weight", T::Matrix, {1, hp.d_model, width}, &w.ctc_w},
      {"head.ctc.bias", T::F32, {width}, &w.ctc_b},
  };
  return bind_tensor_table(ctx, entries, kCaller);
}

int bind_transducer_head(ggml_context* ctx, const ParakeetHParams& hp, ParakeetWeights& w) {
  const int64_t ph = hp.pred_hidden, j = hp.joint_hidden,
                out = int64_t{hp.pred_vocab} + hp.joint_extra_outputs;
  const TensorEntry embed[] = {{"pred.embed.weight", T::Matrix, {ph, hp.pred_vocab}, &w.pred_embed}};
  if (int status = bind_tensor_table(ctx, embed, kCaller)) return status;
  w.lstm.assign(static_cast<size_t>(hp.pred_n_layers), {});
  for (size_t i = 0; i < w.lstm.size(); ++i) {
    const std::string p = "pred.lstm." + std::to_string(i) + ".";
    const TensorEntry layer[] = {
        {p + "Wx", T::Matrix, {ph, 4 * ph}, &w.lstm[i].wx},
        {p + "Wh", T::Matrix, {ph, 4 * ph}, &w.lstm[i].wh},
        {p + "bias", T::F32, {4 * ph}, &w.lstm[i].bias},
    };
    if (int status = bind_tensor_table(ctx, layer, kCaller)) return status;
  }
  const TensorEntry joint[] = {
      {"joint.enc.weight", T::Matrix, {hp.d_model, j}, &w.joint_enc_w},
      {"joint.enc.bias", T::F32, {j}, &w.joint_enc_b},
      {"joint.pred.weight", T::Matrix, {ph, j}, &w.joint_pred_w},
      {"joint.pred.bias", T::F32, {j}, &w.joint_pred_b},
      {"joint.out.weight", T::Matrix, {j, out}, &w.joint_out_w},
      {"joint.out.bias", T::F32, {out}, &w.joint_out_b},
  };
  return bind_tensor_table(ctx, joint, kCaller);
}

int bind_prompt_network(ggml_context* ctx, const ParakeetHParams& hp, ParakeetWeights& w) {
  const int64_t d = hp.d_model, hidden = hp.prompt_hidden;
  const TensorEntry entries[] = {
      {"prompt.mlp.0.weight", T::Matrix, {d + hp.num_prompts, hidden}, &w.prompt_w0},
      {"prompt.mlp.0.bias", T::F32, {hidden}, &w.prompt_b0},
      {"prompt.mlp.2.weight", T::Matrix, {hidden, d}, &w.prompt_w2},
      {"prompt.mlp.2.bias", T::F32, {d}, &w.prompt_b2},
  };
  return bind_tensor_table(ctx, entries, kCaller);
}

int bind_speaker_kernel(ggml_context* ctx, int64_t d, const char* kind, SpeakerKernelWeights& k) {
  const std::string p = "enc." + std::string(kind) + "." + std::to_string(k.layer) + ".";
  const TensorEntry entries[] = {
      {p + "0.weight", T::Matrix, {d, d}, &k.w0},
      {p + "0.bias", T::F32, {d}, &k.b0},
      {p + "3.weight", T::Matrix, {d, d}, &k.w3},
      {p + "3.bias", T::F32, {d}, &k.b3},
  };
  return bind_tensor_table(ctx, entries, kCaller);
}

int bind_speaker_kernels(ggml_context* ctx, const ParakeetHParams& hp, ParakeetWeights& w) {
  w.speaker_kernels.clear();
  for (int32_t layer : hp.spk_kernel_layers) w.speaker_kernels.push_back({layer, false});
  if (hp.add_bg_spk_kernel) {
    for (int32_t layer : hp.spk_kernel_layers) w.speaker_kernels.push_back({layer, true});
  }
  for (SpeakerKernelWeights& k : w.speaker_kernels) {
    if (int status = bind_speaker_kernel(ctx, hp.d_model, k.background ? "bg_spk_kernel" : "spk_kernel", k))
      return status;
  }
  return ZELCOR_OK;
}

}  // namespace

FastConformerDims parakeet_encoder_dims(const ParakeetHParams& hp) {
  FastConformerDims dims;
  dims.n_layers = hp.n_layers;
  dims.d_model = hp.d_model;
  dims.n_heads = hp.n_heads;
  dims.d_ff = hp.d_ff;
  dims.conv_kernel = hp.conv_kernel;
  dims.subsampling_channels = hp.subsampling_channels;
  dims.pre_encode_width = static_cast<int64_t>(hp.subsampling_channels) * pre_encode_bins(hp);
  dims.biases = hp.use_bias;
  dims.batch_norm = hp.conv_norm_type == ConvNormType::BatchNorm;
  return dims;
}

int bind_parakeet_weights(ggml_context* ctx, ParakeetHParams& hp, ParakeetWeights& w) {
  if (int status = bind_fastconformer_weights(ctx, parakeet_encoder_dims(hp), w, kCaller)) return status;
  const int status = hp.head_kind == HeadKind::Ctc ? bind_ctc_head(ctx, hp, w) : bind_transducer_head(ctx, hp, w);
  if (status != ZELCOR_OK) return status;
  if (hp.num_prompts > 0) {
    if (int s = bind_prompt_network(ctx, hp, w)) return s;
  }
  return bind_speaker_kernels(ctx, hp, w);
}

}  // namespace zelcor::parakeet
