#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/frontend/mel_frontend.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "core/text/tokenizer.h"
#include "models/whisper/whisper_cache.h"
#include "models/whisper/whisper_hparams.h"
#include "models/whisper/whisper_perf.h"
#include "models/whisper/whisper_weights.h"

struct ggml_backend_buffer;
struct ggml_context;

namespace zelcor {
struct ModelFile;
}

namespace zelcor::whisper {

inline constexpr const char* kArchName = "whisper";

// Feature bits every Whisper model reports: 0 to 3, vocabulary, context prompt, transcript prefix.
inline constexpr uint64_t kWhisperFeatureMask = 0x58F;

// A loaded Whisper model (from GGUF or a legacy file); immutable after load.
struct WhisperModel : zelcor_model {
  ~WhisperModel() override;
  const Tokenizer* tokenizer() const override { return &vocab; }

  Tokenizer vocab;
  WhisperHParams hp;
  WhisperWeights weights;
  ggml_context* weights_ctx = nullptr;  // tensor headers
  ggml_backend_buffer* weights_buffer = nullptr;
  std::vector<std::string> language_codes;  // in the order of the language list
  std::vector<int32_t> language_tokens;     // "<|code|>" ids, parallel to the codes; only with detection
  std::unique_ptr<MelFrontend> frontend;
};

struct WhisperSession : zelcor_session {
  ~WhisperSession() override;
  void release_run_buffers() override { compute_ctx_bytes = 0; }

  bool encoder_flash = true;
  bool decoder_flash = true;
  size_t compute_ctx_bytes = 0;  // size of the per-run compute context, 0 when there is none
  EncOutBuffer enc_out;
  WhisperKvCache cache;
  std::vector<zelcor_whisper_chunk_trace> traces;  // one per window of the last run
  std::vector<float> mel;                          // features of the whole input, frame-major
  std::vector<float> window_mel;                   // one window's features, frame-major
  std::vector<float> enc_host;                     // host copy of enc_out, for language detection
  std::vector<float> logits;                       // one row
  std::vector<float> probs;                        // one row of a step's suppressed softmax
  std::vector<double> scratch;                     // sampling
  WhisperPerf perf;                                // of the last single run
};

// Capability defaults: 16 kHz, language detection and translation, segment timestamps, the
// feature mask.
void set_whisper_capabilities(zelcor_model& model);

// Builds the model's front end from the hyperparameters and the two tables (moved in): 0, or 4
// for an unsupported normalisation or a configuration the front end refuses.
int init_whisper_frontend(const WhisperHParams& hp, std::vector<float> mel_filterbank, std::vector<float> window,
                          WhisperModel& model);

// Fills the language codes from the capability list and, with language detection on, their
// "<|code|>" token ids: 0, or 4 for a code without its piece or with an id past the embedding.
int bind_language_tokens(WhisperModel& model);

int load_whisper(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);
int init_whisper_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out);

}  // namespace zelcor::whisper
