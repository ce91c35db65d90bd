#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/encdec/enc_dec_kv_cache.h"
#include "core/frontend/mel_frontend.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "core/text/tokenizer.h"
#include "models/canary/canary_decoder.h"
#include "models/canary/canary_hparams.h"
#include "models/canary/canary_special.h"
#include "models/canary/canary_weights.h"

struct ggml_backend_buffer;
struct ggml_context;

namespace zelcor {
struct ModelFile;
}

namespace zelcor::canary {

inline constexpr const char* kArchName = "canary";
inline constexpr const char* kDefaultVariant = "canary";

// A loaded Canary model; immutable after load.
struct CanaryModel : zelcor_model {
  ~CanaryModel() override;
  const Tokenizer* tokenizer() const override { return &vocab; }

  Tokenizer vocab;
  int32_t eos = -1;  // the tokenizer's, else endoftext_id
  CanaryHParams hp;
  CanarySpecialIds special;
  CanaryLanguages languages;
  CanaryWeights weights;
  double frame_ms = 0.0;
  ggml_context* weights_ctx = nullptr;  // tensor descriptions from the file
  ggml_backend_buffer* weights_buffer = nullptr;
  ggml_backend_buffer* panel_weights_buffer = nullptr;  // the encoder's product weights in the CPU's product layout
  ggml_context* bn_ctx = nullptr;  // folded batch-norm scale and shift, on the CPU backend
  ggml_backend_buffer* bn_buffer = nullptr;
  ggml_context* promoted_ctx = nullptr;  // F32 twins of F16 pointwise kernels
  ggml_backend_buffer* promoted_buffer = nullptr;
  std::unique_ptr<MelFrontend> frontend;
  std::unique_ptr<CanaryDecoder> decoder;  // over `hp` and `weights`
};

struct CanarySession : zelcor_session {
  bool encoder_flash = true;  // off on Metal and CPU placements
  bool decoder_flash = true;
  std::vector<float> mel;        // features of the current utterance, 128 rows of frames
  std::vector<float> pos_table;  // relative-position table of the current encoder length
  std::vector<float> encoded;    // encoder output in the decoder width, d x T_enc
  EncDecKvCache cache;
};

// Base-class values this architecture sets before reading the file.
void set_canary_capabilities(zelcor_model& model);

// Whether a model of this prompt format and these tokenizer keys can take a transcript prefix:
// format "canary2" with one SentencePiece model or a per-language table.
bool canary_takes_prefix(const CanaryHParams& hp, const CanaryLanguages& languages);

int load_canary(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);
int init_canary_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out);

}  // namespace zelcor::canary
