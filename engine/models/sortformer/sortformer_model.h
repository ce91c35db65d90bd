#pragma once

#include <memory>

#include "core/frontend/mel_frontend.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "models/sortformer/sortformer_net.h"
#include "models/sortformer/stream/sortformer_stream_state.h"

struct ggml_backend_buffer;
struct ggml_context;

namespace zelcor {
struct ModelFile;
}

namespace zelcor::sortformer {

inline constexpr const char* kArchName = "sortformer";
inline constexpr const char* kDefaultVariant = "diar_streaming_sortformer_4spk-v2.1";

// A loaded Sortformer model; immutable after load. It has no vocabulary.
struct SortformerModel : zelcor_model {
  ~SortformerModel() override;

  SortformerNet net;
  ggml_context* weights_ctx = nullptr;  // tensor descriptions from the file
  ggml_backend_buffer* weights_buffer = nullptr;
  ggml_context* bn_ctx = nullptr;  // folded batch-norm scale and shift, on the last backend
  ggml_backend_buffer* bn_buffer = nullptr;
  std::unique_ptr<MelFrontend> frontend;
};

struct SortformerSession : zelcor_session {
  bool encoder_flash = true;  // ZELCOR_NO_FLASH turns it off
  std::vector<float> mel;     // the run's features, num_mels rows
  SortformerStreamState stream;
};

// Base-class values this architecture sets before reading the file: 16 kHz, no translation, no
// timestamps, feature bits 3 and 6 (diarization).
void set_sortformer_capabilities(zelcor_model& model);

int load_sortformer(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);
int init_sortformer_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out);

}  // namespace zelcor::sortformer
