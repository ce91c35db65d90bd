#pragma once

#include <cstdint>

#include <ggml.h>

#include "core/conformer/fastconformer_encoder.h"
#include "models/parakeet/parakeet_hparams.h"
#include "models/parakeet/parakeet_weights.h"

// The batch encoder graph: the FastConformer encoder with the file's attention style, speaker
// kernels before the layers and the prompt network after them.
namespace zelcor::parakeet {

// The nodes of an encoder graph (a batch, or a stream's chunk) of the model's layers, and the bytes of
// a compute context that holds one: the tested budget of 8192 nodes and 4 MiB, grown for deeper files.
size_t encoder_graph_nodes(const ParakeetHParams& hp);
size_t encoder_context_bytes(const ParakeetHParams& hp);

// One window of a buffered stream in encoder frames: left context, chunk, right context, and the
// frames that hold audio (the rest is padding).
struct BufferedWindowFrames {
  int32_t left = 0, chunk = 0, right = 0;
  int32_t valid = 0;
};

struct EncoderRequest {
  int32_t kv_type = 0;                // the session's key/value setting: 1 F32, 2 F16, else automatic
  const char* backend_name = nullptr;  // the model's backend; "Metal" turns off the direct depthwise subsampling
  int32_t batch = 1;
  bool lengths_differ = false;  // a padded batch: declares the padding masks
  bool flash = true;
  // A window of a buffered stream (chunked_limited_with_rc): declares the windowed chunk mask and,
  // when 0 <= valid < T', "conv.pad_mask.in".
  const BufferedWindowFrames* window = nullptr;
  // One utterance's frame selection: "mt_keep.in" [selected] (I32) gathers those encoder frames
  // before the speaker kernels ("enc.pre_encode.mt_gathered"); 0 keeps every frame.
  int32_t selected = 0;
  // Speaker supervision: the speaker kernels read the masks "spk_mask.in" and "bg_mask.in".
  bool supervised = false;
};

// The per-frame masks [1, T'] of supervised speaker kernels: the speaker's, and the other
// speakers' for a background kernel (null without one).
struct SpeakerMaskInputs {
  ggml_tensor* speaker = nullptr;
  ggml_tensor* background = nullptr;
};

struct ParakeetEncoderGraph {
  FastConformerGraph enc;                   // "mel.in", "pos_emb.in", the masks, "enc.final"
  ggml_tensor* prompt_one_hot = nullptr;    // "prompt.one_hot.in" [P, T', B], with prompts
  ggml_tensor* prompted = nullptr;          // "enc.prompted" [D, T', B], with prompts
  ggml_tensor* out = nullptr;               // the encoder output: enc.prompted, else enc.final
  ggml_tensor* keep = nullptr;              // "mt_keep.in", with a frame selection
  SpeakerMaskInputs masks;                  // with supervision and speaker kernels
  int32_t frames = 0;                       // frames the layers see: the selection's, else T'
  ggml_cgraph* graph = nullptr;
};

// The flash-attention key/value type of the session's setting: 1 F32, 2 F16, else automatic.
ggml_type flash_kv_type(int32_t kv_type);

// Declares the inputs "<prefix>spk_mask.in" and, with a background kernel, "<prefix>bg_mask.in",
// [1, frames] each; none without speaker kernels.
SpeakerMaskInputs declare_speaker_masks(ggml_context* ctx, const std::vector<SpeakerKernelWeights>& kernels,
                                        int64_t frames, const char* prefix);

// x + W3 ReLU(W0 x + b0) + b3 for every kernel of layer 0, in list order. A background kernel
// without supervision sees no input: x + W3 ReLU(b0) + b3. Supervised, the speaker kernel reads
// x * speaker mask and the background kernel x * background mask (each frame scaled by its value).
ggml_tensor* apply_speaker_kernels(ggml_context* ctx, const std::vector<SpeakerKernelWeights>& kernels,
                                   ggml_tensor* x, const SpeakerMaskInputs& masks = {});

// [D, T', B] frames with the one-hot prompt rows "prompt.one_hot.in" [P, T', B] (declared in g)
// under them, through the prompt network (no residual): "enc.prompted". Null, with "<caller>: failed
// to allocate prompt.one_hot.in tensor", when the input cannot be declared.
ggml_tensor* apply_prompt(ggml_context* ctx, const ParakeetWeights& w, const ParakeetHParams& hp, ggml_tensor* x,
                          ParakeetEncoderGraph& g, const char* caller);

// The options the shared encoder is built with for this model and request.
FastConformerOptions parakeet_encoder_options(const ParakeetHParams& hp, const EncoderRequest& r);

// Builds the encoder over T mel frames of r.batch utterances in a no-allocation context. Refuses
// (logged; out or graph null) a null context or T < 1, a subsampling factor other than 8 and a mel
// count not divisible by it, before any tensor is declared.
ParakeetEncoderGraph build_parakeet_encoder(ggml_context* ctx, const ParakeetWeights& w, const ParakeetHParams& hp,
                                            int32_t n_mel_frames, const EncoderRequest& r);

}  // namespace zelcor::parakeet
