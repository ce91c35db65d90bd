#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/frontend/kaldi_fbank.h"
#include "core/lm/graph_ctx.h"
#include "core/lm/kv_cache.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "core/text/chat_template_ids.h"
#include "core/text/tokenizer.h"
#include "models/funasr_nano/funasr_nano_hparams.h"
#include "models/funasr_nano/funasr_nano_weights.h"

struct ggml_backend_buffer;
struct ggml_context;

namespace zelcor {
struct ModelFile;
}

namespace zelcor::funasr_nano {

inline constexpr const char* kArchName = "funasr_nano";
inline constexpr const char* kDefaultVariant = "fun-asr-nano-2512";
// Positions of the cache a new session starts with; a run grows it to what the utterance needs.
inline constexpr int32_t kInitialKvPositions = 2048;

// The ids of the chat template's fixed pieces; the load requires all six.
using FunAsrNanoChatIds = ChatTemplateIds;

// A loaded FunASR Nano model; immutable after load.
struct FunAsrNanoModel : zelcor_model {
  ~FunAsrNanoModel() override;
  const Tokenizer* tokenizer() const override { return &vocab; }

  Tokenizer vocab;
  FunAsrNanoHparams hp;
  FunAsrNanoWeights weights;
  ggml_context* weights_ctx = nullptr;  // tensor descriptions from the file
  ggml_backend_buffer* weights_buffer = nullptr;
  GraphCtx packed;  // every decoder layer's gate and up, packed
  std::unique_ptr<KaldiFbank> frontend;
  std::string chat_template;  // kept, not used
  FunAsrNanoChatIds chat;
};

struct FunAsrNanoSession : zelcor_session {
  ~FunAsrNanoSession() override;

  KvCache kv;
  KvCache kv_batched;
  int32_t batched_n = 0;         // sequences kv_batched was made for
  int32_t batched_n_ctx = 0;     // and their positions
  std::vector<float> features;   // [d_input, T] LFR rows of the last run
  std::vector<float> positions;  // [d_input, T]
  std::vector<float> encoder_out;  // [d_model, T]
  std::vector<float> adaptor_out;  // [llm_dim, T]
  bool encoder_flash = true;       // not consulted: the encoder and adaptor always use flash attention
  bool decoder_flash = true;
};

// The base-class values of the architecture before the file's capability keys are read.
void apply_model_defaults(zelcor_model& model);

int load(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);
int init_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out);

}  // namespace zelcor::funasr_nano
