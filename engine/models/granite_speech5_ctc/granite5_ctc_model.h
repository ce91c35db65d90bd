#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/frontend/mel_frontend.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "core/text/tokenizer.h"
#include "models/granite_speech5_ctc/granite5_ctc_decode.h"
#include "models/granite_speech5_ctc/granite5_ctc_hparams.h"
#include "models/granite_speech5_ctc/granite5_ctc_weights.h"

struct ggml_backend_buffer;
struct ggml_context;

namespace zelcor {
struct ModelFile;
}

namespace zelcor::granite5_ctc {

inline constexpr const char* kArchName = "granite_speech5_ctc";
inline constexpr const char* kDefaultVariant = "granite-speech-5.0-470m-turboctc";

// A loaded Granite speech 5 CTC model; immutable after load.
struct Granite5CtcModel : zelcor_model {
  ~Granite5CtcModel() override;
  const Tokenizer* tokenizer() const override { return &vocab; }

  Tokenizer vocab;
  Granite5CtcHParams hp;
  Granite5CtcWeights weights;
  ggml_context* weights_ctx = nullptr;  // tensor descriptions from the file
  ggml_backend_buffer* weights_buffer = nullptr;
  ggml_context* bn_ctx = nullptr;  // the folded batch norms, on the last backend
  ggml_backend_buffer* bn_buffer = nullptr;
  std::optional<MelFrontend> frontend;  // engaged by a complete load
};

// Host buffers keep their capacity from run to run.
struct Granite5CtcSession : zelcor_session {
  std::vector<float> features;  // B x T x input_dim
  std::vector<float> logits;    // B x T_enc x output_dim
  std::vector<CtcEmission> emissions;
};

// Base-class values this architecture sets before reading the file.
void set_granite5_ctc_capabilities(zelcor_model& model);

// Folds every block's batch norm into a scale and a shift on the model's last backend (the CPU):
// 0, or 7 when their context or buffer cannot be made.
int fuse_granite5_batch_norm(Granite5CtcModel& model);

int load_granite5_ctc(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);
int init_granite5_ctc_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out);

}  // namespace zelcor::granite5_ctc
