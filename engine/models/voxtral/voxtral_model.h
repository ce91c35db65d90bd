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
#include "models/voxtral/voxtral_hparams.h"
#include "models/voxtral/voxtral_weights.h"
#include "zelcor.h"

struct ggml_backend_buffer;
struct ggml_context;

namespace zelcor {
struct ModelFile;
}

namespace zelcor::voxtral {

inline constexpr const char* kArchName = "voxtral";
inline constexpr const char* kDefaultVariant = "voxtral-mini-3b-2507";
// Positions of the session's first cache; a run may grow it.
inline constexpr int32_t kInitialCacheCapacity = 4096;

// The ids of the prompt's control tokens; -1 until the load fills them.
struct VoxtralSpecialIds {
  int32_t bos = -1;
  int32_t inst = -1;         // "[INST]"
  int32_t begin_audio = -1;  // "[BEGIN_AUDIO]"
  int32_t inst_end = -1;     // "[/INST]"
  int32_t transcribe = -1;   // "[TRANSCRIBE]"
  int32_t eos = -1;
};

struct VoxtralModel : zelcor_model {
  ~VoxtralModel() override;
  const Tokenizer* tokenizer() const override { return &vocab; }

  Tokenizer vocab;
  VoxtralHparams hp;
  VoxtralWeights weights;
  ggml_context* weights_ctx = nullptr;
  ggml_backend_buffer* weights_buffer = nullptr;
  GraphCtx packed;  // the decoder's gate_up tensors
  std::unique_ptr<MelFrontend> frontend;
  VoxtralSpecialIds ids;
};

struct VoxtralSession : zelcor_session {
  ~VoxtralSession() override;

  KvCache cache;        // the single utterance's decoder cache
  KvCache batch_cache;  // one sequence per utterance of a batched run, kept for a batch of its shape
  int32_t batch_n = 0;  // the utterances and positions batch_cache was made for
  int32_t batch_capacity = 0;
  std::vector<float> mel;    // the last run's features, num_mel_bins rows of frames
  std::vector<float> audio;  // the last run's audio embeddings, hidden_size per audio token
  bool encoder_flash = true;
  bool decoder_flash = true;
};

// The capabilities every Voxtral model starts from: 16 kHz, no timestamps, translation, and the
// feature bits 3 and ZELCOR_FEATURE_INSTRUCT.
void apply_model_defaults(zelcor_model& model);

// The ids of "[INST]", "[BEGIN_AUDIO]", "[/INST]" and "[TRANSCRIBE]", then bos and eos: 0, or 4
// with the first missing one logged.
int lookup_special_ids(const Tokenizer& vocab, VoxtralSpecialIds& ids);

int load(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);

// A session with its first cache of kInitialCacheCapacity positions: 0, 1 for a model of another
// architecture, 7 when the cache cannot be allocated.
int init_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out);

}  // namespace zelcor::voxtral
