#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "models/granite_speech/granite_speech_hparams.h"
#include "models/granite_speech/granite_speech_weights.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

namespace zelcor::granite {

// The conformer encoder over the T stacked frames of one utterance.
struct GraniteEncoderGraph {
  ggml_tensor* mel_in = nullptr;      // "enc.mel_in" [input_dim, T]
  ggml_tensor* pos_rows = nullptr;    // "enc.pos_rows" I32 [2 context_size - 1]
  ggml_tensor* block_mask = nullptr;  // "enc.last_block_mask" [C, C, 1, n_blocks]
  ggml_tensor* zero_pad =
      nullptr;                 // "enc.zero_pad" [hidden, n_blocks C - T], only when T is no multiple of C
  ggml_tensor* out = nullptr;  // "enc.out" [encoder_hidden_size, T]
  ggml_cgraph* graph = nullptr;
  // Input linear, layer 0, layer n_layers / 2, the last layer; kept as outputs while dumping is on.
  std::vector<std::pair<std::string, ggml_tensor*>> taps;
  int64_t t = 0;
  int64_t n_blocks = 0;
  int64_t last_block_len = 0;
};

// The host values of the encoder's position and mask inputs for T frames.
struct EncoderInputTables {
  std::vector<int32_t> pos_rows;  // the relative-position table's row of each query-key distance
  std::vector<float> block_mask;  // C x C per block: keys past the last frame hidden in the last block
};

EncoderInputTables encoder_input_tables(const GraniteHparams& hp, int64_t t);

// The encoder graph: input linear, the conformer layers, the CTC bypass after layer n_layers / 2 - 1,
// and the outputs of the listed layers concatenated before the last one's. A record without graph
// after a refusal (logged).
GraniteEncoderGraph build_encoder_graph(ggml_context* ctx, const GraniteWeights& w, const GraniteHparams& hp,
                                        int64_t t);

// Fills the allocated graph's inputs from T stacked frames.
void fill_encoder_inputs(const GraniteEncoderGraph& g, const GraniteHparams& hp,
                         const std::vector<float>& mel);

}  // namespace zelcor::granite
