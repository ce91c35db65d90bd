#include "models/qwen3_asr/qwen3_asr_weights.h"

#include <string>

#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::qwen3_asr {
namespace {

constexpr const char* kCaller = "qwen3_asr";

std::vector<TensorEntry> encoder_entries(const QwenAsrHparams& hp, QwenAsrWeights& w) {
  using T = TensorTypes;
  const int64_t c = hp.enc_downsample_hidden, d = hp.enc_d_model, f = hp.enc_ffn_dim, o = hp.enc_output_dim;
  std::vector<TensorEntry> entries;
  for (int i = 0; i < 3; ++i) {
    const std::string conv = "enc.conv." + std::to_string(i);
    entries.push_back({conv + ".weight", T::Conv, {3, 3, i == 0 ? 1 : c, c}, &w.conv_w[i]});
    entries.push_back({conv + ".bias", T::F32, {c}, &w.conv_b[i]});
  }
  entries.push_back(
      {"enc.conv_out.weight", T::Matrix, {c * stem_mel_bins(hp.enc_num_mel_bins), d}, &w.conv_out_w});
  w.enc_layers.assign(static_cast<size_t>(hp.enc_n_layers), QwenAsrEncoderLayer{});
  for (int il = 0; il < hp.enc_n_layers; ++il) {
    QwenAsrEncoderLayer& l = w.enc_layers[static_cast<size_t>(il)];
    const std::vector<TensorEntry> block =
        biased_transformer_block_entries("enc.blocks." + std::to_string(il) + ".", d, f, l);
    entries.insert(entries.end(), block.begin(), block.end());
  }
  entries.insert(entries.end(), {
                                    {"enc.ln_post.weight", T::F32, {d}, &w.ln_post_w},
                                    {"enc.ln_post.bias", T::F32, {d}, &w.ln_post_b},
                                    {"enc.proj1.weight", T::Matrix, {d, d}, &w.proj1_w},
                                    {"enc.proj1.bias", T::F32, {d}, &w.proj1_b},
                                    {"enc.proj2.weight", T::Matrix, {d, o}, &w.proj2_w},
                                    {"enc.proj2.bias", T::F32, {o}, &w.proj2_b},
                                });
  return entries;
}

}  // namespace

int32_t stem_mel_bins(int32_t num_mel_bins) {
  int32_t bins = num_mel_bins;
  for (int i = 0; i < 3; ++i) bins = bins / 2 + bins % 2;
  return bins;
}

int bind_tensors(ggml_context* ctx, const QwenAsrHparams& hp, QwenAsrWeights& w) {
  const std::vector<TensorEntry> entries = encoder_entries(hp, w);
  if (int status = bind_tensor_table(ctx, entries, kCaller)) return status;
  const DecoderNaming naming{"blocks", true, true, true};
  return bind_decoder_tensors(ctx, decoder_shape(hp), naming, w.dec, kCaller);
}

}  // namespace zelcor::qwen3_asr
