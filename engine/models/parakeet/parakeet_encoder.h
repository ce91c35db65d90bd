#pragma once

#include <cstdint>

#include <ggml.h>

#include "core/conformer/fastconformer_encoder.h"
#include "models/parakeet/parakeet_hparams.h"
#include "models/parakeet/parakeet_weights.h"

// The batch encoder graph: the FastConformer encoder with the file's attention style, speaker
// kernels before the layers and the prompt network after them.
namespace zelcor::parakeet {

inline constexpr size_t kEncoderGraphNodes = 8192;

struct EncoderRequest {
  int32_t kv_type = 0;                // the session's key/value setting: 1 F32, 2 F16, else automatic
  const char* backend_name = nullptr;  // the model's backend; "Metal" turns off the direct depthwise subsampling
  int32_t batch = 1;
  bool lengths_differ = false;  // a padded batch: declares the padding masks
  bool flash = true;
};

struct ParakeetEncoderGraph {
  FastConformerGraph enc;                   // "mel.in", "pos_emb.in", the masks, "enc.final"
  ggml_tensor* prompt_one_hot = nullptr;    // "prompt.one_hot.in" [P, T', B], with prompts
  ggml_tensor* prompted = nullptr;          // "enc.prompted" [D, T', B], with prompts
  ggml_tensor* out = nullptr;               // the encoder output: enc.prompted, else enc.final
  ggml_cgraph* graph = nullptr;
};

// The options the shared encoder is built with for this model and request.
FastConformerOptions parakeet_encoder_options(const ParakeetHParams& hp, const EncoderRequest& r);

// Builds the encoder over T mel frames of r.batch utterances in a no-allocation context. Refuses
// (logged; out or graph null) a null context or T < 1, a subsampling factor other than 8 and a mel
// count not divisible by it, before any tensor is declared.
ParakeetEncoderGraph build_parakeet_encoder(ggml_context* ctx, const ParakeetWeights& w, const ParakeetHParams& hp,
                                            int32_t n_mel_frames, const EncoderRequest& r);

}  // namespace zelcor::parakeet
