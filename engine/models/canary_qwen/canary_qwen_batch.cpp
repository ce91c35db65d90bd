#include "models/canary_qwen/canary_qwen_batch.h"
#include "core/lm/decoder_graph_budget.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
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
#include "models/canary_qwen/canary_qwen_budget.h"
#include "models/canary_qwen/canary_qwen_encode.h"
#include "models/canary_qwen/canary_qwen_model.h"
#include "models/canary_qwen/canary_qwen_publish.h"
#include "models/canary_qwen/canary_qwen_run.h"

namespace zelcor::canary_qwen {
namespace {

constexpr const char* kCaller = "canary_qwen run_batch";
constexpr size_t kStepContextBytes = size_t{16} << 20;

struct Utterance {
  bool prepared = false;
  int status = ZELCOR_ERR_INVALID_ARGUMENT;
  std::vector<float> mel;
  int32_t n_frames = 0;
  std::vector<float> audio;  // n_audio rows of hidden_size
  int32_t n_audio = 0;
  std::vector<int32_t> prompt;
};

// The whole batch's shape: the longest prepared prompt and audio, the budget and the cache rows.
struct BatchShape {
  int32_t n = 0;
  int32_t t = 0;
  int32_t max_audio = 0;
  int32_t budget = 0;
  int32_t capacity = 0;
};

struct BatchTimes {
  int64_t mel_us = 0;
  int64_t encode_us = 0;
  int64_t decode_us = 0;
};

int run_serially(zelcor_session& session, const float* const* samples, const int32_t* counts, int32_t n,
                 const zelcor_run_params* params) {
  return run_batch_serial(session, samples, counts, n, [&session, params](const float* buffer, int32_t count) {
    return run(&session, buffer, count, params);
  });
}

void compute_features(const CanaryQwenModel& model, const float* const* samples, const int32_t* counts,
                      int threads, std::vector<Utterance>& utterances) {
  parallel_for(static_cast<int>(utterances.size()), threads, [&](int i) {
    Utterance& u = utterances[static_cast<size_t>(i)];
    if (samples[i] == nullptr || counts[i] < 1) return true;
    int32_t n_mels = 0, n_frames = 0;
    const int32_t status =
        model.frontend->compute(samples[i], static_cast<uint64_t>(counts[i]), u.mel, n_mels, n_frames, 1, 0);
    if (status == ZELCOR_OK) {
      u.n_frames = n_frames;
    } else {
      log_printf(ZELCOR_LOG_ERROR, "%s: utterance %d: MelFrontend::compute failed (%s)", kCaller, i,
                 zelcor_status_string(static_cast<zelcor_status>(status)));
      u.status = status;
    }
    return true;
  });
}

// The encoder pass and the length check of every utterance with features, in order: 13 when
// aborted before one, else 0.
int prepare_utterances(CanaryQwenSession& session, const CanaryQwenModel& model, int32_t context,
                       std::vector<Utterance>& utterances, int64_t& encode_us) {
  for (size_t j = 0; j < utterances.size(); ++j) {
    if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
    Utterance& u = utterances[j];
    if (u.n_frames < 1) continue;
    session.mel.swap(u.mel);
    if (encode_audio(session, model, u.n_frames, u.n_audio) != ZELCOR_OK) continue;
    u.audio.swap(session.audio_embeddings);
    encode_us += session.encode_us;
    u.prompt = utterance_prompt(model.prompt, model.hp.audio_locator_id, u.n_audio);
    const auto t_prompt = static_cast<int32_t>(u.prompt.size());
    if (!prompt_fits(t_prompt, context)) {
      log_printf(ZELCOR_LOG_ERROR,
                 "%s: utterance %d input too long — %d audio + %d prompt tokens leave no room for output within the "
                 "%d-token context (need %d). Shorten the audio (see zelcor_capabilities.max_audio_ms) or split it.",
                 kCaller, static_cast<int>(j), u.n_audio, t_prompt - u.n_audio, context, t_prompt + kGenerationFloor);
      u.status = ZELCOR_ERR_INPUT_TOO_LONG;
      continue;
    }
    u.prepared = true;
  }
  return ZELCOR_OK;
}

// Allocates a built graph on the session's scheduler: 0, 4 for no graph, 7 when memory runs out.
int allocate(CanaryQwenSession& session, ggml_cgraph* graph) {
  if (graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, graph)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: graph allocation failed — out of memory.", kCaller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  return ZELCOR_OK;
}

// Every prepared prompt through the decoder at once: each utterance's first token.
int prefill(CanaryQwenSession& session, const CanaryQwenModel& model, const std::vector<Utterance>& utterances,
            std::vector<int32_t>& first) {
  std::vector<BatchedPrompt> prompts(utterances.size());
  for (size_t j = 0; j < utterances.size(); ++j) {
    const Utterance& u = utterances[j];
    if (!u.prepared) continue;
    prompts[j] = {true, u.prompt, static_cast<int32_t>(model.prompt.prefix.size()), u.audio.data(), u.n_audio};
  }
  if (int status = ensure_scheduler(session, model, kCaller)) return status;
  BatchedPrefillSetup setup;
  setup.session = &session;
  setup.weights = &model.weights.decoder;
  setup.hp = decoder_hparams(model.hp);
  setup.cache = &session.batch_cache;
  setup.flash = session.decoder_flash;
  setup.graph_caller = "canary_qwen";
  setup.caller = kCaller;
  return prefill_batched(setup, prompts, first);
}

// The decode of every prepared utterance from its first token, which heads its list.
int decode(CanaryQwenSession& session, const CanaryQwenModel& model, const std::vector<Utterance>& utterances,
           const BatchShape& shape, const std::vector<int32_t>& first, std::vector<std::vector<int32_t>>& tokens,
           std::vector<uint8_t>& reasons, int64_t& decode_us) {
  std::vector<SequenceStart> starts(utterances.size());
  for (size_t j = 0; j < utterances.size(); ++j) {
    if (!utterances[j].prepared) continue;
    starts[j] = {first[j], static_cast<int32_t>(utterances[j].prompt.size()), true, true};
  }
  if (!new_compute_ctx(session, decoder_context_bytes(model.weights.decoder, kStepContextBytes)))
    return ZELCOR_ERR_OUT_OF_MEMORY;
  const BatchedStepGraph step =
      build_batched_step_graph(session.scratch_ctx, model.weights.decoder, decoder_hparams(model.hp),
                               session.batch_cache, shape.capacity, shape.n, session.decoder_flash, "canary_qwen");
  if (step.next_tokens == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = allocate(session, step.graph)) return status;
  BatchedDecodeTimings timings;
  if (int status = run_batched_decode_lm(&session, session.scratch_sched, step, shape.n, shape.capacity,
                                         model.hp.eos_id, shape.budget, starts, tokens, &timings, &reasons))
    return status;
  decode_us = timings.elapsed_us;
  return ZELCOR_OK;
}

void append_results(CanaryQwenSession& session, const CanaryQwenModel& model, std::vector<Utterance>& utterances,
                    const int32_t* counts, std::vector<std::vector<int32_t>>& tokens,
                    const std::vector<uint8_t>& reasons, const BatchTimes& times) {
  int64_t prepared = 0;
  for (const Utterance& u : utterances) prepared += u.prepared ? 1 : 0;
  const int64_t share = std::max<int64_t>(prepared, 1);
  for (size_t j = 0; j < utterances.size(); ++j) {
    if (!utterances[j].prepared) {
      session.batch_results.push_back(status_item(utterances[j].status));
      continue;
    }
    session.reset_result();
    publish_transcript(session, model, std::move(tokens[j]), counts[j]);
    BatchItemResult r = capture_result(session, stopped_decode_status(session, reasons[j]));
    r.mel_us = times.mel_us / share;
    r.encode_us = times.encode_us / share;
    r.decode_us = times.decode_us / share;
    session.batch_results.push_back(std::move(r));
  }
  session.reset_result();
}

}  // namespace

int run_batch(zelcor_session* base, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || n_samples == nullptr || n < 1 || base->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = *static_cast<CanaryQwenSession*>(base);
  const auto& model = *static_cast<const CanaryQwenModel*>(session.model);
  if (model.backends.empty() || model.frontend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  debug_dump_init();
  if (!session.decoder_flash || n == 1 || debug_dump_enabled())
    return run_serially(session, samples, n_samples, n, params);

  const CanaryQwenHparams& hp = model.hp;
  const int32_t context = context_limit(session.n_ctx, hp.max_position_embeddings);
  const int threads = session.n_threads > 0 ? session.n_threads : resolve_n_threads(8);
  std::vector<Utterance> utterances(static_cast<size_t>(n));
  BatchTimes times;
  const auto features_start = std::chrono::steady_clock::now();
  compute_features(model, samples, n_samples, threads, utterances);
  times.mel_us = elapsed_us(features_start);
  if (int status = prepare_utterances(session, model, context, utterances, times.encode_us)) return status;

  BatchShape shape;
  shape.n = n;
  for (const Utterance& u : utterances) {
    if (!u.prepared) continue;
    shape.t = std::max(shape.t, static_cast<int32_t>(u.prompt.size()));
    shape.max_audio = std::max(shape.max_audio, u.n_audio);
  }
  std::vector<std::vector<int32_t>> tokens;
  std::vector<uint8_t> reasons;
  if (shape.t == 0) {
    append_results(session, model, utterances, n_samples, tokens, reasons, times);
    return ZELCOR_OK;
  }
  shape.max_audio = std::max(shape.max_audio, 1);
  shape.budget = generation_budget(model.context_sizing.ms_per_audio_token, shape.max_audio, context, shape.t);
  shape.capacity = round_kv_capacity(shape.t + shape.budget, context);
  if (int status = prepare_batched_cache(session.batch_cache, session.batch_n, session.batch_capacity, model.backend,
                                         shape.n, shape.capacity, hp.head_dim, hp.n_kv_heads, hp.dec_n_layers,
                                         decoder_kv_type(session.kv_cache_type), kCaller))
    return status;
  std::vector<int32_t> first;
  if (int status = prefill(session, model, utterances, first)) return status;
  if (int status = decode(session, model, utterances, shape, first, tokens, reasons, times.decode_us)) return status;
  append_results(session, model, utterances, n_samples, tokens, reasons, times);
  return ZELCOR_OK;
}

}  // namespace zelcor::canary_qwen
