#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/frontend/kaldi_fbank.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "core/text/tokenizer.h"
#include "models/sensevoice/sensevoice_hparams.h"
#include "models/sensevoice/sensevoice_weights.h"

struct ggml_backend_buffer;
struct ggml_context;

namespace zelcor {
struct ModelFile;
}

namespace zelcor::sensevoice {

inline constexpr const char* kArchName = "sensevoice";
inline constexpr const char* kDefaultVariant = "sensevoice-small";
inline constexpr int64_t kMaxAudioMs = 30000;

// A loaded SenseVoice model; immutable after load.
struct SenseVoiceModel : zelcor_model {
  ~SenseVoiceModel() override;
  const Tokenizer* tokenizer() const override { return &vocab; }

  Tokenizer vocab;
  SenseVoiceHParams hp;
  SenseVoiceWeights weights;
  ggml_context* weights_ctx = nullptr;  // tensor descriptions from the file
  ggml_backend_buffer* weights_buffer = nullptr;
  ggml_backend_buffer* panel_weights_buffer = nullptr;  // the product weights in the CPU's product layout
  std::unique_ptr<KaldiFbank> frontend;
};

// Host buffers keep their capacity from run to run.
struct SenseVoiceSession : zelcor_session {
  std::vector<float> features;   // one utterance's stacked rows, or a packed batch
  std::vector<float> positions;  // (T + 4) x d_input
  std::vector<float> log_probs;  // (T + 4) x vocab_size per utterance
  std::vector<int32_t> emitted;  // ids of the last decode
};

// Base-class values this architecture sets before reading the file.
void set_sensevoice_capabilities(zelcor_model& model);

int load_sensevoice(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);
int init_sensevoice_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out);

}  // namespace zelcor::sensevoice
