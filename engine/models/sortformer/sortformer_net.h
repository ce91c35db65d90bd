#pragma once

#include <string>

#include <ggml-backend.h>

#include "core/conformer/fastconformer_weights.h"
#include "models/sortformer/sortformer_hparams.h"
#include "models/sortformer/sortformer_weights.h"

struct ggml_context;
struct gguf_context;

// A Sortformer network: a stand-alone "sortformer" model, or one stored inside another model's
// file with every tensor name after a prefix (the host model owns the weights, their buffer and
// the tensor data).
namespace zelcor::sortformer {

struct SortformerNet {
  SortformerHParams hparams;
  FastConformerDims encoder;  // from hparams
  FastConformerWeights encoder_weights;
  SortformerHeadWeights head;
};

// Binds and checks the encoder's and the head's tensors in `weights`, every name after
// net.encoder.name_prefix: 0, or 4 at the first refusal (logged).
int bind_sortformer_net(ggml_context* weights, SortformerNet& net);

// Reads the hyperparameters of `gguf` (keys "stt.sortformer.*" and "stt.frontend.*"), derives the
// encoder's sizes and binds the tensors of `weights` named after `prefix`: 1 when a context is
// missing, otherwise 0 or the first failure's status (4, logged).
int load_embedded_sortformer(const gguf_context* gguf, ggml_context* weights, const std::string& prefix,
                             SortformerNet& net);

// Folds every encoder block's batch norm into a scale and shift held in a new context `*ctx` and
// buffer `*buffer` on `backend` (the caller frees both; none when there are no blocks): 0, or 7.
int fold_sortformer_batch_norms(SortformerNet& net, ggml_backend_t backend, ggml_context** ctx,
                                ggml_backend_buffer_t* buffer);

}  // namespace zelcor::sortformer
