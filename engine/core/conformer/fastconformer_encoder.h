#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <ggml.h>

#include "core/blocks/conformer_params.h"
#include "core/blocks/conv_subsampling.h"
#include "core/conformer/fastconformer_weights.h"

// The FastConformer encoder: the depthwise-separable convolutional subsampling by 8, then conformer
// layers with relative-position attention. An architecture configures it and adds its own head.
namespace zelcor {

struct FastConformerOptions {
  const char* name = "conformer";  // begins the messages: "<name> encoder: ..."
  int32_t num_mels = 0;            // mel rows of each utterance
  // Utterances: "mel.in" is [T, num_mels] for one and [T, num_mels, B] for more.
  int32_t batch = 1;
  SubsamplingOptions subsampling;  // kernel switches and causal padding
  // Every layer's options: d_model, n_heads, conv_kernel, flash attention and its K/V type, the
  // convolution kernel switches, the attention and convolution contexts. The builder sets the masks.
  ConformerOptions layer;
  bool xscaling = false;  // the subsampled frames times sqrt(d_model) ("enc.pre_encode.xscaled")
  // Applied to the subsampled (and scaled) frames before the layers; null refuses the build.
  std::function<ggml_tensor*(ggml_context* ctx, ggml_tensor* x)> before_layers;
  // A batch of unequal lengths: declares the subsampling's valid-frame masks,
  // "attn.pad_mask.in" [T', 1, 1, B] (additive, added to the attention scores) and
  // "conv.pad_mask.batch.in" [T', 1, B, 1] (1 or 0, applied after the convolution module's gating).
  bool padded_batch = false;
  // Declares "attn.chunked_mask.in" [T', T'], added to the attention scores in place of the
  // attention-context limit.
  bool chunked_mask = false;
  // Declares "conv.pad_mask.in" [T', 1, 1, 1] (1 or 0 per frame, applied after the convolution
  // module's gating) for a single utterance whose last frames are not valid.
  bool conv_valid_mask = false;
  const ConformerTaps* first_layer_taps = nullptr;  // the sub-layer taps of layer 0
};

// The layouts of the backend named `backend_name`: on the CPU the subsampling and the convolution
// module run channels-last (kernels vectorised over the channels, no transposes of the [T, C]
// activations); other backends keep the planar layouts.
void set_backend_layouts(FastConformerOptions& o, const char* backend_name);

// Whether an unmasked encoder graph on the backend named `backend_name` takes flash attention: not on
// the CPU, where the relative-position scores as flash attention's mask take its slow path and the
// plain attention runs its products on the packed kernel. Masked graphs (chunked windows, padded
// batches) keep flash attention: a frame whose keys are all hidden gets zeros there, where the plain
// softmax gives NaN.
bool unmasked_encoder_flash(const char* backend_name);

// The encoder's tensors. Members are null when the builder refused.
struct FastConformerGraph {
  ggml_tensor* mel_in = nullptr;         // "mel.in"
  ggml_tensor* pos_emb = nullptr;        // "pos_emb.in" [D, pos_rows], null without layers
  int32_t pos_rows = 0;                  // rows of pos_emb
  int32_t pos_first = 0;                 // relative position of its first row (the rows count down)
  ggml_tensor* chunked_mask = nullptr;   // "attn.chunked_mask.in", with the option and layers
  ggml_tensor* attn_pad_mask = nullptr;  // "attn.pad_mask.in", in a padded batch with layers
  ggml_tensor* conv_pad_mask = nullptr;  // "conv.pad_mask.batch.in", in a padded batch with layers
  ggml_tensor* conv_valid_mask = nullptr;  // "conv.pad_mask.in", with the option and layers
  SubsamplingMasks valid_masks{};        // "pre_encode.valid_mask.s1" to ".s3", in a padded batch
  ggml_tensor* pre_encode = nullptr;     // "enc.pre_encode.out" [D, T'] (for a batch [D, T', B])
  std::vector<ggml_tensor*> layers;      // every layer's output, in order
  ggml_tensor* final = nullptr;          // "enc.final", the last layer's output made contiguous
  int32_t frames = 0;                    // T'
};

// Encoder frames after the subsampling by 8: three stride-2 stages, each T -> (T - 1) / 2 + 1, or
// T / 2 + 1 with causal padding.
int32_t fastconformer_frames(int32_t n_mel_frames, bool causal);

// Builds the encoder over n_mel_frames frames in `ctx` (a no-allocation context: the caller
// creates the graph). Refuses (logged, empty result) a null context or no frames with
// "<name> encoder: invalid arg (ctx=%p, n_mel_frames=%d)", and a subsampling whose width does not
// fit the projection. "enc.pre_encode.out" and "enc.final" are marked for the tensor dump; the
// caller names and marks the layer outputs it wants.
//
// The position rows: with both attention contexts 0 or more and no chunked mask,
// left + right + 1 rows from position `left` down; otherwise 2T' - 1 rows from position T' - 1 down
// (fill them with rel_pos_table).
FastConformerGraph build_fastconformer_encoder(ggml_context* ctx, const FastConformerWeights& w,
                                               int32_t n_mel_frames, const FastConformerOptions& o);

// The conformer layers over x [D, T] (or [D, T, B]), frames already subsampled and scaled: declares
// the position input and the masks of the options in `g` and records every layer's output there.
// Returns the last layer's output, x itself without layers, or null when a layer refused.
ggml_tensor* build_fastconformer_layers(ggml_context* ctx, const FastConformerWeights& w, ggml_tensor* x,
                                       const FastConformerOptions& o, FastConformerGraph& g);

// A block's weights as conformer_layer takes them: the pointwise kernels as [D, 2D] and [D, D].
ConformerWeights fastconformer_layer_weights(ggml_context* ctx, const FastConformerBlock& b, int64_t d);

// The relative-position table: `rows` rows of d values, row k for position p = first - k; values
// 2i and 2i + 1 are sin(p w_i) and cos(p w_i), w_i = exp(-ln 10000 * 2i / d), in single precision.
std::vector<float> rel_pos_table(int32_t rows, int32_t first, int32_t d);

}  // namespace zelcor
