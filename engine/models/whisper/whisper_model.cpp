#include "models/whisper/whisper_model.h"

#include <chrono>
#include <stdexcept>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/guarded_free.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "models/whisper/whisper_arch.h"
#include "models/whisper/whisper_graphs.h"

namespace zelcor::whisper {
namespace {

constexpr const char* kCaller = "whisper";

int load_weights(const ModelFile& file, const zelcor_model_load_params* params, WhisperModel& model) {
  WeightLoadSteps steps;
  steps.bind = [&model](ggml_context* ctx) { return bind_whisper_tensors(ctx, model.hp, model.weights); };
  return load_model_weights(file, params, kCaller, steps, model, &model.weights_ctx, &model.weights_buffer);
}

}  // namespace

WhisperModel::~WhisperModel() {
  if (weights_ctx != nullptr) ggml_free(weights_ctx);
  guarded_buffer_free(weights_buffer);
}

WhisperSession::~WhisperSession() {
  kv_cache_free(cache);
  enc_out_free(enc_out);
}

void set_whisper_capabilities(zelcor_model& model) {
  model.caps.native_sample_rate = 16000;
  model.caps.supports_language_detect = true;
  model.caps.supports_translate = true;
  model.caps.max_timestamp_kind = ZELCOR_TIMESTAMPS_SEGMENT;
  model.feature_bits |= kWhisperFeatureMask;
}

int init_whisper_frontend(const WhisperHParams& hp, std::vector<float> mel_filterbank, std::vector<float> window,
                          WhisperModel& model) {
  MelFrontendConfig config;
  config.sample_rate = hp.fe_sample_rate;
  config.num_mels = hp.fe_num_mels;
  config.n_fft = hp.fe_n_fft;
  config.win_length = hp.fe_win_length;
  config.hop_length = hp.fe_hop_length;
  config.pre_emphasis = hp.fe_pre_emphasis;
  config.f_min = hp.fe_f_min;
  config.f_max = hp.fe_f_max;
  config.pad_mode = hp.fe_pad_mode;
  config.window = hp.fe_window;
  if (hp.fe_normalize != "whisper_logmel" && hp.fe_normalize != "per_utterance") {
    log_printf(ZELCOR_LOG_ERROR, "whisper: unsupported fe_normalize='%s'", hp.fe_normalize.c_str());
    return ZELCOR_ERR_GGUF_LOAD;
  }
  config.normalize = "per_utterance";
  config.mel_filterbank = std::move(mel_filterbank);
  config.window_table = std::move(window);
  model.frontend.reset();
  try {
    model.frontend = std::make_unique<MelFrontend>(std::move(config));
  } catch (const std::invalid_argument& e) {
    log_printf(ZELCOR_LOG_ERROR, "whisper: front end refused: %s", e.what());
    return ZELCOR_ERR_GGUF_LOAD;
  }
  return ZELCOR_OK;
}

int bind_language_tokens(WhisperModel& model) {
  model.language_codes.clear();
  model.language_tokens.clear();
  for (const std::string& code : model.language_list) {
    if (code.empty()) continue;
    model.language_codes.push_back(code);
    if (!model.caps.supports_language_detect) continue;
    const std::string piece = "<|" + code + "|>";
    const int32_t id = model.vocab.token_to_id(piece);
    if (id < 0) {
      log_printf(ZELCOR_LOG_ERROR, "whisper: language '%s' has no '%s' token in tokenizer vocab", code.c_str(),
                 piece.c_str());
      return ZELCOR_ERR_GGUF_LOAD;
    }
    if (id >= model.hp.vocab_size) {
      log_printf(ZELCOR_LOG_ERROR, "whisper: language token '%s' (%d) is outside the vocabulary (%d ids)",
                 piece.c_str(), id, model.hp.vocab_size);
      return ZELCOR_ERR_GGUF_LOAD;
    }
    model.language_tokens.push_back(id);
  }
  return ZELCOR_OK;
}

int load_whisper(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out) {
  if (file == nullptr || out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto start = std::chrono::steady_clock::now();
  auto model = std::make_unique<WhisperModel>();
  model->ops = &whisper_ops();
  model->variant = file->variant.empty() ? kArchName : file->variant;
  model->backend_name.clear();

  if (int status = read_whisper_hparams(file->gguf, model->hp)) return status;
  model->graph_layers = whisper_graph_layers(model->hp);
  if (int status = model->vocab.load(file->gguf)) return status;
  model->vocab.pre = "gpt2";

  const WhisperHParams& hp = model->hp;
  const size_t bins = static_cast<size_t>(hp.fe_n_fft / 2 + 1);
  std::vector<float> filterbank, window;
  // Absent tables are left to bind_whisper_tensors, which requires them.
  if (int status = read_optional_f32_table(*file, "frontend.mel_filterbank",
                                           static_cast<size_t>(hp.fe_num_mels) * bins, kCaller, filterbank))
    return status;
  if (int status =
          read_optional_f32_table(*file, "frontend.window", static_cast<size_t>(hp.fe_n_fft), kCaller, window))
    return status;
  if (int status = init_whisper_frontend(hp, std::move(filterbank), std::move(window), *model)) return status;
  if (int status = load_weights(*file, params, *model)) return status;

  set_whisper_capabilities(*model);
  model->set_languages({});
  if (int status = read_capability_flags(file->gguf, model->caps)) return status;
  if (int status = read_language_lists(file->gguf, *model)) return status;
  if (int status = bind_language_tokens(*model)) return status;

  model->load_us = elapsed_us(start);
  *out = model.release();
  return ZELCOR_OK;
}

int init_whisper_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out) {
  if (model == nullptr || params == nullptr || out == nullptr || model->ops != &whisper_ops())
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto session = std::make_unique<WhisperSession>();
  session->model = model;
  session->n_threads = params->n_threads;
  session->kv_cache_type = params->kv_cache_type;
  session->encoder_flash = true;
  session->decoder_flash = true;
  apply_flash_env(session->encoder_flash, session->decoder_flash);
  *out = session.release();
  return ZELCOR_OK;
}

}  // namespace zelcor::whisper
