#include "models/granite_speech/granite_speech_batch.h"
#include "core/lm/decoder_graph_budget.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/batch_runs.h"
#include "core/batch/batched_decode.h"
#include "core/batch/parallel_for.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"
#include "core/lm/batched_graphs.h"
#include "core/lm/batched_prefill.h"
#include "core/lm/generation_budget.h"
#include "core/lm/session_kv_cache.h"
#include "core/model/weight_load.h"
#include "models/granite_speech/granite_speech_encode.h"
#include "models/granite_speech/granite_speech_features.h"
#include "models/granite_speech/granite_speech_model.h"
#include "models/granite_speech/granite_speech_prompt.h"
#include "models/granite_speech/granite_speech_result.h"
#include "models/granite_speech/granite_speech_run.h"

namespace zelcor::granite {
namespace {

constexpr const char* kCaller = "granite run_batch";
constexpr const char* kEncodeCaller = "granite encode_one";
constexpr const char* kGraphCaller = "granite";
constexpr size_t kStepContextBytes = size_t{32} << 20;
constexpr int32_t kFirstCapacity = 1024;

struct Utterance {
  std::vector<float> mel;
  int32_t frames = 0;
  AudioEncoding audio;
  std::vector<int32_t> prompt;  // the ids before the audio, n_audio placeholders, the ids after it
  int status = ZELCOR_ERR_INVALID_ARGUMENT;
  bool prepared = false;
};

// The shared prompt: the ids before and after the audio and the ids its keywords took.
struct SharedPrompt {
  std::vector<int32_t> before, after;
  int32_t keyword_count = 0;
};

struct BatchShape {
  int32_t n = 0;
  int32_t t = 0;          // the longest prepared prompt
  int32_t max_audio = 0;  // the most audio tokens of a prepared utterance
  int32_t budget = 0;
  int32_t capacity = 0;
};

struct BatchTimes {
  int64_t mel_us = 0;
  int64_t encode_us = 0;
  int64_t prefill_us = 0;
  int64_t loop_us = 0;
};

double as_ms(int64_t us) { return static_cast<double>(us) / 1000.0; }

int run_serially(GraniteSession& session, const float* const* samples, const int* counts, int n,
                 const zelcor_run_params* params) {
  return run_batch_serial(session, samples, counts, n,
                          [&session, params](const float* buffer, int32_t count) {
                            return run(&session, buffer, count, params);
                          });
}

void compute_features(const GraniteModel& model, const float* const* samples, const int* counts, int threads,
                      std::vector<Utterance>& utterances) {
  parallel_for(static_cast<int>(utterances.size()), threads, [&](int i) {
    Utterance& u = utterances[static_cast<size_t>(i)];
    int32_t frames = 0;
    if (samples[i] == nullptr || counts[i] < 1) return true;
    const int status = stack_mel_frames(*model.frontend, samples[i], counts[i], 1, u.mel, frames);
    if (status == ZELCOR_OK) {
      u.frames = frames;
    } else {
      log_printf(ZELCOR_LOG_ERROR, "%s: utterance %d: the mel front end failed (%s)", kCaller, i,
                 zelcor_status_string(static_cast<zelcor_status>(status)));
      u.status = status;
    }
    return true;
  });
}

// Whether utterance k's own keyword budget, the one run gives it, holds the shared prompt's keywords.
bool keywords_fit(const SharedPrompt& shared, int32_t context, int32_t n_audio) {
  return shared.keyword_count <= std::max(0, context - kContextReserve - n_audio);
}

// Utterance k's prompt and its length check: prepared, or status 17 when it leaves no room for the
// output.
void prepare_prompt(const SharedPrompt& shared, int32_t context, int k, Utterance& u) {
  const int32_t n_audio = u.audio.n_audio;
  u.prompt = shared.before;
  u.prompt.resize(u.prompt.size() + static_cast<size_t>(n_audio), 0);
  u.prompt.insert(u.prompt.end(), shared.after.begin(), shared.after.end());
  const int32_t t_prompt = static_cast<int32_t>(u.prompt.size());
  if (t_prompt + kGenerationFloor > context) {
    log_printf(
        ZELCOR_LOG_ERROR,
        "%s: utterance %d input too long — %d audio + %d prompt tokens leave no room for output within "
        "the %d-token context (need %d). Shorten the audio (see zelcor_capabilities.max_audio_ms) or "
        "split it.",
        kCaller, k, n_audio, t_prompt - n_audio, context, t_prompt + kGenerationFloor);
    u.status = ZELCOR_ERR_INPUT_TOO_LONG;
    return;
  }
  u.status = ZELCOR_OK;
  u.prepared = true;
}

// The smallest power of two from kFirstCapacity that holds `needed` rows, at most `context`.
int32_t batch_capacity(int32_t needed, int32_t context) {
  int64_t rows = kFirstCapacity;
  while (rows < needed) rows *= 2;
  return static_cast<int32_t>(std::min<int64_t>(rows, context));
}

BatchShape batch_shape(const GraniteModel& model, const zelcor_run_params* params,
                       const std::vector<Utterance>& utterances, int32_t context) {
  BatchShape shape;
  shape.n = static_cast<int32_t>(utterances.size());
  for (const Utterance& u : utterances) {
    if (!u.prepared) continue;
    shape.t = std::max(shape.t, static_cast<int32_t>(u.prompt.size()));
    shape.max_audio = std::max(shape.max_audio, u.audio.n_audio);
  }
  const int32_t budget =
      std::max(generation_budget(model, params, std::max(shape.max_audio, 1)), kGenerationFloor);
  shape.budget = std::max(std::min(budget, context - shape.t), 0);
  shape.capacity = batch_capacity(shape.t + shape.budget, context);
  return shape;
}

int prefill(GraniteSession& session, const GraniteModel& model, const std::vector<Utterance>& utterances,
            int32_t prefix, std::vector<int32_t>& first) {
  BatchedPrefillSetup setup;
  setup.session = &session;
  setup.weights = &model.weights.dec;
  setup.hp = decoder_hparams(model.hp);
  setup.cache = &session.kv_batched;
  setup.flash = session.decoder_flash;
  setup.graph_caller = kGraphCaller;
  setup.caller = kCaller;
  std::vector<BatchedPrompt> prompts(utterances.size());
  for (size_t k = 0; k < utterances.size(); ++k) {
    const Utterance& u = utterances[k];
    if (u.prepared) prompts[k] = {true, u.prompt, prefix, u.audio.embeddings.data(), u.audio.n_audio};
  }
  return prefill_batched(setup, prompts, first);
}

// Every prepared utterance decoded from its first token, which heads its list.
int decode(GraniteSession& session, const GraniteModel& model, const std::vector<Utterance>& utterances,
           const BatchShape& shape, const std::vector<int32_t>& first,
           std::vector<std::vector<int32_t>>& tokens, std::vector<uint8_t>& reasons,
           BatchedDecodeTimings& timings) {
  std::vector<SequenceStart> starts(utterances.size());
  for (size_t k = 0; k < utterances.size(); ++k) {
    if (utterances[k].prepared)
      starts[k] = {first[k], static_cast<int32_t>(utterances[k].prompt.size()), true, true};
  }
  if (!new_compute_ctx(session, decoder_context_bytes(model.weights.dec, kStepContextBytes))) {
    log_printf(ZELCOR_LOG_ERROR, "%s: step compute context allocation failed — out of memory.", kCaller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  const BatchedStepGraph step = build_batched_step_graph(
      session.scratch_ctx, model.weights.dec, decoder_hparams(model.hp), session.kv_batched, shape.capacity,
      shape.n, session.decoder_flash, kGraphCaller);
  if (step.graph == nullptr || step.next_tokens == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, step.graph)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: batched step graph allocation failed — out of memory.", kCaller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  return run_batched_decode_lm(&session, session.scratch_sched, step, shape.n, shape.capacity,
                               model.hp.eos_id, shape.budget, starts, tokens, &timings, &reasons);
}

// One result per utterance; the times are shared equally by the prepared utterances, the decode
// time holding the prefill and the step loop.
void append_results(GraniteSession& session, const GraniteModel& model, const zelcor_run_params* params,
                    const std::vector<Utterance>& utterances, const int* counts,
                    std::vector<std::vector<int32_t>>& tokens, const std::vector<uint8_t>& reasons,
                    const BatchTimes& times) {
  const int64_t share = std::max<int64_t>(
      std::count_if(utterances.begin(), utterances.end(), [](const Utterance& u) { return u.prepared; }), 1);
  for (size_t k = 0; k < utterances.size(); ++k) {
    if (!utterances[k].prepared) {
      session.batch_results.push_back(status_item(utterances[k].status));
      continue;
    }
    BatchItemResult item;
    write_batch_item(decoded_transcript(model, params, std::move(tokens[k]), counts[k]), item);
    item.has_result = true;
    if (int stopped = stopped_decode_status(session, reasons[k])) item.status = stopped;
    item.mel_us = times.mel_us / share;
    item.encode_us = times.encode_us / share;
    item.decode_us = (times.prefill_us + times.loop_us) / share;
    session.batch_results.push_back(std::move(item));
  }
}

}  // namespace

int run_batch(zelcor_session* base, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || n_samples == nullptr || n < 1 || base->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = *static_cast<GraniteSession*>(base);
  const auto& model = *static_cast<const GraniteModel*>(session.model);
  if (model.backends.empty() || model.frontend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const bool dumping = debug_dump_init();
  if (!session.decoder_flash || n == 1 || dumping)
    return run_serially(session, samples, n_samples, n, params);

  const int32_t context = decoder_context(model, session);
  SharedPrompt shared;
  if (build_prompt(model, params, context - kContextReserve, shared.before, shared.after,
                   &shared.keyword_count) != ZELCOR_OK)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  const int threads = session.n_threads > 0 ? session.n_threads : resolve_n_threads(8);
  std::vector<Utterance> utterances(static_cast<size_t>(n));
  BatchTimes times;
  const auto features_start = std::chrono::steady_clock::now();
  compute_features(model, samples, n_samples, threads, utterances);
  times.mel_us = elapsed_us(features_start);

  for (int k = 0; k < n; ++k) {
    if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
    Utterance& u = utterances[static_cast<size_t>(k)];
    if (u.frames < 1) continue;
    if (encode_audio(session, model, u.mel, u.frames, kEncodeCaller, false, u.audio) != ZELCOR_OK) continue;
    times.encode_us += u.audio.encoder_us + u.audio.projector_us;
    if (u.audio.n_audio < 1) continue;
    if (!keywords_fit(shared, context, u.audio.n_audio))
      return run_serially(session, samples, n_samples, n, params);
    prepare_prompt(shared, context, k, u);
  }

  const BatchShape shape = batch_shape(model, params, utterances, context);
  std::vector<std::vector<int32_t>> tokens;
  std::vector<uint8_t> reasons;
  if (shape.t == 0) {
    append_results(session, model, params, utterances, n_samples, tokens, reasons, times);
    return ZELCOR_OK;
  }
  const GraniteHparams& hp = model.hp;
  if (int status = prepare_batched_cache(session.kv_batched, session.batched_n, session.batched_n_ctx,
                                         model.backend, n, shape.capacity, hp.dec_head_dim, hp.dec_n_kv_heads,
                                         hp.dec_n_layers, decoder_kv_type(session.kv_cache_type), kCaller))
    return status;
  const auto prefill_start = std::chrono::steady_clock::now();
  std::vector<int32_t> first;
  if (int status = prefill(session, model, utterances, static_cast<int32_t>(shared.before.size()), first))
    return status;
  times.prefill_us = elapsed_us(prefill_start);
  BatchedDecodeTimings timings;
  if (int status = decode(session, model, utterances, shape, first, tokens, reasons, timings)) return status;
  times.loop_us = timings.elapsed_us;

  if (env_flag("ZELCOR_PERF_DEBUG")) {
    size_t longest = 0;
    for (const auto& t : tokens) longest = std::max(longest, t.size());
    log_printf(ZELCOR_LOG_DEBUG,
               "%s: n=%d max_n_kv=%d steps=%d max_T_prompt=%d n_audio_max=%d\n  mel=%.1fms enc+proj=%.1fms "
               "(serial x%d)  prefill=%.1fms (batched)  step_loop=%.1fms (%.2fms/step, batched)",
               kCaller, n, shape.capacity, static_cast<int>(longest), shape.t, std::max(shape.max_audio, 1),
               as_ms(times.mel_us), as_ms(times.encode_us), n, as_ms(times.prefill_us), as_ms(times.loop_us),
               longest > 0 ? as_ms(times.loop_us) / static_cast<double>(longest) : 0.0);
  }
  append_results(session, model, params, utterances, n_samples, tokens, reasons, times);
  return ZELCOR_OK;
}

}  // namespace zelcor::granite
