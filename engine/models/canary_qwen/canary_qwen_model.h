#pragma once

#include <memory>
#include <vector>

#include "core/frontend/mel_frontend.h"
#include "core/lm/graph_ctx.h"
#include "core/lm/kv_cache.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "core/text/tokenizer.h"
#include "models/canary_qwen/canary_qwen_hparams.h"
#include "models/canary_qwen/canary_qwen_prompt.h"
#include "models/canary_qwen/canary_qwen_weights.h"

struct ggml_backend_buffer;
struct ggml_context;

namespace zelcor {
struct ModelFile;
}

namespace zelcor::canary_qwen {

inline constexpr const char* kArchName = "canary_qwen";
inline constexpr const char* kDefaultVariant = "canary-qwen-2.5b";
// Positions of the first single-utterance cache; a run grows it when it needs more.
inline constexpr int32_t kInitialCacheSize = 2048;

// A loaded Canary-Qwen model; immutable after load.
struct CanaryQwenModel : zelcor_model {
  ~CanaryQwenModel() override;
  const Tokenizer* tokenizer() const override { return &vocab; }

  Tokenizer vocab;
  CanaryQwenHparams hp;
  CanaryQwenWeights weights;
  ggml_context* weights_ctx = nullptr;  // tensor descriptions from the file
  ggml_backend_buffer* weights_buffer = nullptr;
  ggml_context* bn_ctx = nullptr;  // folded batch-norm scale and shift, on the CPU backend
  ggml_backend_buffer* bn_buffer = nullptr;
  ggml_context* f16_ctx = nullptr;  // F32 twins of F16 convolution kernels
  ggml_backend_buffer* f16_buffer = nullptr;
  ggml_context* bf16_ctx = nullptr;  // F32 twins of BF16 matrices (CPU placements only)
  ggml_backend_buffer* bf16_buffer = nullptr;
  GraphCtx packed;  // every decoder layer's packed gate and up
  std::unique_ptr<MelFrontend> frontend;
  CanaryQwenPromptPieces prompt;
  CanaryQwenChatIds chat;
};

struct CanaryQwenSession : zelcor_session {
  ~CanaryQwenSession() override;

  KvCache cache;                        // the single utterance's decoder cache
  KvCache batch_cache;                  // one sequence per utterance of a batched run
  int32_t batch_n = 0;                  // the sequences and positions batch_cache was made for
  int32_t batch_capacity = 0;
  std::vector<float> mel;               // features of the current utterance, 128 rows of frames
  std::vector<float> pos_table;         // relative-position table of the current encoder length
  std::vector<float> audio_embeddings;  // projected audio, one row of hidden_size per audio token
  bool encoder_flash = false;
  bool decoder_flash = true;
};

int load(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);
int init_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out);

}  // namespace zelcor::canary_qwen
