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
#include "models/moss/moss_hparams.h"
#include "models/moss/moss_weights.h"
#include "zelcor.h"

struct ggml_backend_buffer;
struct ggml_context;

namespace zelcor {
struct ModelFile;
}

namespace zelcor::moss {

inline constexpr const char* kArchName = "moss";
inline constexpr const char* kDefaultVariant = "moss-transcribe-diarize";
// Positions of the session's first cache; a run grows it when an utterance needs more.
inline constexpr int32_t kInitialCacheCapacity = 2048;
// Context tokens kept for the transcript.
inline constexpr uint32_t kGenerationReserve = 256;

// A loaded MOSS model; immutable after load.
struct MossModel : zelcor_model {
  ~MossModel() override;
  const Tokenizer* tokenizer() const override { return &vocab; }

  Tokenizer vocab;
  MossHparams hp;
  MossWeights weights;
  ggml_context* weights_ctx = nullptr;  // tensor descriptions from the file
  ggml_backend_buffer* weights_buffer = nullptr;
  GraphCtx packed;  // every decoder layer's packed gate and up
  std::unique_ptr<MelFrontend> frontend;
  std::string chat_template;  // kept from the file; the prompt comes from the id lists
};

struct MossSession : zelcor_session {
  ~MossSession() override;

  KvCache kv;                           // the single utterance's decoder cache
  KvCache kv_batched;                   // one slot per utterance of a batched run
  int32_t kv_batched_items = 0;         // utterances the batched cache was made for
  int32_t kv_batched_capacity = 0;      // positions per utterance of the batched cache
  std::vector<float> mel;               // log-mel features of the current chunk
  std::vector<float> audio_embeddings;  // adaptor output, one row of hidden_size per audio token
  bool encoder_use_flash = true;
  bool decoder_use_flash = true;
};

// The capabilities every MOSS model starts from: 16 kHz, segment timestamps, no translation, and
// the feature bits 3 and ZELCOR_FEATURE_DIARIZATION.
void apply_model_defaults(zelcor_model& model);

// Whether the file's instruction rebuilds its suffix: a non-empty instruction text that the
// tokenizer encodes, with the head ids before and the tail ids after, equal to the suffix list id
// for id. Vocabulary terms are offered only then, since a run rebuilds the suffix from these parts.
bool instruction_round_trips(const MossModel& model);

int load(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);

// A session with its first cache of kInitialCacheCapacity positions, whatever n_ctx asks: 0, 1 for
// a model of another architecture, 7 when the cache cannot be allocated.
int init_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out);

}  // namespace zelcor::moss
