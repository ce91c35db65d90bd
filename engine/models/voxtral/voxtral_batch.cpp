#include "models/voxtral/voxtral_batch.h"

#include <algorithm>
#include <chrono>
#include <string>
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
#include "core/lm/session_kv_cache.h"
#include "core/model/weight_load.h"
#include "models/voxtral/voxtral_budget.h"
#include "models/voxtral/voxtral_encode.h"
#include "models/voxtral/voxtral_encoder.h"
#include "models/voxtral/voxtral_model.h"
#include "models/voxtral/voxtral_prompt.h"
#include "models/voxtral/voxtral_result.h"
#include "models/voxtral/voxtral_run.h"

namespace zelcor::voxtral {
namespace {

constexpr const char* kCaller = "voxtral run_batch";
constexpr const char* kGraphCaller = "voxtral";
constexpr size_t kEncoderContextBytes = size_t{64} << 20;
constexpr size_t kStepContextBytes = size_t{32} << 20;

struct Utterance {
  bool ok = false;
  bool too_long = false;
  int32_t n_chunks = 0;
  std::vector<float> mel;
  int32_t n_frames = 0;
  std::vector<float> audio;  // n_audio rows of hidden_size
  int32_t n_audio = 0;
  VoxtralPrompt prompt;
};

// The whole batch's shape: the longest prompt and audio of the ok utterances, the budget and the
// cache rows.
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

// Whether the utterances can go through the batched graphs: both flash flags, more than one
// utterance, no tensor dump, no instruct task, and every utterance's audio tokens within one
// prefill chunk.
bool batchable(const VoxtralSession& session, const VoxtralModel& model, const float* const* samples,
               const int* counts, int n, const zelcor_run_params* params) {
  if (!session.decoder_flash || !session.encoder_flash || n == 1 || debug_dump_enabled()) return false;
  if (params != nullptr && params->task == ZELCOR_TASK_INSTRUCT) return false;
  const int32_t chunk = prefill_chunk_size();
  const ChunkGeometry geometry = chunk_geometry(model.hp);
  if (geometry.samples < 1 || geometry.tokens_per_chunk == 0) return true;
  for (int u = 0; u < n; ++u) {
    if (samples[u] == nullptr || counts[u] < 1) continue;
    const long long need =
        static_cast<long long>(geometry.tokens_per_chunk) * chunk_count(counts[u], geometry.samples);
    if (need > chunk) {
      log_printf(
          ZELCOR_LOG_DEBUG,
          "%s: utterance %d needs >= %lld prompt tokens (> %d) — running the batch serially so prefill can "
          "chunk",
          kCaller, u, need, chunk);
      return false;
    }
  }
  return true;
}

void compute_features(const VoxtralModel& model, const float* const* samples, const int* counts, int threads,
                      std::vector<Utterance>& utterances) {
  parallel_for(static_cast<int>(utterances.size()), threads, [&](int i) {
    Utterance& u = utterances[static_cast<size_t>(i)];
    if (samples[i] == nullptr || counts[i] < 1) return true;
    int32_t n_chunks = 0, n_frames = 0;
    if (compute_chunk_features(model, samples[i], counts[i], 1, kCaller, u.mel, n_chunks, n_frames) ==
        ZELCOR_OK) {
      u.n_chunks = n_chunks;
      u.n_frames = n_frames;
    }
    return true;
  });
}

// Allocates a built graph on the session's scheduler: 0, or 7 after `what` failed to allocate.
int allocate(VoxtralSession& session, ggml_cgraph* graph, const char* what) {
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, graph)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: %s graph allocation failed — out of memory.", kCaller, what);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  return ZELCOR_OK;
}

int compute(VoxtralSession& session, ggml_cgraph* graph) {
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  return ggml_backend_sched_graph_compute(session.scratch_sched, graph) == GGML_STATUS_SUCCESS
             ? ZELCOR_OK
             : ZELCOR_ERR_BACKEND;
}

// Every chunk of every utterance with features through one encoder graph, in utterance order and
// chunk order; each utterance's audio embeddings from its chunks' rows.
int encode_all(VoxtralSession& session, const VoxtralModel& model, std::vector<Utterance>& utterances,
               int64_t& encode_us) {
  const VoxtralHparams& hp = model.hp;
  const ChunkGeometry geometry = chunk_geometry(hp);
  const auto frames = static_cast<int32_t>(geometry.frames);
  struct Pair {
    size_t utterance;
    int32_t chunk;
  };
  std::vector<Pair> pairs;
  for (size_t i = 0; i < utterances.size(); ++i) {
    for (int32_t c = 0; c < utterances[i].n_chunks; ++c) pairs.push_back({i, c});
  }
  const size_t chunk_floats =
      static_cast<size_t>(geometry.tokens_per_chunk) * static_cast<size_t>(hp.hidden_size);
  const size_t image = static_cast<size_t>(frames) * static_cast<size_t>(hp.num_mel_bins);
  std::vector<float> mel(image * pairs.size());
  for (size_t p = 0; p < pairs.size(); ++p) {
    const Utterance& u = utterances[pairs[p].utterance];
    frames_of(u.mel, hp.num_mel_bins, u.n_frames, static_cast<int64_t>(pairs[p].chunk) * frames, frames,
              mel.data() + p * image);
  }
  if (!new_compute_ctx(session, kEncoderContextBytes)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: ggml_init (encoder) failed — out of memory.", kCaller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  const VoxtralBatchedEncoderGraph g =
      build_encoder_graph_batched(session.scratch_ctx, model.weights, hp, frames,
                                  static_cast<int32_t>(pairs.size()), session.encoder_flash);
  if (g.graph == nullptr || g.out == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = allocate(session, g.graph, "encoder")) return status;
  ggml_backend_tensor_set(g.mel_in, mel.data(), 0, ggml_nbytes(g.mel_in));
  const auto start = std::chrono::steady_clock::now();
  if (int status = compute(session, g.graph)) return status;
  encode_us = elapsed_us(start);
  std::vector<float> out(static_cast<size_t>(ggml_nelements(g.out)));
  ggml_backend_tensor_get(g.out, out.data(), 0, ggml_nbytes(g.out));
  for (Utterance& u : utterances) u.audio.assign(chunk_floats * static_cast<size_t>(u.n_chunks), 0.0f);
  for (size_t p = 0; p < pairs.size(); ++p) {
    Utterance& u = utterances[pairs[p].utterance];
    std::copy_n(out.begin() + static_cast<ptrdiff_t>(p * chunk_floats), chunk_floats,
                u.audio.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(pairs[p].chunk) * chunk_floats));
  }
  return ZELCOR_OK;
}

// Every encoded utterance's prompt and its length check.
void build_prompts(const VoxtralModel& model, const zelcor_run_params* params, const std::string& instruction,
                   int32_t context, std::vector<Utterance>& utterances) {
  const int32_t tokens_per_chunk = chunk_geometry(model.hp).tokens_per_chunk;
  for (size_t i = 0; i < utterances.size(); ++i) {
    Utterance& u = utterances[i];
    if (u.n_chunks < 1) continue;
    u.n_audio = u.n_chunks * tokens_per_chunk;
    if (build_prompt(model, instruction, params, u.n_audio, u.prompt) != ZELCOR_OK) continue;
    const auto t = static_cast<int32_t>(u.prompt.ids.size());
    if (!prompt_fits(t, context)) {
      log_printf(
          ZELCOR_LOG_ERROR,
          "%s: utterance %d input too long — %d audio tokens + %d prompt exceed the %d-token context (need "
          "%d incl. generation reserve). Shorten the audio (see zelcor_capabilities.max_audio_ms) or split "
          "it into segments.",
          kCaller, static_cast<int>(i), u.n_audio, t - u.n_audio, context, t + kGenerationReserve);
      u.too_long = true;
      continue;
    }
    u.ok = true;
  }
}

int prepare_batch_cache(VoxtralSession& session, const VoxtralModel& model, const BatchShape& shape) {
  const VoxtralHparams& hp = model.hp;
  return prepare_batched_cache(session.batch_cache, session.batch_n, session.batch_capacity, model.backend,
                               shape.n, shape.capacity, hp.dec_head_dim, hp.dec_n_kv_heads, hp.dec_n_layers,
                               decoder_kv_type(session.kv_cache_type), kCaller);
}

// Every ok prompt through the decoder at once: each utterance's first token.
int prefill(VoxtralSession& session, const VoxtralModel& model, const std::vector<Utterance>& utterances,
            std::vector<int32_t>& first, int64_t& prefill_us) {
  BatchedPrefillSetup setup;
  setup.session = &session;
  setup.weights = &model.weights.decoder;
  setup.hp = decoder_hparams(model.hp);
  setup.cache = &session.batch_cache;
  setup.flash = session.decoder_flash;
  setup.graph_caller = kGraphCaller;
  setup.caller = kCaller;
  std::vector<BatchedPrompt> prompts(utterances.size());
  for (size_t j = 0; j < utterances.size(); ++j) {
    const Utterance& u = utterances[j];
    if (u.ok) prompts[j] = {true, u.prompt.ids, u.prompt.prefix, u.audio.data(), u.n_audio};
  }
  const auto start = std::chrono::steady_clock::now();
  const int status = prefill_batched(setup, prompts, first);
  prefill_us = elapsed_us(start);
  return status;
}

// The decode of every ok utterance from its first token, which heads its list.
int decode(VoxtralSession& session, const VoxtralModel& model, const std::vector<Utterance>& utterances,
           const BatchShape& shape, const std::vector<int32_t>& first,
           std::vector<std::vector<int32_t>>& tokens, std::vector<uint8_t>& reasons, int64_t& decode_us) {
  std::vector<SequenceStart> starts(utterances.size());
  for (size_t j = 0; j < utterances.size(); ++j) {
    if (utterances[j].ok)
      starts[j] = {first[j], static_cast<int32_t>(utterances[j].prompt.ids.size()), true, true};
  }
  if (!new_compute_ctx(session, kStepContextBytes)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: ggml_init (step) failed — out of memory.", kCaller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  const BatchedStepGraph step = build_batched_step_graph(
      session.scratch_ctx, model.weights.decoder, decoder_hparams(model.hp), session.batch_cache,
      shape.capacity, shape.n, session.decoder_flash, kGraphCaller);
  if (step.graph == nullptr || step.next_tokens == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = allocate(session, step.graph, "step")) return status;
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  BatchedDecodeTimings timings;
  if (int status = run_batched_decode_lm(&session, session.scratch_sched, step, shape.n, shape.capacity,
                                         model.hp.eos_id, shape.budget, starts, tokens, &timings, &reasons))
    return status;
  decode_us += timings.elapsed_us;
  return ZELCOR_OK;
}

int failed_status(const Utterance& u) {
  return u.too_long ? ZELCOR_ERR_INPUT_TOO_LONG : ZELCOR_ERR_INVALID_ARGUMENT;
}

void append_results(VoxtralSession& session, const VoxtralModel& model, std::vector<Utterance>& utterances,
                    const int* counts, std::vector<std::vector<int32_t>>& tokens,
                    const std::vector<uint8_t>& reasons, const BatchTimes& times) {
  int64_t ok = 0;
  for (const Utterance& u : utterances) ok += u.ok ? 1 : 0;
  const int64_t share = std::max<int64_t>(ok, 1);
  for (size_t j = 0; j < utterances.size(); ++j) {
    if (!utterances[j].ok) {
      session.batch_results.push_back(status_item(failed_status(utterances[j])));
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

int run_serially(zelcor_session& session, const float* const* samples, const int* counts, int n,
                 const zelcor_run_params* params) {
  return run_batch_serial(session, samples, counts, n,
                          [&session, params](const float* buffer, int32_t count) {
                            return run(&session, buffer, count, params);
                          });
}

}  // namespace

int run_batch(zelcor_session* base, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || n_samples == nullptr || n < 1 || base->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = *static_cast<VoxtralSession*>(base);
  const auto& model = *static_cast<const VoxtralModel*>(session.model);
  if (model.backends.empty() || model.frontend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  debug_dump_init();
  if (!batchable(session, model, samples, n_samples, n, params))
    return run_serially(session, samples, n_samples, n, params);

  std::string instruction;
  build_instruction(params, instruction);
  const int threads = session.n_threads > 0 ? session.n_threads : resolve_n_threads(8);
  std::vector<Utterance> utterances(static_cast<size_t>(n));
  BatchTimes times;
  const auto features_start = std::chrono::steady_clock::now();
  compute_features(model, samples, n_samples, threads, utterances);
  times.mel_us = elapsed_us(features_start);
  std::vector<std::vector<int32_t>> tokens;
  std::vector<uint8_t> reasons;
  const bool any_features =
      std::any_of(utterances.begin(), utterances.end(), [](const Utterance& u) { return u.n_chunks >= 1; });
  if (!any_features) {
    append_results(session, model, utterances, n_samples, tokens, reasons, times);
    return ZELCOR_OK;
  }
  if (int status = ensure_scheduler(session, model, kCaller)) return status;
  if (int status = encode_all(session, model, utterances, times.encode_us)) return status;

  const int32_t context = context_limit(session.n_ctx, model.hp.max_position_embeddings);
  build_prompts(model, params, instruction, context, utterances);
  BatchShape shape;
  shape.n = n;
  for (const Utterance& u : utterances) {
    if (!u.ok) continue;
    shape.t = std::max(shape.t, static_cast<int32_t>(u.prompt.ids.size()));
    shape.max_audio = std::max(shape.max_audio, u.n_audio);
  }
  if (shape.t == 0) {
    append_results(session, model, utterances, n_samples, tokens, reasons, times);
    return ZELCOR_OK;
  }
  shape.budget = generation_budget(shape.max_audio, context, shape.t);
  shape.capacity = round_kv_capacity(shape.t + shape.budget, context);
  if (int status = prepare_batch_cache(session, model, shape)) return status;
  std::vector<int32_t> first;
  if (int status = prefill(session, model, utterances, first, times.decode_us)) return status;
  if (int status = decode(session, model, utterances, shape, first, tokens, reasons, times.decode_us))
    return status;
  append_results(session, model, utterances, n_samples, tokens, reasons, times);
  return ZELCOR_OK;
}

}  // namespace zelcor::voxtral
