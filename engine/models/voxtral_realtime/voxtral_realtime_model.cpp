#include "models/voxtral_realtime/voxtral_realtime_model.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/guarded_free.h"
#include "core/limits/file_value_rules.h"
#include "core/lm/session_kv_cache.h"
#include "core/model/mel_frontend_load.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "models/voxtral_realtime/voxtral_realtime_arch.h"

namespace zelcor::voxtral_realtime {
namespace {

constexpr const char* kCaller = "voxtral_realtime";
// The largest id the runs feed without asking the file: drafts without a match and the default
// streaming pad (32), and the teacher-forced pass's padding (11).
constexpr int32_t kLargestFixedId = 32;

int refuse(const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return ZELCOR_ERR_GGUF_LOAD;
}

int check_vocabulary(VoxtralRealtimeModel& model) {
  const VoxtralRealtimeHparams& hp = model.hp;
  const int32_t pieces = static_cast<int32_t>(model.vocab.pieces.size());
  if (pieces != hp.vocab_size)
    return refuse("voxtral_realtime: tokenizer vocab (%d) != decoder vocab_size (%d)", pieces, hp.vocab_size);
  model.bos_id = model.vocab.bos_id;
  model.eos_id = model.vocab.eos_id;
  model.streaming_pad_id = hp.streaming_pad_id;
  model.left_pad_tokens = kLeftPadTokens;
  if (model.bos_id < 0 || model.eos_id < 0) return refuse("voxtral_realtime: tokenizer missing bos/eos id");
  // The prompt begins with bos.
  if (int status = require_id(kCaller, "tokenizer.ggml.bos_token_id", model.bos_id, pieces)) return status;
  if (int status = require_id(kCaller, "tokenizer.ggml.eos_token_id", model.eos_id, pieces)) return status;
  // Every id the decoder embeds must be a row of the embedding: one past it stops the backend.
  if (model.streaming_pad_id < 0 || model.streaming_pad_id >= pieces)
    return refuse("voxtral_realtime: invalid streaming_pad token id");
  if (pieces <= kLargestFixedId)
    return refuse("voxtral_realtime: tokenizer vocab (%d) must hold more than %d pieces", pieces,
                  kLargestFixedId);
  return ZELCOR_OK;
}

int load_weights(const ModelFile& file, const zelcor_model_load_params* params, VoxtralRealtimeModel& model) {
  WeightLoadSteps steps;
  steps.bind = [&model](ggml_context* ctx) { return bind_tensors(ctx, model.hp, model.weights); };
  if (int status =
          load_model_weights(file, params, kCaller, steps, model, &model.weights_ctx, &model.weights_buffer))
    return status;
  return pack_decoder_gate_up(model.backend, decoder_shape(model.hp), model.weights.decoder, model.packed,
                              kCaller);
}

}  // namespace

VoxtralRealtimeModel::~VoxtralRealtimeModel() {
  if (weights_ctx != nullptr) ggml_free(weights_ctx);
  guarded_buffer_free(weights_buffer);
  packed.release();
}

void AdaScale::release() {
  holder.release();
  scale = nullptr;
  delay = -1;
}

VoxtralRealtimeSession::~VoxtralRealtimeSession() {
  kv.release();
  kv_batched.release();
  stream.enc_cache.release();
  ada.release();
}

void apply_model_defaults(zelcor_model& model) {
  model.caps.native_sample_rate = 16000;
  model.caps.max_timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  model.caps.supports_translate = false;
  model.caps.supports_streaming = true;
  model.caps.supports_spec_decode = true;
  model.feature_bits |= uint64_t{1} << 3;
}

int load(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out) {
  if (file == nullptr || out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto start = std::chrono::steady_clock::now();
  auto model = std::make_unique<VoxtralRealtimeModel>();
  model->ops = &voxtral_realtime_ops();
  model->variant = file->variant.empty() ? kDefaultVariant : file->variant;
  model->backend_name.clear();
  apply_model_defaults(*model);
  model->set_languages({});

  if (int status = read_capability_flags(file->gguf, model->caps)) return status;
  if (int status = read_language_lists(file->gguf, *model)) return status;
  if (int status = model->vocab.load(file->gguf)) return status;
  if (int status = read_hparams(file->gguf, model->hp)) return status;
  model->graph_layers = std::max(model->hp.enc_n_layers, model->hp.dec_n_layers);
  model->caps.max_audio_ms = 0;
  if (int status = check_vocabulary(*model)) return status;
  if (int status = load_mel_frontend(*file, frontend_config(model->hp), kCaller, model->frontend))
    return status;
  if (int status = load_weights(*file, params, *model)) return status;

  model->load_us = elapsed_us(start);
  *out = model.release();
  return ZELCOR_OK;
}

int init_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out) {
  if (model == nullptr || params == nullptr || out == nullptr || model->ops != &voxtral_realtime_ops())
    return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto& m = *static_cast<const VoxtralRealtimeModel*>(model);
  auto session = std::make_unique<VoxtralRealtimeSession>();
  session->model = model;
  session->n_threads = params->n_threads;
  session->kv_cache_type = params->kv_cache_type;
  session->n_ctx = params->struct_size >= 20 ? params->n_ctx : 0;
  session->encoder_flash = true;
  session->decoder_flash = true;
  apply_flash_env(session->encoder_flash, session->decoder_flash);
  if (int status = init_session_kv_cache(session->kv, m.backend, kInitialKvPositions, decoder_shape(m.hp),
                                         params->kv_cache_type, kCaller))
    return status;
  *out = session.release();
  return ZELCOR_OK;
}

}  // namespace zelcor::voxtral_realtime
