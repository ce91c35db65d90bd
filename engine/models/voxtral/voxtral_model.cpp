#include "models/voxtral/voxtral_model.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/guarded_free.h"
#include "core/lm/session_kv_cache.h"
#include "core/model/mel_frontend_load.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "core/text/vocabulary_check.h"
#include "models/voxtral/voxtral_arch.h"

namespace zelcor::voxtral {
namespace {

constexpr const char* kCaller = "voxtral";

// The piece count against vocab_size, then the end token.
int check_vocabulary(const Tokenizer& vocab, VoxtralHparams& hp) {
  hp.n_vocab = static_cast<int32_t>(vocab.pieces.size());
  hp.bos_id = vocab.bos_id;
  hp.eos_id = vocab.eos_id;
  return check_decoder_vocabulary(vocab, hp.vocab_size, kCaller);
}

// The log-mel front end from the stt.frontend.* keys and the file's optional tables.
int init_frontend(const ModelFile& file, VoxtralModel& model) {
  const VoxtralHparams& hp = model.hp;
  MelFrontendConfig config;
  config.sample_rate = hp.sample_rate;
  config.num_mels = hp.num_mels;
  config.n_fft = hp.n_fft;
  config.win_length = hp.win_length;
  config.hop_length = hp.hop_length;
  config.pre_emphasis = hp.pre_emphasis;
  config.f_min = hp.f_min;
  config.f_max = hp.f_max;
  config.pad_mode = hp.pad_mode;
  config.window = hp.window;
  config.normalize = hp.normalize;
  config.global_log_mel_max = 1.5f;
  config.log_floor = 0.0f;
  config.frames_ceil = false;
  return load_mel_frontend(file, std::move(config), kCaller, model.frontend);
}

int load_weights(const ModelFile& file, const zelcor_model_load_params* params, VoxtralModel& model) {
  WeightLoadSteps steps;
  steps.bind = [&model](ggml_context* ctx) { return bind_tensors(ctx, model.hp, model.weights); };
  if (int status =
          load_model_weights(file, params, kCaller, steps, model, &model.weights_ctx, &model.weights_buffer))
    return status;
  return pack_decoder_gate_up(model.backend, decoder_shape(model.hp), model.weights.decoder, model.packed,
                              kCaller);
}

}  // namespace

VoxtralModel::~VoxtralModel() {
  if (weights_ctx != nullptr) ggml_free(weights_ctx);
  guarded_buffer_free(weights_buffer);
  packed.release();
}

VoxtralSession::~VoxtralSession() {
  cache.release();
  batch_cache.release();
}

void apply_model_defaults(zelcor_model& model) {
  model.caps.native_sample_rate = 16000;
  model.caps.max_timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  model.caps.supports_translate = true;
  model.feature_bits |= (uint64_t{1} << 3) | (uint64_t{1} << ZELCOR_FEATURE_INSTRUCT);
}

int lookup_special_ids(const Tokenizer& vocab, VoxtralSpecialIds& ids) {
  const std::pair<const char*, int32_t*> controls[] = {
      {"[INST]", &ids.inst},
      {"[BEGIN_AUDIO]", &ids.begin_audio},
      {"[/INST]", &ids.inst_end},
      {"[TRANSCRIBE]", &ids.transcribe},
  };
  for (const auto& [piece, id] : controls) {
    *id = vocab.token_to_id(piece);
    if (*id < 0) {
      log_printf(ZELCOR_LOG_ERROR, "voxtral: control token \"%s\" not in tokenizer", piece);
      return ZELCOR_ERR_GGUF_LOAD;
    }
  }
  ids.bos = vocab.bos_id;
  ids.eos = vocab.eos_id;
  if (ids.bos < 0 || ids.eos < 0) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral: tokenizer missing bos/eos id");
    return ZELCOR_ERR_GGUF_LOAD;
  }
  return ZELCOR_OK;
}

int load(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out) {
  if (file == nullptr || out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto start = std::chrono::steady_clock::now();
  auto model = std::make_unique<VoxtralModel>();
  model->ops = &voxtral_ops();
  model->variant = file->variant.empty() ? kDefaultVariant : file->variant;
  model->backend_name.clear();
  apply_model_defaults(*model);
  model->set_languages({});

  if (int status = read_capability_flags(file->gguf, model->caps)) return status;
  if (int status = read_language_lists(file->gguf, *model)) return status;
  if (int status = model->vocab.load(file->gguf)) return status;
  if (int status = read_hparams(file->gguf, model->hp)) return status;
  model->graph_layers = std::max(model->hp.enc_n_layers, model->hp.dec_n_layers);
  if (int status = max_audio_ms(model->hp, model->caps.max_audio_ms)) return status;
  if (int status = check_vocabulary(model->vocab, model->hp)) return status;
  if (int status = lookup_special_ids(model->vocab, model->ids)) return status;
  if (int status = init_frontend(*file, *model)) return status;
  if (int status = check_encoder_input(model->hp)) return status;
  if (int status = load_weights(*file, params, *model)) return status;

  model->load_us = elapsed_us(start);
  *out = model.release();
  return ZELCOR_OK;
}

int init_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out) {
  if (model == nullptr || params == nullptr || out == nullptr || model->ops != &voxtral_ops())
    return ZELCOR_ERR_INVALID_ARGUMENT;
  const VoxtralModel& m = *static_cast<const VoxtralModel*>(model);
  auto session = std::make_unique<VoxtralSession>();
  session->model = model;
  session->n_threads = params->n_threads;
  session->kv_cache_type = params->kv_cache_type;
  session->n_ctx = params->struct_size >= 20 ? params->n_ctx : 0;
  session->encoder_flash = true;
  session->decoder_flash = true;
  apply_flash_env(session->encoder_flash, session->decoder_flash);
  if (int status = init_session_kv_cache(session->cache, m.backend, kInitialCacheCapacity,
                                         decoder_shape(m.hp), params->kv_cache_type, kCaller))
    return status;
  *out = session.release();
  return ZELCOR_OK;
}

}  // namespace zelcor::voxtral
