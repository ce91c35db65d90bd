#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/frontend/mel_frontend.h"
#include "core/lm/graph_ctx.h"
#include "core/lm/kv_cache.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "core/text/tokenizer.h"
#include "models/granite_speech/granite_speech_hparams.h"
#include "models/granite_speech/granite_speech_weights.h"

struct ggml_backend_buffer;
struct ggml_context;

namespace zelcor {
struct ModelFile;
}

namespace zelcor::granite {

inline constexpr const char* kArchName = "granite_speech";
inline constexpr const char* kDefaultVariant = "granite-speech";

// The ids of the tokenizer's fixed pieces; the role markers may be missing (-1).
struct GraniteSpecialIds {
  int32_t audio = -1;          // "<|audio|>"
  int32_t end_of_text = -1;    // "<|end_of_text|>"
  int32_t pad = -1;            // "<|pad|>"
  int32_t start_of_role = -1;  // "<|start_of_role|>"
  int32_t end_of_role = -1;    // "<|end_of_role|>"
};

// A loaded Granite speech model; immutable after load.
struct GraniteModel : zelcor_model {
  ~GraniteModel() override;
  const Tokenizer* tokenizer() const override { return &vocab; }

  Tokenizer vocab;
  GraniteHparams hp;
  GraniteWeights weights;
  ggml_context* weights_ctx = nullptr;  // tensor descriptions from the file
  ggml_backend_buffer* weights_buffer = nullptr;
  ggml_context* bn_ctx = nullptr;  // the folded batch norms, on the last backend
  ggml_backend_buffer* bn_buffer = nullptr;
  GraphCtx packed;  // every decoder layer's gate and up, packed
  std::unique_ptr<MelFrontend> frontend;
  std::string chat_template;
  GraniteSpecialIds ids;
};

struct GraniteSession : zelcor_session {
  ~GraniteSession() override;

  std::vector<float> mel;               // stacked frames, 2 x num_mels values each
  std::vector<float> audio_embeddings;  // n_audio rows of the decoder's width
  int32_t n_audio = 0;
  bool encoder_flash = false;
  bool decoder_flash = true;
  KvCache kv;
  KvCache kv_batched;
  int32_t batched_n = 0;      // sequences kv_batched was built for
  int32_t batched_n_ctx = 0;  // and their positions
};

// The base-class values of the architecture before the file's capability keys are read.
void apply_model_defaults(zelcor_model& model);

// Looks up the tokenizer's fixed pieces: 0, or 4 when audio, end-of-text or pad is missing (logged).
int lookup_special_ids(const Tokenizer& vocab, GraniteSpecialIds& ids);

// Folds every encoder layer's batch norm into a scale and a shift on the model's last backend (the
// CPU): 0, or 7 when their context or buffer cannot be made.
int fold_batch_norm(GraniteModel& model);

int load(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);
int init_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out);

}  // namespace zelcor::granite
