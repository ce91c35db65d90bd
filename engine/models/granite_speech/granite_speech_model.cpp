#include "models/granite_speech/granite_speech_model.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/guarded_free.h"
#include "core/model/gguf_kv.h"
#include "core/model/mel_frontend_load.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "core/weights/batch_norm_fold.h"
#include "models/granite_speech/granite_speech_arch.h"

namespace zelcor::granite {
namespace {

constexpr const char* kCaller = "granite";

int refuse(const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return ZELCOR_ERR_GGUF_LOAD;
}

void set_feature(zelcor_model& model, int bit, bool on) {
  if (on) model.feature_bits |= uint64_t{1} << bit;
}

// The optional capability bools, all false when absent.
int read_capabilities(const gguf_context* ctx, zelcor_model& model) {
  if (int status = read_capability_flags(ctx, model.caps)) return status;
  bool words = false, diarization = false, vocabulary = false, prefix = false;
  const std::pair<const char*, bool*> keys[] = {
      {"stt.capability.word_timestamps", &words},
      {"stt.capability.speaker_diarization", &diarization},
      {"stt.capability.vocabulary", &vocabulary},
      {"stt.capability.transcript_prefix", &prefix},
  };
  for (const auto& [key, value] : keys)
    if (int status = kv_optional_bool(ctx, key, kCaller, false, *value)) return status;
  if (!words) model.caps.max_timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  set_feature(model, ZELCOR_FEATURE_DIARIZATION, diarization);
  set_feature(model, ZELCOR_FEATURE_VOCABULARY, vocabulary);
  set_feature(model, ZELCOR_FEATURE_TRANSCRIPT_PREFIX, prefix);
  return ZELCOR_OK;
}

int read_tokenizer(const gguf_context* ctx, GraniteModel& model) {
  if (int status = model.vocab.load(ctx)) return status;
  if (int status = kv_optional_str(ctx, "tokenizer.chat_template", kCaller, "", model.chat_template))
    return status;
  return lookup_special_ids(model.vocab, model.ids);
}

int check_vocabulary(GraniteModel& model) {
  GraniteHparams& hp = model.hp;
  hp.bos_id = model.vocab.bos_id;
  hp.eos_id = model.vocab.eos_id;
  hp.pad_id = model.ids.pad;
  hp.n_pieces = static_cast<int32_t>(model.vocab.pieces.size());
  if (hp.n_pieces != hp.dec_vocab_size)
    return refuse("granite: tokenizer vocab (%d) != decoder vocab_size (%d)", hp.n_pieces, hp.dec_vocab_size);
  if (hp.eos_id < 0) return refuse("granite: tokenizer has no eos_token_id");
  return ZELCOR_OK;
}

int load_weights(const ModelFile& file, const zelcor_model_load_params* params, GraniteModel& model) {
  WeightLoadSteps steps;
  steps.bind = [&model](ggml_context* ctx) { return bind_tensors(ctx, model.hp, model.weights); };
  if (int status =
          load_model_weights(file, params, kCaller, steps, model, &model.weights_ctx, &model.weights_buffer))
    return status;
  if (int status = fold_batch_norm(model)) return status;
  return pack_decoder_gate_up(model.backend, decoder_shape(model.hp), model.weights.dec, model.packed,
                              kCaller);
}

}  // namespace

GraniteModel::~GraniteModel() {
  guarded_buffer_free(bn_buffer);
  if (bn_ctx != nullptr) ggml_free(bn_ctx);
  packed.release();
  if (weights_ctx != nullptr) ggml_free(weights_ctx);
  guarded_buffer_free(weights_buffer);
}

GraniteSession::~GraniteSession() {
  kv.release();
  kv_batched.release();
}

void apply_model_defaults(zelcor_model& model) {
  model.caps.native_sample_rate = 16000;
  model.caps.max_timestamp_kind = ZELCOR_TIMESTAMPS_WORD;
  model.caps.supports_translate = true;
  model.feature_bits = uint64_t{1} << 3;
}

int lookup_special_ids(const Tokenizer& vocab, GraniteSpecialIds& ids) {
  const std::pair<const char*, int32_t*> required[] = {
      {"<|audio|>", &ids.audio}, {"<|end_of_text|>", &ids.end_of_text}, {"<|pad|>", &ids.pad}};
  for (const auto& [piece, id] : required) {
    *id = vocab.token_to_id(piece);
    if (*id < 0) return refuse("granite: tokenizer missing required piece \"%s\"", piece);
  }
  ids.start_of_role = vocab.token_to_id("<|start_of_role|>");
  ids.end_of_role = vocab.token_to_id("<|end_of_role|>");
  return ZELCOR_OK;
}

int fold_batch_norm(GraniteModel& model) {
  std::vector<BatchNormFold> folds;
  for (GraniteEncoderLayer& l : model.weights.enc_layers)
    folds.push_back({l.bn_w, l.bn_b, l.bn_mean, l.bn_var, &l.conformer.bn_scale, &l.conformer.bn_shift});
  ggml_backend_t cpu = model.backends.empty() ? model.backend : model.backends.back();
  return fold_batch_norms(folds, cpu, kCaller, &model.bn_ctx, &model.bn_buffer);
}

int load(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out) {
  if (file == nullptr || out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto start = std::chrono::steady_clock::now();
  auto model = std::make_unique<GraniteModel>();
  model->ops = &granite_speech_ops();
  model->variant = file->variant.empty() ? kDefaultVariant : file->variant;
  model->backend_name.clear();
  apply_model_defaults(*model);
  model->set_languages({});
  if (int status = read_capabilities(file->gguf, *model)) return status;
  if (int status = read_language_lists(file->gguf, *model)) return status;
  if (int status = read_tokenizer(file->gguf, *model)) return status;
  if (int status = read_hparams(file->gguf, model->hp)) return status;
  model->graph_layers = std::max({model->hp.enc_n_layers, model->hp.proj_n_layers, model->hp.dec_n_layers});
  model->hp.variant = file->variant;
  model->caps.max_audio_ms = max_audio_ms(model->hp);
  model->context_sizing = context_sizing(model->hp);
  if (int status = check_vocabulary(*model)) return status;
  if (int status = load_mel_frontend(*file, frontend_config(model->hp), kCaller, model->frontend))
    return status;
  if (int status = load_weights(*file, params, *model)) return status;
  model->load_us = elapsed_us(start);
  *out = model.release();
  return ZELCOR_OK;
}

int init_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out) {
  if (model == nullptr || params == nullptr || out == nullptr || model->ops != &granite_speech_ops())
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto session = std::make_unique<GraniteSession>();
  session->model = model;
  session->n_threads = params->n_threads;
  session->kv_cache_type = params->kv_cache_type;
  session->n_ctx = params->n_ctx;
  apply_flash_env(session->encoder_flash, session->decoder_flash);
  *out = session.release();
  return ZELCOR_OK;
}

}  // namespace zelcor::granite
