#pragma once

#include <cstdint>
#include <vector>

#include "models/whisper/whisper_weights.h"

// A double-precision Whisper encoder and decoder written from plain loops over the weights read
// back from a loaded model, for checking the graphs.
namespace zelcor::whisper::test {

using Vec = std::vector<double>;

// The weights of a model as host values, keyed like the tensors.
struct HostWeights {
  explicit HostWeights(const WhisperWeights& w);
  struct Attention {
    Vec norm_w, norm_b, q_w, q_b, k_w, v_w, v_b, out_w, out_b;
  };
  struct Ffn {
    Vec norm_w, norm_b, fc1_w, fc1_b, fc2_w, fc2_b;
  };
  Vec conv0_w, conv0_b, conv1_w, conv1_b, enc_pos, enc_final_w, enc_final_b;
  std::vector<Attention> enc_attn;
  std::vector<Ffn> enc_ffn;
  Vec token_embd, dec_pos, dec_final_w, dec_final_b;
  std::vector<Attention> self_attn, cross_attn;
  std::vector<Ffn> dec_ffn;
};

// mel: n_frames rows of n_mels values. Result: T_enc rows of d values.
Vec reference_encoder(const HostWeights& w, const Vec& mel, int64_t n_mels, int64_t n_frames, int64_t d,
                      int64_t heads, int64_t ffn);

// Log-softmaxed logits (tokens.size() rows of vocab values) of the tokens at positions 0 ...,
// against enc (T_enc rows of d values).
Vec reference_decoder(const HostWeights& w, const std::vector<int32_t>& tokens, const Vec& enc, int64_t T_enc,
                      int64_t d, int64_t heads, int64_t ffn, int64_t vocab);

}  // namespace zelcor::whisper::test
