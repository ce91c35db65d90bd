#pragma once

#include <memory>

#include "core/encdec/enc_dec_kv_cache.h"
#include "core/encdec/rotary_decoder.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "core/text/tokenizer.h"
#include "models/moonshine_streaming/moonshine_streaming_hparams.h"
#include "models/moonshine_streaming/moonshine_streaming_stream_state.h"
#include "models/moonshine_streaming/moonshine_streaming_weights.h"

struct ggml_backend_buffer;
struct ggml_context;

namespace zelcor {
struct ModelFile;
}

namespace zelcor::moonshine_streaming {

inline constexpr const char* kArchName = "moonshine_streaming";

// A loaded Moonshine streaming model; immutable after load.
struct MoonshineStreamingModel : zelcor_model {
  ~MoonshineStreamingModel() override;
  const Tokenizer* tokenizer() const override { return &vocab; }

  Tokenizer vocab;
  MoonshineStreamingHParams hp;
  MoonshineStreamingWeights weights;
  ggml_context* weights_ctx = nullptr;  // tensor descriptions from the file
  ggml_backend_buffer* weights_buffer = nullptr;
  std::unique_ptr<RotaryDecoder> decoder;  // over `hp` and `weights`
};

struct MoonshineStreamingSession : zelcor_session {
  EncDecKvCache cache;
  bool encoder_flash = true;
  bool decoder_flash = true;
  StreamState stream;
};

// Base-class values this architecture sets before reading the file.
void set_base_capabilities(zelcor_model& model);

int load(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);
int init_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out);

}  // namespace zelcor::moonshine_streaming
