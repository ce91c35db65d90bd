#include "models/granite_speech_nar/granite_nar_model.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/guarded_free.h"
#include "core/limits/file_value_rules.h"
#include "core/model/mel_frontend_load.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "core/weights/batch_norm_fold.h"
#include "models/granite_speech_nar/granite_nar_arch.h"

namespace zelcor::granite_nar {
namespace {

constexpr const char* kCaller = "granite_nar";

void apply_model_defaults(GraniteNarModel& model) {
  model.caps.native_sample_rate = 16000;
  model.caps.max_timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  model.caps.supports_translate = false;
  model.feature_bits |= uint64_t{1} << 3;
  model.set_languages({});
}

// The tokenizer's end of text and size, against the hyperparameters.
int check_vocabulary(GraniteNarModel& model) {
  GraniteNarHparams& hp = model.hp;
  hp.bos_id = model.vocab.bos_id;
  hp.eos_id = model.vocab.eos_id;
  if (hp.eos_id < 0) {
    log_printf(ZELCOR_LOG_ERROR, "granite_nar: tokenizer has no eos_token_id");
    return ZELCOR_ERR_GGUF_LOAD;
  }
  const auto pieces = static_cast<int32_t>(model.vocab.pieces.size());
  if (pieces != hp.vocab_size) {
    log_printf(ZELCOR_LOG_ERROR, "granite_nar: tokenizer vocab (%d) != dec_vocab_size (%d)", pieces,
               hp.vocab_size);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  // Every text slot starts as eos, whose embedding row the decoder looks up.
  return require_id("granite_nar", "tokenizer.ggml.eos_token_id", hp.eos_id, pieces);
}

int build_frontend(const ModelFile& file, GraniteNarModel& model) {
  const GraniteNarHparams& hp = model.hp;
  MelFrontendConfig config;
  config.sample_rate = hp.sample_rate;
  config.num_mels = hp.num_mels;
  config.n_fft = hp.n_fft;
  config.win_length = hp.win_length;
  config.hop_length = hp.hop_length;
  config.pre_emphasis = 0.0f;
  config.f_min = 0.0f;
  config.f_max = static_cast<float>(hp.sample_rate) * 0.5f;
  config.pad_mode = hp.pad_mode;
  config.window = hp.window;
  config.normalize = hp.normalize;
  config.global_log_mel_max = 1.5f;
  config.log_floor = 0.0f;
  config.frames_ceil = false;
  return load_mel_frontend(file, std::move(config), kCaller, model.frontend);
}

}  // namespace

GraniteNarModel::~GraniteNarModel() {
  if (bn_ctx != nullptr) ggml_free(bn_ctx);
  guarded_buffer_free(bn_buffer);
  if (weights_ctx != nullptr) ggml_free(weights_ctx);
  guarded_buffer_free(weights_buffer);
  packed.release();
}

int fold_batch_norm(GraniteNarModel& model) {
  std::vector<BatchNormFold> folds;
  for (GraniteNarEncoderLayer& e : model.weights.encoder)
    folds.push_back({e.bn_w, e.bn_b, e.bn_mean, e.bn_var, &e.layer.bn_scale, &e.layer.bn_shift});
  ggml_backend_t cpu = model.backends.empty() ? model.backend : model.backends.back();
  return fold_batch_norms(folds, cpu, kCaller, &model.bn_ctx, &model.bn_buffer);
}

int load(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out) {
  if (file == nullptr || out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto start = std::chrono::steady_clock::now();
  auto model = std::make_unique<GraniteNarModel>();
  model->ops = &granite_nar_ops();
  model->variant = file->variant.empty() ? kDefaultVariant : file->variant;
  model->backend_name.clear();
  apply_model_defaults(*model);

  if (int status = read_capability_flags(file->gguf, model->caps)) return status;
  if (int status = read_language_lists(file->gguf, *model)) return status;
  if (int status = model->vocab.load(file->gguf)) return status;
  if (int status = read_hparams(file->gguf, model->hp)) return status;
  model->graph_layers = std::max({model->hp.n_layers, model->hp.prj_n_layers, model->hp.dec_n_layers});
  if (int status = check_vocabulary(*model)) return status;
  model->caps.max_audio_ms = static_cast<int64_t>(max_audio_ms(model->hp));
  if (int status = build_frontend(*file, *model)) return status;

  WeightLoadSteps steps;
  steps.bind = [&model](ggml_context* ctx) { return bind_tensors(ctx, model->hp, model->weights); };
  if (int status = load_model_weights(*file, params, kCaller, steps, *model, &model->weights_ctx,
                                      &model->weights_buffer))
    return status;
  if (int status = fold_batch_norm(*model)) return status;
  if (int status = pack_decoder_gate_up(model->backend, decoder_shape(model->hp), model->weights.decoder,
                                        model->packed, kCaller))
    return status;
  model->load_us = elapsed_us(start);
  *out = model.release();
  return ZELCOR_OK;
}

int init_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out) {
  if (model == nullptr || params == nullptr || out == nullptr || model->ops != &granite_nar_ops())
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto session = std::make_unique<GraniteNarSession>();
  session->model = model;
  session->n_threads = params->n_threads;
  session->kv_cache_type = params->kv_cache_type;
  session->n_ctx = params->struct_size >= 20 ? params->n_ctx : 0;
  *out = session.release();
  return ZELCOR_OK;
}

}  // namespace zelcor::granite_nar
