#include "models/whisper/whisper_weights.h"

#include <string>

#include "core/blocks/audio_encoder.h"
#include "core/weights/tensor_table.h"
#include "zelcor.h"

namespace zelcor::whisper {
namespace {

constexpr const char* kCaller = "whisper";
using T = TensorTypes;

void prefix_names(std::vector<TensorEntry>& entries, const std::string& prefix) {
  for (TensorEntry& e : entries) e.name = prefix + e.name;
}

void attention_entries(std::vector<TensorEntry>& e, const char* norm, const char* attn, int64_t d,
                       WhisperAttention& a) {
  const std::string n = norm, p = attn;
  e.push_back({n + ".weight", T::F32, {d}, &a.norm_w});
  e.push_back({n + ".bias", T::F32, {d}, &a.norm_b});
  e.push_back({p + ".q.weight", T::Matrix, {d, d}, &a.q_w});
  e.push_back({p + ".q.bias", T::F32, {d}, &a.q_b});
  e.push_back({p + ".k.weight", T::Matrix, {d, d}, &a.k_w});
  e.push_back({p + ".v.weight", T::Matrix, {d, d}, &a.v_w});
  e.push_back({p + ".v.bias", T::F32, {d}, &a.v_b});
  e.push_back({p + ".out.weight", T::Matrix, {d, d}, &a.out_w});
  e.push_back({p + ".out.bias", T::F32, {d}, &a.out_b});
}

std::vector<TensorEntry> decoder_block_entries(const WhisperHParams& hp, int index, WhisperDecoderBlock& b) {
  const int64_t d = hp.dec_d_model, f = hp.dec_ffn_dim;
  std::vector<TensorEntry> e;
  attention_entries(e, "norm_self", "self_attn", d, b.self);
  attention_entries(e, "norm_cross", "cross_attn", d, b.cross);
  e.push_back({"norm_ffn.weight", T::F32, {d}, &b.ffn_norm_w});
  e.push_back({"norm_ffn.bias", T::F32, {d}, &b.ffn_norm_b});
  e.push_back({"ffn.fc1.weight", T::Matrix, {d, f}, &b.fc1_w});
  e.push_back({"ffn.fc1.bias", T::F32, {f}, &b.fc1_b});
  e.push_back({"ffn.fc2.weight", T::Matrix, {f, d}, &b.fc2_w});
  e.push_back({"ffn.fc2.bias", T::F32, {d}, &b.fc2_b});
  prefix_names(e, "dec.blocks." + std::to_string(index) + ".");
  return e;
}

}  // namespace

int bind_whisper_tensors(ggml_context* ctx, const WhisperHParams& hp, WhisperWeights& w) {
  if (ctx == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const int64_t d = hp.enc_d_model, mels = hp.num_mel_bins;
  const TensorEntry head[] = {
      {"frontend.mel_filterbank", T::F32, {hp.fe_n_fft / 2 + 1, mels}, &w.mel_filterbank},
      {"frontend.window", T::F32, {hp.fe_n_fft}, &w.window},
      {"enc.conv.0.weight", T::Conv, {3, mels, d}, &w.conv0_w},
      {"enc.conv.0.bias", T::F32, {d}, &w.conv0_b},
      {"enc.conv.1.weight", T::Conv, {3, d, d}, &w.conv1_w},
      {"enc.conv.1.bias", T::F32, {d}, &w.conv1_b},
      {"enc.pos_emb.weight", T::F32, {d, hp.max_source_positions}, &w.enc_pos_emb},
      {"enc.final_norm.weight", T::F32, {d}, &w.enc_final_norm_w},
      {"enc.final_norm.bias", T::F32, {d}, &w.enc_final_norm_b},
  };
  if (int status = bind_tensor_table(ctx, head, kCaller)) return status;
  w.enc_blocks.assign(static_cast<size_t>(hp.enc_n_layers), {});
  for (int i = 0; i < hp.enc_n_layers; ++i) {
    WhisperEncoderBlock& block = w.enc_blocks[static_cast<size_t>(i)];
    if (int status = bind_tensor_table(ctx, audio_encoder_layer_entries(d, hp.enc_ffn_dim, i, block), kCaller))
      return status;
  }
  const int64_t dd = hp.dec_d_model;
  const TensorEntry middle[] = {
      {"dec.token_embd.weight", T::Matrix, {dd, hp.vocab_size}, &w.token_embedding},
      {"dec.pos_emb.weight", T::F32, {dd, hp.max_target_positions}, &w.dec_pos_emb},
      {"dec.final_norm.weight", T::F32, {dd}, &w.dec_final_norm_w},
      {"dec.final_norm.bias", T::F32, {dd}, &w.dec_final_norm_b},
  };
  if (int status = bind_tensor_table(ctx, middle, kCaller)) return status;
  w.dec_blocks.assign(static_cast<size_t>(hp.dec_n_layers), {});
  for (int i = 0; i < hp.dec_n_layers; ++i) {
    if (int status = bind_tensor_table(ctx, decoder_block_entries(hp, i, w.dec_blocks[static_cast<size_t>(i)]),
                                       kCaller))
      return status;
  }
  return ZELCOR_OK;
}

}  // namespace zelcor::whisper
