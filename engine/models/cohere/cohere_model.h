#pragma once

#include <memory>
#include <vector>

#include "core/encdec/enc_dec_kv_cache.h"
#include "core/frontend/mel_frontend.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "core/text/tokenizer.h"
#include "models/cohere/cohere_decoder.h"
#include "models/cohere/cohere_hparams.h"
#include "models/cohere/cohere_weights.h"

struct ggml_backend_buffer;
struct ggml_context;

namespace zelcor {
struct ModelFile;
}

namespace zelcor::cohere {

inline constexpr const char* kArchName = "cohere_asr";
inline constexpr const char* kDefaultVariant = "cohere-asr";

// A loaded Cohere model; immutable after load.
struct CohereModel : zelcor_model {
  ~CohereModel() override;
  const Tokenizer* tokenizer() const override { return &vocab; }

  Tokenizer vocab;
  CohereHParams hp;
  CohereWeights weights;
  double frame_ms = 0.0;
  ggml_context* weights_ctx = nullptr;  // tensor descriptions from the file
  ggml_backend_buffer* weights_buffer = nullptr;
  ggml_backend_buffer* panel_weights_buffer = nullptr;  // the encoder's product weights in the CPU's product layout
  ggml_context* bn_ctx = nullptr;  // folded batch-norm scale and shift, on the CPU backend
  ggml_backend_buffer* bn_buffer = nullptr;
  ggml_context* promoted_ctx = nullptr;  // F32 twins of F16 pointwise kernels
  ggml_backend_buffer* promoted_buffer = nullptr;
  std::unique_ptr<MelFrontend> frontend;
  std::unique_ptr<CohereDecoder> decoder;  // over `hp` and `weights`
};

struct CohereSession : zelcor_session {
  bool encoder_flash = true;  // off on Metal and CPU placements
  bool decoder_flash = true;
  std::vector<float> mel;       // features of the current utterance, 128 rows of frames
  std::vector<float> pos_table; // relative-position table of the current encoder length
  std::vector<float> encoded;   // projected encoder output, d x T_enc
  EncDecKvCache cache;
};

// Base-class values this architecture sets before reading the file.
void set_cohere_capabilities(zelcor_model& model);

int load_cohere(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);
int init_cohere_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out);

}  // namespace zelcor::cohere
