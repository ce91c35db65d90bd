#include "models/sortformer/sortformer_model.h"

#include <chrono>
#include <stdexcept>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/guarded_free.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "models/sortformer/sortformer_arch.h"

namespace zelcor::sortformer {
namespace {

constexpr const char* kCaller = "sortformer";

int build_frontend(SortformerModel& model) {
  try {
    model.frontend = std::make_unique<MelFrontend>(sortformer_frontend_config(model.net.hparams));
  } catch (const std::exception& e) {
    log_printf(ZELCOR_LOG_ERROR, "sortformer: front end refused: %s", e.what());
    return ZELCOR_ERR_GGUF_LOAD;
  }
  return ZELCOR_OK;
}

int load_weights(const ModelFile& file, const zelcor_model_load_params* params, SortformerModel& model) {
  WeightLoadSteps steps;
  steps.bind = [&model](ggml_context* ctx) { return bind_sortformer_net(ctx, model.net); };
  return load_model_weights(file, params, kCaller, steps, model, &model.weights_ctx, &model.weights_buffer);
}

}  // namespace

SortformerModel::~SortformerModel() {
  if (bn_ctx != nullptr) ggml_free(bn_ctx);
  guarded_buffer_free(bn_buffer);
  if (weights_ctx != nullptr) ggml_free(weights_ctx);
  guarded_buffer_free(weights_buffer);
}

void set_sortformer_capabilities(zelcor_model& model) {
  model.caps.native_sample_rate = 16000;
  model.caps.supports_translate = false;
  model.caps.max_timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  model.feature_bits = (uint64_t{1} << 3) | (uint64_t{1} << 6);
}

int load_sortformer(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out) {
  if (file == nullptr || out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto start = std::chrono::steady_clock::now();
  auto model = std::make_unique<SortformerModel>();
  model->ops = &sortformer_ops();
  model->variant = file->variant.empty() ? kDefaultVariant : file->variant;
  set_sortformer_capabilities(*model);
  model->set_languages({});

  if (int status = read_capability_flags(file->gguf, model->caps)) return status;
  if (int status = read_language_lists(file->gguf, *model)) return status;
  if (int status = read_sortformer_hparams(file->gguf, model->net.hparams)) return status;
  model->graph_layers = int64_t{model->net.hparams.enc_n_layers} + model->net.hparams.tf_n_layers;
  model->net.encoder = sortformer_encoder_dims(model->net.hparams, "");
  if (int status = build_frontend(*model)) return status;
  if (int status = load_weights(*file, params, *model)) return status;
  ggml_backend_t last = model->backends.empty() ? model->backend : model->backends.back();
  if (int status = fold_sortformer_batch_norms(model->net, last, &model->bn_ctx, &model->bn_buffer)) return status;
  model->load_us = elapsed_us(start);
  *out = model.release();
  return ZELCOR_OK;
}

int init_sortformer_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out) {
  if (model == nullptr || params == nullptr || out == nullptr || model->ops != &sortformer_ops())
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto session = std::make_unique<SortformerSession>();
  session->model = model;
  session->n_threads = params->n_threads;
  session->kv_cache_type = params->kv_cache_type;
  bool decoder_flash = false;
  apply_flash_env(session->encoder_flash, decoder_flash);
  *out = session.release();
  return ZELCOR_OK;
}

}  // namespace zelcor::sortformer
