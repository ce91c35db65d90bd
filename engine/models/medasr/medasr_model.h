#pragma once

#include <optional>
#include <vector>

#include "core/frontend/mel_frontend.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "core/text/tokenizer.h"
#include "models/medasr/medasr_hparams.h"
#include "models/medasr/medasr_weights.h"

struct ggml_backend_buffer;
struct ggml_context;
struct ggml_tensor;

namespace zelcor {
struct ModelFile;
}

namespace zelcor::medasr {

inline constexpr const char* kArchName = "medasr";
inline constexpr const char* kDefaultVariant = "medasr";

// A loaded MedASR model; immutable after load.
struct MedAsrModel : zelcor_model {
  ~MedAsrModel() override;
  const Tokenizer* tokenizer() const override { return &vocab; }

  Tokenizer vocab;
  MedAsrHParams hp;
  MedAsrWeights weights;
  ggml_context* weights_ctx = nullptr;  // tensor descriptions from the file
  ggml_backend_buffer* weights_buffer = nullptr;
  std::optional<MelFrontend> frontend;  // engaged by a complete load
};

// Host buffers keep their capacity from run to run.
struct MedAsrSession : zelcor_session {
  void release_run_buffers() override { logits_tensor = nullptr; }

  ggml_tensor* logits_tensor = nullptr;  // raw logits of the last graph, until its context goes
  std::vector<float> encoder_input;      // B x T x num_mels, frame-major
  std::vector<float> encoder_output;     // filled only while dumping
  std::vector<float> logits;             // B x T_enc x vocab_size
};

// Base-class values this architecture sets before reading the file.
void set_medasr_capabilities(zelcor_model& model);

int load_medasr(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);
int init_medasr_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out);

}  // namespace zelcor::medasr
