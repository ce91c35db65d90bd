#include "models/funasr_nano/funasr_nano_weights.h"

#include <string>

#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::funasr_nano {
namespace {

constexpr const char* kCaller = "funasr_nano";

std::vector<TensorEntry> adaptor_entries(const FunAsrNanoHparams& hp, FunAsrNanoWeights& w) {
  using T = TensorTypes;
  const int64_t e = hp.adaptor_encoder_dim, p = hp.adaptor_pre_ffn_dim, l = hp.adaptor_llm_dim,
                f = hp.adaptor_block_ffn_dim;
  std::vector<TensorEntry> entries = {
      {"adaptor.linear1.weight", T::Matrix, {e, p}, &w.linear1_w},
      {"adaptor.linear1.bias", T::F32, {p}, &w.linear1_b},
      {"adaptor.linear2.weight", T::Matrix, {p, l}, &w.linear2_w},
      {"adaptor.linear2.bias", T::F32, {l}, &w.linear2_b},
  };
  w.adaptor.assign(static_cast<size_t>(hp.adaptor_n_blocks), FunAsrNanoAdaptorBlock{});
  for (int i = 0; i < hp.adaptor_n_blocks; ++i) {
    FunAsrNanoAdaptorBlock& b = w.adaptor[static_cast<size_t>(i)];
    const std::vector<TensorEntry> block =
        biased_transformer_block_entries("adaptor.blocks." + std::to_string(i) + ".", l, f, b);
    entries.insert(entries.end(), block.begin(), block.end());
  }
  return entries;
}

}  // namespace

int bind_tensors(ggml_context* ctx, const FunAsrNanoHparams& hp, FunAsrNanoWeights& w) {
  if (ctx == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (int status = sanm::bind_sanm_stack(ctx, hp.encoder, kCaller, w.encoder)) return status;
  const std::vector<TensorEntry> entries = adaptor_entries(hp, w);
  if (int status = bind_tensor_table(ctx, entries, kCaller)) return status;
  const DecoderNaming naming{"layers", true, true, true};
  return bind_decoder_tensors(ctx, decoder_shape(hp), naming, w.dec, kCaller);
}

}  // namespace zelcor::funasr_nano
