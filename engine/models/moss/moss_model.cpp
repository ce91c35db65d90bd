#include "models/moss/moss_model.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <ggml.h>

#include "core/backend/env_switches.h"
#include "core/backend/guarded_free.h"
#include "core/lm/session_kv_cache.h"
#include "core/model/gguf_kv.h"
#include "core/model/mel_frontend_load.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "core/text/vocabulary_check.h"
#include "models/moss/moss_arch.h"

namespace zelcor::moss {
namespace {

constexpr const char* kCaller = "moss";

// The piece count against vocab_size, then the end token.
int check_vocabulary(const Tokenizer& vocab, MossHparams& hp) {
  hp.n_vocab = static_cast<int32_t>(vocab.pieces.size());
  hp.bos_id = vocab.bos_id;
  hp.eos_id = vocab.eos_id;
  return check_decoder_vocabulary(vocab, hp.vocab_size, kCaller);
}

// Two mel hops per encoder frame, merge frames per audio token.
void set_context_sizing(MossModel& model) {
  const MossHparams& hp = model.hp;
  if (hp.max_position_embeddings < 1 || hp.hop_length < 1 || hp.sample_rate < 1) return;
  const double token_ms = 2.0 * hp.hop_length * hp.audio_merge_size * 1000.0 / hp.sample_rate;
  const auto fixed_prompt = static_cast<uint32_t>(hp.prompt_prefix.size() + hp.prompt_suffix.size());
  model.context_sizing = decoder_context_sizing(static_cast<uint32_t>(hp.max_position_embeddings),
                                                fixed_prompt, kGenerationReserve, token_ms, hp.dec_n_kv_heads,
                                                hp.dec_head_dim, hp.dec_n_layers);
}

// The log-mel front end from the stt.frontend.* keys and the file's optional tables.
int build_frontend(const ModelFile& file, MossModel& model) {
  const MossHparams& hp = model.hp;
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
  config.log_floor = 0.0f;
  config.frames_ceil = false;
  return load_mel_frontend(file, std::move(config), kCaller, model.frontend);
}

int load_weights(const ModelFile& file, const zelcor_model_load_params* params, MossModel& model) {
  WeightLoadSteps steps;
  steps.bind = [&model](ggml_context* ctx) { return bind_tensors(ctx, model.hp, model.weights); };
  if (int status =
          load_model_weights(file, params, kCaller, steps, model, &model.weights_ctx, &model.weights_buffer))
    return status;
  return pack_decoder_gate_up(model.backend, decoder_shape(model.hp), model.weights.decoder, model.packed,
                              kCaller);
}

}  // namespace

MossModel::~MossModel() {
  if (weights_ctx != nullptr) ggml_free(weights_ctx);
  guarded_buffer_free(weights_buffer);
  packed.release();
}

MossSession::~MossSession() {
  kv.release();
  kv_batched.release();
}

void apply_model_defaults(zelcor_model& model) {
  model.caps.native_sample_rate = 16000;
  model.caps.max_timestamp_kind = ZELCOR_TIMESTAMPS_SEGMENT;
  model.caps.supports_translate = false;
  model.feature_bits |= (uint64_t{1} << 3) | (uint64_t{1} << ZELCOR_FEATURE_DIARIZATION);
}

bool instruction_round_trips(const MossModel& model) {
  const MossHparams& hp = model.hp;
  if (hp.prompt_instruction.empty() || !model.vocab.can_encode()) return false;
  std::vector<int32_t> ids;
  try {
    if (model.vocab.encode(hp.prompt_instruction, ids) != ZELCOR_OK) return false;
  } catch (const std::exception&) {
    return false;  // text the tokenizer cannot take
  }
  std::vector<int32_t> rebuilt = hp.instruction_head;
  rebuilt.insert(rebuilt.end(), ids.begin(), ids.end());
  rebuilt.insert(rebuilt.end(), hp.instruction_tail.begin(), hp.instruction_tail.end());
  return rebuilt == hp.prompt_suffix;
}

int load(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out) {
  if (file == nullptr || out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto start = std::chrono::steady_clock::now();
  auto model = std::make_unique<MossModel>();
  model->ops = &moss_ops();
  model->variant = file->variant.empty() ? kDefaultVariant : file->variant;
  model->backend_name.clear();
  apply_model_defaults(*model);

  if (int status = read_capability_flags(file->gguf, model->caps)) return status;
  if (int status = read_language_lists(file->gguf, *model)) return status;
  if (int status = model->vocab.load(file->gguf)) return status;
  if (int status = kv_optional_str(file->gguf, "tokenizer.chat_template", kCaller, "", model->chat_template))
    return status;
  if (int status = read_hparams(file->gguf, model->hp)) return status;
  model->graph_layers = std::max(model->hp.enc_n_layers, model->hp.dec_n_layers);
  const uint64_t vocabulary_bit = uint64_t{1} << ZELCOR_FEATURE_VOCABULARY;
  if (instruction_round_trips(*model)) {
    model->feature_bits |= vocabulary_bit;
  } else {
    model->feature_bits &= ~vocabulary_bit;
  }
  if (int status = check_vocabulary(model->vocab, model->hp)) return status;
  set_context_sizing(*model);
  if (int status = build_frontend(*file, *model)) return status;
  if (int status = load_weights(*file, params, *model)) return status;

  model->load_us = elapsed_us(start);
  *out = model.release();
  return ZELCOR_OK;
}

int init_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out) {
  if (model == nullptr || params == nullptr || out == nullptr || model->ops != &moss_ops())
    return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto& m = static_cast<const MossModel&>(*model);
  auto session = std::make_unique<MossSession>();
  session->model = model;
  session->n_threads = params->n_threads;
  session->kv_cache_type = params->kv_cache_type;
  session->n_ctx = params->struct_size >= 20 ? params->n_ctx : 0;
  session->encoder_use_flash = true;
  session->decoder_use_flash = true;
  apply_flash_env(session->encoder_use_flash, session->decoder_use_flash);
  if (int status = init_session_kv_cache(session->kv, m.backend, kInitialCacheCapacity, decoder_shape(m.hp),
                                         params->kv_cache_type, kCaller))
    return status;
  *out = session.release();
  return ZELCOR_OK;
}

}  // namespace zelcor::moss
