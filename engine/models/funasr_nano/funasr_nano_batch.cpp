#include "models/funasr_nano/funasr_nano_batch.h"
#include "core/lm/decoder_graph_budget.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/batch_runs.h"
#include "core/batch/batched_decode.h"
#include "core/batch/parallel_for.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"
#include "core/lm/batched_prefill.h"
#include "core/lm/batched_graphs.h"
#include "core/lm/generation_budget.h"
#include "core/lm/session_kv_cache.h"
#include "models/funasr_nano/funasr_nano_encode.h"
#include "models/funasr_nano/funasr_nano_model.h"
#include "models/funasr_nano/funasr_nano_prompt.h"
#include "models/funasr_nano/funasr_nano_run.h"

namespace zelcor::funasr_nano {
namespace {

constexpr const char* kCaller = "funasr_nano run_batch";
constexpr size_t kStepContextBytes = 16u << 20;

using Clock = std::chrono::steady_clock;

int64_t us_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

int serial(FunAsrNanoSession& session, const float* const* samples, const int* counts, int n,
           const zelcor_run_params* params) {
  return run_batch_serial(session, samples, counts, n, [&](const float* buffer, int32_t count) {
    return run(&session, buffer, count, params);
  });
}

// One utterance's way through the batch.
struct Utterance {
  int status = ZELCOR_ERR_INVALID_ARGUMENT;
  std::vector<float> features;
  int32_t n_frames = 0;
  std::vector<float> audio;  // the adaptor's rows, [hidden, n_audio]
  BatchedPrompt prompt;
};

// Every utterance's LFR features on several threads; the model's front end is only read.
int64_t compute_all_features(const FunAsrNanoSession& session, const FunAsrNanoModel& model,
                             const float* const* samples, const int* counts, std::vector<Utterance>& items) {
  const auto start = Clock::now();
  const int threads = session.n_threads >= 1 ? session.n_threads : std::min(8, hardware_threads());
  parallel_for(static_cast<int>(items.size()), threads, [&](int i) {
    Utterance& u = items[static_cast<size_t>(i)];
    if (samples[i] == nullptr || counts[i] <= 0) return false;
    const int32_t n_frames = model.frontend->compute(samples[i], static_cast<uint64_t>(counts[i]), u.features);
    u.n_frames = std::max(n_frames, 0);
    return n_frames > 0;
  });
  return us_since(start);
}

}  // namespace

int run_batch(zelcor_session* base, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || n_samples == nullptr || n < 1 || base->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = *static_cast<FunAsrNanoSession*>(base);
  const auto& model = *static_cast<const FunAsrNanoModel*>(session.model);
  if ((model.backend == nullptr && model.backends.empty()) || model.frontend == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  debug_dump_init();
  if (!session.decoder_flash || n == 1 || debug_dump_enabled()) return serial(session, samples, n_samples, n, params);

  const FunAsrNanoHparams& hp = model.hp;
  const int32_t context = run_context(hp.dec_max_position_embeddings, session.n_ctx);
  BudgetedPrompt hotwords;
  if (build_hotword_block(model.vocab, params, context - kContextReserve, kCaller, hotwords) != ZELCOR_OK)
    return serial(session, samples, n_samples, n, params);
  const std::vector<int32_t>& block_ids = hotwords.vocabulary_ids;
  const char* language = params != nullptr ? params->language : nullptr;
  const bool itn_on = itn_requested(params);

  std::vector<Utterance> items(static_cast<size_t>(n));
  const int64_t features_us = compute_all_features(session, model, samples, n_samples, items);
  int64_t encode_us = 0;
  int32_t t_max = 0, a_max = 0;
  for (int k = 0; k < n; ++k) {
    if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
    Utterance& u = items[static_cast<size_t>(k)];
    if (u.n_frames < 1) continue;
    session.features = std::move(u.features);
    AudioTimes times;
    const int encoded = encode_audio(session, model, u.n_frames, times);
    encode_us += times.encoder_us + times.adaptor_us;
    if (encoded != ZELCOR_OK) continue;
    // Every adaptor row becomes one audio embedding, as in the single run.
    const int32_t n_audio = u.n_frames;
    if (std::max(context - kContextReserve - n_audio, 0) < static_cast<int32_t>(block_ids.size()))
      return serial(session, samples, n_samples, n, params);
    u.audio = session.adaptor_out;
    BatchedPrompt& p = u.prompt;
    if (build_prompt_tokens(model.vocab, model.chat, hotwords.vocabulary_text, language, itn_on, n_audio, p.ids,
                            p.prefix) != ZELCOR_OK)
      continue;
    const int32_t t_prompt = static_cast<int32_t>(p.ids.size());
    if (t_prompt + kOutputFloor > context) {
      log_printf(ZELCOR_LOG_ERROR,
                 "funasr_nano run_batch: utterance %d input too long — %d audio + %d prompt tokens leave no room "
                 "for output within the %d-token context (need %d). Shorten the audio (see "
                 "zelcor_capabilities.max_audio_ms) or split it.",
                 k, n_audio, t_prompt - n_audio, context, t_prompt + kOutputFloor);
      u.status = ZELCOR_ERR_INPUT_TOO_LONG;
      continue;
    }
    p.active = true;
    p.audio = u.audio.data();
    p.n_audio = n_audio;
    u.status = ZELCOR_OK;
    t_max = std::max(t_max, t_prompt);
    a_max = std::max(a_max, n_audio);
  }
  if (t_max == 0) {
    for (const Utterance& u : items) session.batch_results.push_back(status_item(u.status));
    return ZELCOR_OK;
  }

  const int32_t budget = generation_budget(model.context_sizing.ms_per_audio_token, a_max, context, t_max);
  const int32_t capacity =
      std::min(round_kv_capacity(t_max + budget, std::numeric_limits<int32_t>::max()), context);
  if (int status = prepare_batched_cache(session.kv_batched, session.batched_n, session.batched_n_ctx,
                                         model.backend, n, capacity, hp.dec_head_dim, hp.dec_n_kv_heads,
                                         hp.dec_n_layers, decoder_kv_type(session.kv_cache_type), kCaller))
    return status;

  std::vector<BatchedPrompt> prompts;
  for (const Utterance& u : items) prompts.push_back(u.prompt);
  BatchedPrefillSetup prefill;
  prefill.session = &session;
  prefill.weights = &model.weights.dec;
  prefill.hp = decoder_hparams(hp);
  prefill.cache = &session.kv_batched;
  prefill.flash = session.decoder_flash;
  prefill.graph_caller = "funasr_nano";
  prefill.caller = kCaller;
  std::vector<int32_t> first;
  if (int status = prefill_batched(prefill, prompts, first)) return status;
  std::vector<SequenceStart> starts(static_cast<size_t>(n));
  for (size_t k = 0; k < items.size(); ++k) {
    if (prompts[k].active)
      starts[k] = {first[k], static_cast<int32_t>(prompts[k].ids.size()), true, true};
  }

  if (!new_compute_ctx(session, decoder_context_bytes(model.weights.dec, kStepContextBytes))) {
    log_printf(ZELCOR_LOG_ERROR, "funasr_nano run_batch: ggml_init for compute_ctx failed");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  const BatchedStepGraph step = build_batched_step_graph(session.scratch_ctx, model.weights.dec, decoder_hparams(hp),
                                                         session.kv_batched, capacity, n, session.decoder_flash,
                                                         "funasr_nano");
  if (step.graph == nullptr || step.next_tokens == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, step.graph)) {
    log_printf(ZELCOR_LOG_ERROR, "funasr_nano run_batch: step graph allocation failed — out of memory.");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  std::vector<std::vector<int32_t>> outputs;
  std::vector<uint8_t> reasons;
  BatchedDecodeTimings timings;
  if (int status = run_batched_decode_lm(&session, session.scratch_sched, step, n, capacity, hp.eos_id, budget,
                                         starts, outputs, &timings, &reasons))
    return status;

  const int64_t active = std::max<int64_t>(
      std::count_if(prompts.begin(), prompts.end(), [](const BatchedPrompt& p) { return p.active; }), 1);
  for (size_t k = 0; k < items.size(); ++k) {
    if (!prompts[k].active) {
      session.batch_results.push_back(status_item(items[k].status));
      continue;
    }
    std::vector<int32_t>& tokens = outputs[k];
    if (!tokens.empty() && tokens.back() == hp.eos_id) tokens.pop_back();
    BatchItemResult item;
    item.raw_text = model.vocab.decode(tokens.data(), static_cast<int64_t>(tokens.size()));
    item.full_text = item.raw_text;
    item.timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
    item.has_result = true;
    SegmentResult segment;
    segment.t1_ms = static_cast<int64_t>(n_samples[k]) * 1000 / hp.frontend.sample_rate;
    segment.text = item.raw_text;
    item.segments = {std::move(segment)};
    item.status = stopped_decode_status(session, reasons[k]);
    item.mel_us = features_us / active;
    item.encode_us = encode_us / active;
    item.decode_us = timings.elapsed_us / active;
    session.batch_results.push_back(std::move(item));
  }
  return ZELCOR_OK;
}

}  // namespace zelcor::funasr_nano
