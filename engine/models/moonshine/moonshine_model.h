#pragma once

#include <memory>
#include <vector>

#include "core/encdec/enc_dec_kv_cache.h"
#include "core/encdec/rotary_decoder.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "core/text/tokenizer.h"
#include "models/moonshine/moonshine_hparams.h"
#include "models/moonshine/moonshine_weights.h"

struct ggml_backend_buffer;
struct ggml_context;

namespace zelcor {
struct ModelFile;
}

namespace zelcor::moonshine {

inline constexpr const char* kArchName = "moonshine";

// A loaded Moonshine model; immutable after load.
struct MoonshineModel : zelcor_model {
  ~MoonshineModel() override;
  const Tokenizer* tokenizer() const override { return &vocab; }

  Tokenizer vocab;
  MoonshineHParams hp;
  MoonshineWeights weights;
  ggml_context* weights_ctx = nullptr;  // tensor descriptions from the file
  ggml_backend_buffer* weights_buffer = nullptr;
  std::unique_ptr<RotaryDecoder> decoder;  // over `hp` and `weights`
};

struct MoonshineSession : zelcor_session {
  std::vector<float> encoded;  // the last encoder output, d x T_enc
  int32_t T_enc = 0;
  EncDecKvCache cache;
  bool encoder_flash = true;
  bool decoder_flash = true;  // off on Metal placements
};

// Base-class values this architecture sets before reading the file.
void set_moonshine_capabilities(zelcor_model& model);

int load_moonshine(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);
int init_moonshine_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out);

}  // namespace zelcor::moonshine
