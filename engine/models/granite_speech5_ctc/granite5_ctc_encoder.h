#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/conformer/granite_geometry.h"
#include "models/granite_speech5_ctc/granite5_ctc_hparams.h"
#include "models/granite_speech5_ctc/granite5_ctc_weights.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

namespace zelcor::granite5_ctc {

// One sequence length met by the layers and the mask inputs built for it.
struct Granite5CtcGeometry {
  granite_conformer::BlockGeometry blocks;
  ggml_tensor* pad_mask = nullptr;    // "enc.pad_mask.<g>" [C, C, 1, n_blocks * B]
  ggml_tensor* zero_pad = nullptr;    // "enc.zero_pad.<g>", when the blocks overrun the length
  ggml_tensor* frame_mask = nullptr;  // "enc.frame_mask.<g>", when some utterance is shorter
};

struct Granite5CtcGraph {
  ggml_tensor* mel_in = nullptr;    // [input_dim, T, B]
  ggml_tensor* pos_rows = nullptr;  // I32 [2 context_size - 1]
  std::vector<Granite5CtcGeometry> geometries;
  std::vector<int> layer_geometry;
  ggml_tensor* out = nullptr;     // "enc.out" [hidden, T_enc, B]
  ggml_tensor* logits = nullptr;  // "enc.ctc_logits" [output_dim, T_enc, B]
  ggml_cgraph* graph = nullptr;
  int64_t t_enc = 0;
  int64_t batch = 1;
  std::vector<int64_t> lengths;  // per utterance after the last halving; empty for one utterance
  std::vector<std::pair<std::string, ggml_tensor*>> debug;

  // Names the tensor, keeps it as an output while dumping is on and lists it for the dump.
  void add_named(const char* name, ggml_tensor* tensor);
};

// The nodes of the encoder graph and the bytes of a compute context that holds it: the tested budget,
// grown with the model's layers.
size_t granite5_ctc_encoder_nodes(const Granite5CtcHParams& hp);
size_t granite5_ctc_encoder_context_bytes(const Granite5CtcHParams& hp);

// The encoder over T stacked frames of one utterance (lengths empty) or of lengths.size() utterances
// zero padded to T = max(lengths). A record without graph means the sequence collapsed at a halving
// layer or a piece could not be built (logged).
Granite5CtcGraph build_granite5_ctc_encoder(ggml_context* ctx, const Granite5CtcWeights& w,
                                            const Granite5CtcHParams& hp, int64_t T,
                                            const std::vector<int64_t>& lengths);

}  // namespace zelcor::granite5_ctc
