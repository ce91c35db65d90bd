#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/frontend/mel_frontend.h"
#include "core/lm/graph_ctx.h"
#include "core/lm/kv_cache.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "core/text/tokenizer.h"
#include "models/voxtral_realtime/voxtral_realtime_hparams.h"
#include "models/voxtral_realtime/voxtral_realtime_stream_state.h"
#include "models/voxtral_realtime/voxtral_realtime_weights.h"

struct ggml_backend_buffer;
struct ggml_context;
struct ggml_tensor;

namespace zelcor {
struct ModelFile;
}

namespace zelcor::voxtral_realtime {

inline constexpr const char* kArchName = "voxtral_realtime";
inline constexpr const char* kDefaultVariant = "voxtral-mini-4b-realtime-2602";
// Positions of the decoder cache a new session starts with.
inline constexpr int32_t kInitialKvPositions = 2048;
// Silent audio tokens before the audio, and streaming pads in the prompt before the delay tokens.
inline constexpr int32_t kLeftPadTokens = 32;

// A loaded Voxtral realtime model; immutable after load.
struct VoxtralRealtimeModel : zelcor_model {
  ~VoxtralRealtimeModel() override;
  const Tokenizer* tokenizer() const override { return &vocab; }

  Tokenizer vocab;
  VoxtralRealtimeHparams hp;
  VoxtralRealtimeWeights weights;
  ggml_context* weights_ctx = nullptr;  // tensor descriptions from the file
  ggml_backend_buffer* weights_buffer = nullptr;
  GraphCtx packed;  // every decoder layer's gate and up, packed
  std::unique_ptr<MelFrontend> frontend;
  int32_t bos_id = -1;
  int32_t streaming_pad_id = kDefaultStreamingPadId;
  int32_t eos_id = -1;
  int32_t left_pad_tokens = kLeftPadTokens;
};

// The decoder's feed-forward norm weights scaled for one delay: "ada.scale_all" [hidden, layers].
struct AdaScale {
  GraphCtx holder;
  ggml_tensor* scale = nullptr;
  int32_t delay = -1;  // -1: none computed

  void release();
};

struct VoxtralRealtimeSession : zelcor_session {
  ~VoxtralRealtimeSession() override;

  KvCache kv;  // the decoder's, for runs and streams
  KvCache kv_batched;
  int32_t batched_n = 0;            // sequences kv_batched was made for
  int32_t batched_n_ctx = 0;        // and their positions
  std::vector<float> mel;           // bin-major log-mel of the last whole clip
  std::vector<float> audio_embeds;  // [hidden, audio tokens] of the last whole clip
  AdaScale ada;
  bool encoder_flash = true;
  bool decoder_flash = true;
  StreamState stream;
};

// The base-class values of the architecture before the file's capability keys are read.
void apply_model_defaults(zelcor_model& model);

int load(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);
int init_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out);

}  // namespace zelcor::voxtral_realtime
