#include "models/qwen3_asr/qwen3_asr_model.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/backend/env_switches.h"
#include "core/backend/guarded_free.h"
#include "core/limits/tensor_data_rules.h"
#include "core/lm/session_kv_cache.h"
#include "core/model/gguf_kv.h"
#include "core/model/mel_frontend_load.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "core/text/vocabulary_check.h"
#include "models/qwen3_asr/qwen3_asr_arch.h"

namespace zelcor::qwen3_asr {
namespace {

constexpr const char* kCaller = "qwen3_asr";

int read_tokenizer(const gguf_context* ctx, QwenAsrModel& model) {
  if (int status = model.vocab.load(ctx)) return status;
  if (int status = kv_optional_str(ctx, "tokenizer.chat_template", kCaller, "", model.chat_template))
    return status;
  return find_chat_template_ids(model.vocab, kCaller, model.chat);
}

int check_vocabulary(QwenAsrModel& model) {
  QwenAsrHparams& hp = model.hp;
  hp.n_pieces = static_cast<int32_t>(model.vocab.pieces.size());
  hp.bos_id = model.vocab.bos_id;
  hp.eos_id = model.vocab.eos_id;
  return check_decoder_vocabulary(model.vocab, hp.dec_vocab_size, kCaller);
}

int load_weights(const ModelFile& file, const zelcor_model_load_params* params, QwenAsrModel& model) {
  WeightLoadSteps steps;
  steps.bind = [&model](ggml_context* ctx) { return bind_tensors(ctx, model.hp, model.weights); };
  if (int status =
          load_model_weights(file, params, kCaller, steps, model, &model.weights_ctx, &model.weights_buffer))
    return status;
  return pack_decoder_gate_up(model.backend, decoder_shape(model.hp), model.weights.dec, model.packed,
                              kCaller);
}

}  // namespace

QwenAsrModel::~QwenAsrModel() {
  if (weights_ctx != nullptr) ggml_free(weights_ctx);
  guarded_buffer_free(weights_buffer);
  packed.release();
}

QwenAsrSession::~QwenAsrSession() {
  kv.release();
  kv_batched.release();
}

void apply_model_defaults(zelcor_model& model) {
  model.caps.native_sample_rate = 16000;
  model.caps.max_timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  model.caps.supports_translate = false;
  model.feature_bits = (uint64_t{1} << 3) | (uint64_t{1} << ZELCOR_FEATURE_VOCABULARY) |
                       (uint64_t{1} << ZELCOR_FEATURE_CONTEXT_PROMPT);
}

int load(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out) {
  if (file == nullptr || out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto start = std::chrono::steady_clock::now();
  auto model = std::make_unique<QwenAsrModel>();
  model->ops = &qwen3_asr_ops();
  model->variant = file->variant.empty() ? kDefaultVariant : file->variant;
  model->backend_name.clear();
  apply_model_defaults(*model);
  model->set_languages({});
  if (int status = read_capability_flags(file->gguf, model->caps)) return status;
  if (int status = read_language_lists(file->gguf, *model)) return status;
  if (int status = read_tokenizer(file->gguf, *model)) return status;
  if (int status = read_hparams(file->gguf, model->hp)) return status;
  model->graph_layers = std::max(model->hp.enc_n_layers, model->hp.dec_n_layers);
  if (int status = validate_hparams(model->hp)) return status;
  model->caps.max_audio_ms = max_audio_ms(model->hp);
  model->context_sizing = context_sizing(model->hp);
  if (int status = check_vocabulary(*model)) return status;
  if (int status = load_mel_frontend(*file, frontend_config(model->hp), kCaller, model->frontend))
    return status;
  if (int status = load_weights(*file, params, *model)) return status;
  if (int status = check_frontend_feeds_encoder(model->hp)) return status;
  if (int status = check_run_sizes(model->hp, file_tensor_bytes(file->gguf))) return status;
  model->load_us = elapsed_us(start);
  *out = model.release();
  return ZELCOR_OK;
}

int init_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out) {
  if (model == nullptr || params == nullptr || out == nullptr || model->ops != &qwen3_asr_ops())
    return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto& m = *static_cast<const QwenAsrModel*>(model);
  auto session = std::make_unique<QwenAsrSession>();
  session->model = model;
  session->n_threads = params->n_threads;
  session->kv_cache_type = params->kv_cache_type;
  session->n_ctx = params->n_ctx;
  apply_flash_env(session->encoder_flash, session->decoder_flash);
  if (int status = init_session_kv_cache(session->kv, m.backend, kInitialKvPositions, decoder_shape(m.hp),
                                         params->kv_cache_type, kCaller))
    return status;
  *out = session.release();
  return ZELCOR_OK;
}

}  // namespace zelcor::qwen3_asr
