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
#include "core/text/chat_template_ids.h"
#include "core/text/tokenizer.h"
#include "models/qwen3_asr/qwen3_asr_hparams.h"
#include "models/qwen3_asr/qwen3_asr_weights.h"

struct ggml_backend_buffer;
struct ggml_context;

namespace zelcor {
struct ModelFile;
}

namespace zelcor::qwen3_asr {

inline constexpr const char* kArchName = "qwen3_asr";
inline constexpr const char* kDefaultVariant = "qwen3-asr";
// Positions of the cache a new session starts with; a run grows it to what the utterance needs.
inline constexpr int32_t kInitialKvPositions = 2048;

// The ids of the chat template's fixed pieces; the load requires all six.
using QwenAsrChatIds = ChatTemplateIds;

// A loaded Qwen3-ASR model; immutable after load.
struct QwenAsrModel : zelcor_model {
  ~QwenAsrModel() override;
  const Tokenizer* tokenizer() const override { return &vocab; }

  Tokenizer vocab;
  QwenAsrHparams hp;
  QwenAsrWeights weights;
  ggml_context* weights_ctx = nullptr;  // tensor descriptions from the file
  ggml_backend_buffer* weights_buffer = nullptr;
  GraphCtx packed;  // every decoder layer's gate and up, packed
  std::unique_ptr<MelFrontend> frontend;
  std::string chat_template;  // kept, not used
  QwenAsrChatIds chat;
};

struct QwenAsrSession : zelcor_session {
  ~QwenAsrSession() override;

  KvCache kv;
  KvCache kv_batched;
  int32_t batched_n = 0;           // sequences kv_batched was built for
  int32_t batched_n_ctx = 0;       // and their positions
  std::vector<float> mel;          // bin-major log-mel of the utterance
  std::vector<float> encoder_out;  // [output_dim, audio tokens]
  bool encoder_flash = false;
  bool decoder_flash = true;
};

// The base-class values of the architecture before the file's capability keys are read.
void apply_model_defaults(zelcor_model& model);

int load(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);
int init_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out);

}  // namespace zelcor::qwen3_asr
