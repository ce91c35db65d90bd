#include "models/granite_speech5_ctc/granite5_ctc_model.h"

#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/guarded_free.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "core/weights/batch_norm_fold.h"
#include "core/weights/gguf_tensor_data.h"
#include "models/granite_speech5_ctc/granite5_ctc_arch.h"

namespace zelcor::granite5_ctc {
namespace {

constexpr const char* kCaller = "granite5_ctc";

int read_table(const ModelFile& file, const char* name, size_t count, std::vector<float>& out) {
  const int read = read_f32_tensor_checked(file.gguf, file.path.c_str(), name, count, kCaller, out);
  if (read == kF32TensorRead) return ZELCOR_OK;
  if (read == kF32TensorAbsent)
    log_printf(ZELCOR_LOG_ERROR, "granite5_ctc: front-end table \"%s\" is missing", name);
  return ZELCOR_ERR_GGUF_LOAD;
}

// The mel front end over the file's stored filterbank and window.
int make_frontend(const ModelFile& file, const Granite5CtcHParams& hp, std::optional<MelFrontend>& out) {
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
  const size_t bins = static_cast<size_t>(hp.n_fft) / 2 + 1;
  if (int status = read_table(file, "frontend.mel_filterbank", static_cast<size_t>(hp.num_mels) * bins,
                              config.mel_filterbank))
    return status;
  if (int status =
          read_table(file, "frontend.window", static_cast<size_t>(hp.win_length), config.window_table))
    return status;
  try {
    out.emplace(std::move(config));
  } catch (const std::invalid_argument& e) {
    log_printf(ZELCOR_LOG_ERROR, "granite5_ctc: %s", e.what());
    return ZELCOR_ERR_GGUF_LOAD;
  } catch (const std::bad_alloc&) {
    log_printf(ZELCOR_LOG_ERROR, "granite5_ctc: front end tables do not fit in memory — out of memory.");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  return ZELCOR_OK;
}

}  // namespace

Granite5CtcModel::~Granite5CtcModel() {
  if (weights_ctx != nullptr) ggml_free(weights_ctx);
  guarded_buffer_free(weights_buffer);
  guarded_buffer_free(bn_buffer);
  if (bn_ctx != nullptr) ggml_free(bn_ctx);
}

void set_granite5_ctc_capabilities(zelcor_model& model) {
  model.caps.native_sample_rate = 16000;
  model.caps.supports_translate = false;
  model.caps.max_timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  model.feature_bits |= uint64_t{1} << 3;
}

int fuse_granite5_batch_norm(Granite5CtcModel& model) {
  std::vector<BatchNormFold> folds;
  for (Granite5CtcBlockWeights& b : model.weights.blocks)
    folds.push_back({b.bn_w, b.bn_b, b.bn_mean, b.bn_var, &b.bn_scale, &b.bn_shift});
  ggml_backend_t cpu = model.backends.empty() ? model.backend : model.backends.back();
  return fold_batch_norms(folds, cpu, kCaller, &model.bn_ctx, &model.bn_buffer);
}

int load_granite5_ctc(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out) {
  if (file == nullptr || out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto start = std::chrono::steady_clock::now();
  auto model = std::make_unique<Granite5CtcModel>();
  model->ops = &granite5_ctc_ops();
  model->variant = file->variant.empty() ? kDefaultVariant : file->variant;
  model->backend_name.clear();
  set_granite5_ctc_capabilities(*model);
  model->set_languages({});

  if (int status = read_capability_flags(file->gguf, model->caps)) return status;
  if (int status = read_language_lists(file->gguf, *model)) return status;
  if (int status = model->vocab.load(file->gguf)) return status;
  if (int status = read_granite5_ctc_hparams(file->gguf, model->hp)) return status;
  model->graph_layers = model->hp.n_layers;
  model->caps.max_audio_ms = 0;

  std::optional<MelFrontend> frontend;  // the model's once the load is complete
  if (int status = make_frontend(*file, model->hp, frontend)) return status;

  WeightLoadSteps steps;
  steps.bind = [&model](ggml_context* ctx) {
    return bind_granite5_ctc_weights(ctx, model->hp, model->weights);
  };
  if (int status = load_model_weights(*file, params, kCaller, steps, *model, &model->weights_ctx,
                                      &model->weights_buffer))
    return status;
  if (int status = fuse_granite5_batch_norm(*model)) return status;
  model->frontend.swap(frontend);
  model->load_us = elapsed_us(start);
  *out = model.release();
  return ZELCOR_OK;
}

int init_granite5_ctc_session(zelcor_model* model, const zelcor_session_params* params,
                              zelcor_session** out) {
  if (model == nullptr || params == nullptr || out == nullptr || model->ops != &granite5_ctc_ops())
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto session = std::make_unique<Granite5CtcSession>();
  session->model = model;
  session->n_threads = params->n_threads;
  session->kv_cache_type = params->kv_cache_type;
  *out = session.release();
  return ZELCOR_OK;
}

}  // namespace zelcor::granite5_ctc
