#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A double-precision reference of the Qwen3-ASR audio encoder, written as plain loops over its
// definition: per chunk of 2 n_window frames (zero past the utterance's end) three 3x3 stride-2
// convolutions with padding 1, bias and exact GELU, each time step's values flattened channel by
// channel, the output projection and sinusoids that restart in every chunk; the last chunk's
// padding tokens dropped; pre-norm blocks of full attention; a final norm; a GELU projector.
namespace zelcor::qwen3_asr::test {

struct ReferenceEncoderDims {
  int64_t n_layers = 0, d_model = 0, n_heads = 0, ffn_dim = 0, mel_bins = 0, channels = 0, n_window = 0,
          output_dim = 0;
};

// `weights` by tensor name; `mel` is bin-major (mel_bins rows of n_frames). Returns the output rows,
// n_tokens of output_dim values.
std::vector<double> reference_encoder(const std::map<std::string, std::vector<float>>& weights,
                                      const ReferenceEncoderDims& dims, const std::vector<float>& mel,
                                      int64_t n_frames, int64_t* n_tokens);

}  // namespace zelcor::qwen3_asr::test
