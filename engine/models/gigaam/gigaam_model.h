#pragma once

#include <vector>

#include "core/backend/run_memory.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "core/text/tokenizer.h"
#include "models/gigaam/decode/gigaam_decode.h"
#include "models/gigaam/gigaam_frontend.h"
#include "models/gigaam/gigaam_hparams.h"
#include "models/gigaam/gigaam_weights.h"

struct ggml_backend_buffer;
struct ggml_context;
struct ggml_tensor;

namespace zelcor {
struct ModelFile;
}

namespace zelcor::gigaam {

inline constexpr const char* kArchName = "gigaam";
inline constexpr const char* kDefaultVariant = "gigaam-v3-e2e-rnnt";
inline constexpr int64_t kMaxAudioMs = 25000;

// A loaded GigaAM model; immutable after load.
struct GigaamModel : zelcor_model {
  ~GigaamModel() override;
  const Tokenizer* tokenizer() const override { return &vocab; }

  Tokenizer vocab;
  GigaamHParams hp;
  GigaamWeights weights;
  ggml_context* weights_ctx = nullptr;  // tensor descriptions from the file
  ggml_backend_buffer* weights_buffer = nullptr;
  ggml_backend_buffer* panel_weights_buffer = nullptr;  // the linear weights, on a CPU backend that takes them
  GigaamFrontend frontend;
  GigaamHostDecoder host;
  GigaamHeadDims dims;
};

struct GigaamSession : zelcor_session {
  // The encoder's scheduler goes first: its buffers live in run_memory.
  ~GigaamSession() override;
  // Forgets the encoder output of the last run, whose context the core frees after the run.
  void release_run_buffers() override { enc_out = nullptr; }

  RunMemory run_memory;  // host memory of the per-run compute buffers, kept from run to run
  // The encoder's scheduler, made by the first run and kept for the next ones: freeing it returns
  // its working memory to the system, and faulting that memory in again costs more than a short run.
  ggml_backend_sched* encoder_sched = nullptr;
  ggml_tensor* enc_out = nullptr;
  std::vector<float> mel;      // one utterance's features, or a packed batch
  std::vector<float> encoded;  // encoder rows read back from the graph
};

// Base-class values this architecture sets before reading the file.
void set_gigaam_capabilities(zelcor_model& model);

// The sizes the head decoders take from the hyperparameters.
GigaamHeadDims gigaam_head_dims(const GigaamHParams& hp);

int load_gigaam(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);
int init_gigaam_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out);

}  // namespace zelcor::gigaam
