#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/frontend/mel_frontend.h"
#include "core/lm/graph_ctx.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "core/text/tokenizer.h"
#include "models/granite_speech_nar/granite_nar_hparams.h"
#include "models/granite_speech_nar/granite_nar_weights.h"

struct ggml_backend_buffer;
struct ggml_context;

namespace zelcor {
struct ModelFile;
}

namespace zelcor::granite_nar {

inline constexpr const char* kArchName = "granite_speech_nar";
inline constexpr const char* kDefaultVariant = "granite-speech-nar";

// A loaded Granite NAR model; immutable after load.
struct GraniteNarModel : zelcor_model {
  ~GraniteNarModel() override;
  const Tokenizer* tokenizer() const override { return &vocab; }

  Tokenizer vocab;
  GraniteNarHparams hp;
  GraniteNarWeights weights;
  ggml_context* weights_ctx = nullptr;  // tensor descriptions from the file
  ggml_backend_buffer* weights_buffer = nullptr;
  ggml_context* bn_ctx = nullptr;  // the folded batch norms, on the last backend
  ggml_backend_buffer* bn_buffer = nullptr;
  GraphCtx packed;  // every decoder layer's packed gate and up
  std::unique_ptr<MelFrontend> frontend;
};

// The host buffers of the last run; they keep their capacity from run to run.
struct GraniteNarSession : zelcor_session {
  std::vector<float> features;          // T rows of input_dim
  std::vector<float> captures;          // T rows of hidden x captured layers
  std::vector<float> bpe_logits;        // T rows of bpe_output_dim
  std::vector<float> audio_embeddings;  // n_audio rows of llm_dim
  int32_t n_frames = 0;
  int32_t n_audio = 0;
};

// Folds every encoder layer's batch norm into a scale and a shift on the model's last backend (the
// CPU): 0, or 7 when their context or buffer cannot be made.
int fold_batch_norm(GraniteNarModel& model);

int load(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);
int init_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out);

}  // namespace zelcor::granite_nar
