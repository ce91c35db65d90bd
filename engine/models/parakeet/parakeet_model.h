#pragma once

#include <memory>
#include <vector>

#include "core/frontend/mel_frontend.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "core/text/tokenizer.h"
#include "models/parakeet/decode/parakeet_decoder.h"
#include "models/parakeet/parakeet_hparams.h"
#include "models/parakeet/parakeet_weights.h"
#include "models/parakeet/stream/stream_state.h"
#include "models/sortformer/sortformer_net.h"
#include "models/sortformer/stream/sortformer_stream_state.h"

struct ggml_backend_buffer;
struct ggml_tensor;
struct ggml_context;

namespace zelcor {
struct ModelFile;
}

namespace zelcor::parakeet {

inline constexpr const char* kArchName = "parakeet";
inline constexpr const char* kDefaultVariant = "tdt-0.6b-v2";

// A diarization network stored in the Parakeet file under its own tensor prefix; its weights live
// in the Parakeet model's buffer.
struct EmbeddedDiarizer {
  sortformer::SortformerNet net;
  ggml_context* bn_ctx = nullptr;  // folded batch-norm scale and shift
  ggml_backend_buffer* bn_buffer = nullptr;
  std::unique_ptr<MelFrontend> frontend;
};

// A loaded Parakeet model; immutable after load.
struct ParakeetModel : zelcor_model {
  ~ParakeetModel() override;
  const Tokenizer* tokenizer() const override { return &vocab; }

  Tokenizer vocab;
  ParakeetHParams hp;
  ParakeetWeights weights;
  ggml_context* weights_ctx = nullptr;  // tensor descriptions from the file
  ggml_backend_buffer* weights_buffer = nullptr;
  ggml_backend_buffer* panel_weights_buffer = nullptr;  // the encoder's product weights in the CPU's product layout
  ggml_context* bn_ctx = nullptr;  // folded batch-norm scale and shift, on the last backend
  ggml_backend_buffer* bn_buffer = nullptr;
  ggml_context* promoted_ctx = nullptr;  // F32 twins of F16 pointwise kernels
  ggml_backend_buffer* promoted_buffer = nullptr;
  std::unique_ptr<MelFrontend> frontend;
  ParakeetDecoder decoder;  // the head as host floats
  std::unique_ptr<EmbeddedDiarizer> diarizer;
};

// A session: one run at a time; the compute context and scheduler are the base's scratch.
struct ParakeetSession : zelcor_session {
  void release_run_buffers() override { encoder_out = nullptr; }

  std::vector<float> mel;           // features, n_mels rows of T frames per utterance
  std::vector<float> encoded;       // the encoder output on the host, D x T' per utterance
  std::vector<float> prompt_rows;   // the one-hot prompt input
  std::vector<EmittedToken> emitted;
  ggml_tensor* encoder_out = nullptr;  // the last run's output node
  ParakeetStreamState stream;
  std::vector<float> diarizer_mel;  // the embedded diarizer's features of a multitalker run
  sortformer::SortformerStreamState diarizer_stream;
};

// Base-class values this architecture sets before reading the file: 16 kHz, token timestamps, no
// translation, feature bit 3.
void set_parakeet_capabilities(zelcor_model& model);

int load_parakeet(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);
int init_parakeet_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out);

}  // namespace zelcor::parakeet
