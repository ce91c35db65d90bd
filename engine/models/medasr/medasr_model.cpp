#include "models/medasr/medasr_model.h"

#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/guarded_free.h"
#include "core/decode/host_tensor.h"
#include "core/limits/file_value_rules.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "models/medasr/medasr_arch.h"
#include "models/medasr/medasr_frontend.h"

namespace zelcor::medasr {
namespace {

constexpr const char* kCaller = "medasr";

// The front end over the loaded filterbank and window tensors.
int make_frontend(const MedAsrModel& model, std::optional<MelFrontend>& out) {
  std::vector<float> filterbank;
  std::vector<float> window;
  tensor_to_host_f32(model.weights.mel_filterbank, filterbank, kCaller);
  tensor_to_host_f32(model.weights.window, window, kCaller);
  try {
    out.emplace(medasr_frontend_config(model.hp, filterbank, std::move(window)));
  } catch (const std::invalid_argument& e) {
    log_printf(ZELCOR_LOG_ERROR, "medasr: %s", e.what());
    return ZELCOR_ERR_GGUF_LOAD;
  } catch (const std::bad_alloc&) {
    log_printf(ZELCOR_LOG_ERROR, "medasr: front end tables do not fit in memory — out of memory.");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  return ZELCOR_OK;
}

}  // namespace

MedAsrModel::~MedAsrModel() {
  if (weights_ctx != nullptr) ggml_free(weights_ctx);
  guarded_buffer_free(weights_buffer);
}

void set_medasr_capabilities(zelcor_model& model) {
  model.caps.native_sample_rate = 16000;
  model.caps.max_timestamp_kind = ZELCOR_TIMESTAMPS_TOKEN;
  model.caps.supports_translate = false;
  model.caps.supports_language_detect = false;
  model.caps.supports_streaming = false;
  model.feature_bits |= uint64_t{1} << 3;
}

int load_medasr(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out) {
  if (file == nullptr || out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto start = std::chrono::steady_clock::now();
  auto model = std::make_unique<MedAsrModel>();
  model->ops = &medasr_ops();
  model->variant = file->variant.empty() ? kDefaultVariant : file->variant;
  model->backend_name.clear();
  set_medasr_capabilities(*model);
  model->set_languages({});

  if (int status = read_capability_flags(file->gguf, model->caps)) return status;
  if (int status = read_language_lists(file->gguf, *model)) return status;
  if (int status = model->vocab.load(file->gguf)) return status;
  if (int status = read_medasr_hparams(file->gguf, model->hp)) return status;
  model->graph_layers = model->hp.n_layers;
  model->caps.max_audio_ms = medasr_max_audio_ms(model->hp);

  RawBnCatalog catalog;
  WeightLoadSteps steps;
  // The layer count is checked against the tensors first, so that a count the file cannot back names
  // its first missing tensor; the count the graph budget grows for is bounded after.
  steps.bind = [&model, &catalog](ggml_context* ctx) {
    if (int status = bind_medasr_weights(ctx, model->hp, model->weights, catalog)) return status;
    return require_layers(kCaller, "stt.medasr.encoder.n_layers", model->hp.n_layers);
  };
  if (int status = load_model_weights(*file, params, kCaller, steps, *model, &model->weights_ctx,
                                      &model->weights_buffer))
    return status;
  if (int status = fuse_batch_norm(model->hp, model->weights, catalog)) return status;
  if (int status = make_frontend(*model, model->frontend)) return status;
  model->load_us = elapsed_us(start);
  *out = model.release();
  return ZELCOR_OK;
}

int init_medasr_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out) {
  if (model == nullptr || params == nullptr || out == nullptr || model->ops != &medasr_ops())
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto session = std::make_unique<MedAsrSession>();
  session->model = model;
  session->n_threads = params->n_threads;
  session->kv_cache_type = params->kv_cache_type;
  *out = session.release();
  return ZELCOR_OK;
}

}  // namespace zelcor::medasr
