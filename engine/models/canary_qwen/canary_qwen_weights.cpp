#include "models/canary_qwen/canary_qwen_weights.h"

#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::canary_qwen {
namespace {

constexpr const char* kCaller = "canary_qwen";

FastConformerDims encoder_dims(const CanaryQwenHparams& hp) {
  FastConformerDims dims;
  dims.n_layers = hp.enc_n_layers;
  dims.d_model = hp.enc_d_model;
  dims.n_heads = hp.enc_n_heads;
  dims.d_ff = hp.enc_d_ff;
  dims.conv_kernel = hp.conv_kernel;
  dims.subsampling_channels = hp.subsampling_channels;
  dims.pre_encode_width = static_cast<int64_t>(hp.subsampling_channels) * (hp.num_mels / hp.subsampling_factor);
  return dims;
}

}  // namespace

DecoderShape decoder_shape(const CanaryQwenHparams& hp) {
  DecoderShape s;
  s.n_layers = hp.dec_n_layers;
  s.hidden = hp.hidden_size;
  s.intermediate = hp.intermediate_size;
  s.n_heads = hp.dec_n_heads;
  s.n_kv_heads = hp.n_kv_heads;
  s.head_dim = hp.head_dim;
  s.vocab = hp.vocab_size;
  return s;
}

CausalLmHparams decoder_hparams(const CanaryQwenHparams& hp) {
  return {hp.dec_n_heads, hp.n_kv_heads, hp.head_dim, hp.max_position_embeddings, hp.rms_norm_eps, hp.rope_theta};
}

int bind_tensors(ggml_context* ctx, const CanaryQwenHparams& hp, CanaryQwenWeights& w) {
  if (int status = bind_fastconformer_weights(ctx, encoder_dims(hp), w, kCaller)) return status;
  const TensorEntry projector[] = {
      {"enc.proj.weight", TensorTypes::Matrix, {hp.enc_d_model, hp.output_dim}, &w.proj_w},
      {"enc.proj.bias", TensorTypes::F32, {hp.output_dim}, &w.proj_b},
  };
  if (int status = bind_tensor_table(ctx, projector, kCaller)) return status;
  DecoderNaming naming;
  naming.qk_norm = true;
  return bind_decoder_tensors(ctx, decoder_shape(hp), naming, w.decoder, kCaller);
}

}  // namespace zelcor::canary_qwen
