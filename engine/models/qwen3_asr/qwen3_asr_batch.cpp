#include "models/qwen3_asr/qwen3_asr_batch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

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
#include "core/limits/graph_budget.h"
#include "core/lm/batched_graphs.h"
#include "core/lm/batched_prefill.h"
#include "core/lm/decoder_graph_budget.h"
#include "core/lm/generation_budget.h"
#include "core/lm/session_kv_cache.h"
#include "models/qwen3_asr/qwen3_asr_chunking.h"
#include "models/qwen3_asr/qwen3_asr_encoder.h"
#include "models/qwen3_asr/qwen3_asr_model.h"
#include "models/qwen3_asr/qwen3_asr_prompt.h"
#include "models/qwen3_asr/qwen3_asr_run.h"

namespace zelcor::qwen3_asr {
namespace {

constexpr const char* kCaller = "qwen3_asr run_batch";
constexpr size_t kEncoderContextBytes = 16u << 20;
constexpr size_t kStepContextBytes = 16u << 20;
// The fixed prompt ids and the output tokens every utterance keeps room for.
constexpr int32_t kContextReserve = kFixedPromptIds + kOutputFloor;

using Clock = std::chrono::steady_clock;

int64_t us_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

double ms(int64_t us) { return static_cast<double>(us) / 1000.0; }

int refuse(int status, const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return status;
}

int serial(QwenAsrSession& session, const float* const* samples, const int* counts, int n,
           const zelcor_run_params* params) {
  return run_batch_serial(session, samples, counts, n, [&](const float* buffer, int32_t count) {
    return run(&session, buffer, count, params);
  });
}

// The rows of utterance b's chunks in the batched graph's mel input.
void fill_mel(std::vector<float>& mel_in, const std::vector<float>& mel, const QwenAsrHparams& hp,
              const QwenAsrChunking& chunking, int32_t b, int32_t n_chunks_max) {
  std::vector<float> chunks;
  chunk_mel(mel.data(), hp.enc_num_mel_bins, chunking.n_frames, chunking, chunks);
  const size_t image = static_cast<size_t>(chunking.chunk_frames) * static_cast<size_t>(hp.enc_num_mel_bins);
  std::copy(chunks.begin(), chunks.end(), mel_in.begin() + static_cast<ptrdiff_t>(b * n_chunks_max * image));
}

// A generation budget for the largest utterance, as the single run gives it.
int32_t batch_budget(const QwenAsrModel& model, int32_t a_max, int32_t context, int32_t t_max) {
  return generation_budget(model.context_sizing.ms_per_audio_token, a_max, context, t_max);
}

}  // namespace

int encode_all_batched(QwenAsrSession& session, const QwenAsrModel& model, const float* const* samples,
                       const int* n_samples, int n, std::vector<uint8_t>& valid,
                       std::vector<std::vector<float>>& embeddings, std::vector<int32_t>& n_audio,
                       int64_t& mel_us, int64_t& encode_us) {
  const QwenAsrHparams& hp = model.hp;
  const size_t count = static_cast<size_t>(n);
  valid.assign(count, 0);
  embeddings.assign(count, {});
  n_audio.assign(count, 0);
  std::vector<std::vector<float>> mels(count);
  std::vector<int32_t> frames(count, 0);
  const auto mel_start = Clock::now();
  const int threads = session.n_threads >= 1 ? session.n_threads : std::min(8, hardware_threads());
  parallel_for(n, threads, [&](int i) {
    if (samples[i] == nullptr || n_samples[i] <= 0) return false;
    int32_t mels_out = 0;
    if (model.frontend->compute(samples[i], static_cast<uint64_t>(n_samples[i]), mels[i], mels_out, frames[i],
                                1, 0) != 0)
      return false;
    valid[i] = 1;
    return true;
  });
  mel_us += us_since(mel_start);

  std::vector<QwenAsrChunking> chunking(count);
  int32_t n_chunks_max = 1;
  bool any = false;
  for (size_t i = 0; i < count; ++i) {
    if (!valid[i]) continue;
    chunking[i] = compute_chunking(frames[i], hp);
    if (chunking[i].n_chunks < 1 ||
        mels[i].size() != static_cast<size_t>(hp.enc_num_mel_bins) * static_cast<size_t>(frames[i])) {
      valid[i] = 0;
      continue;
    }
    n_audio[i] = chunking[i].n_audio_tokens;
    n_chunks_max = std::max(n_chunks_max, chunking[i].n_chunks);
    any = true;
  }
  if (!any) return ZELCOR_OK;

  if (!new_compute_ctx(session, stack_context_bytes(kEncoderContextBytes, hp.enc_n_layers)))
    return refuse(ZELCOR_ERR_OUT_OF_MEMORY, "qwen3_asr run_batch: ggml_init for compute_ctx failed");
  const QwenAsrBatchedEncoderGraph g = build_encoder_graph_batched(session.scratch_ctx, model.weights, hp,
                                                                   n_chunks_max, n, session.encoder_flash);
  if (g.graph == nullptr || g.out == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = ensure_scheduler(session, model, kCaller)) return status;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph))
    return refuse(ZELCOR_ERR_OUT_OF_MEMORY,
                  "qwen3_asr run_batch: encoder graph allocation failed — out of memory.");

  std::vector<float> mel_in(static_cast<size_t>(ggml_nelements(g.mel_in)), 0.0f);
  for (size_t i = 0; i < count; ++i)
    if (valid[i]) fill_mel(mel_in, mels[i], hp, chunking[i], static_cast<int32_t>(i), n_chunks_max);
  ggml_backend_tensor_set(g.mel_in, mel_in.data(), 0, ggml_nbytes(g.mel_in));
  const std::vector<float> positions = encoder_sinusoids(hp.enc_d_model, g.tokens_per_chunk);
  ggml_backend_tensor_set(g.pos_in, positions.data(), 0, ggml_nbytes(g.pos_in));
  const size_t slot = static_cast<size_t>(g.tokens_per_slot);
  std::vector<float> mask(slot * slot * count, -INFINITY);
  for (size_t i = 0; i < count; ++i) {
    const size_t open = valid[i] ? static_cast<size_t>(std::max(n_audio[i], 1)) : 1;
    for (size_t r = 0; r < slot; ++r)
      std::fill_n(mask.begin() + static_cast<ptrdiff_t>((i * slot + r) * slot), std::min(open, slot), 0.0f);
  }
  if (g.mask_in->type == GGML_TYPE_F16) {
    std::vector<ggml_fp16_t> half(mask.size());
    ggml_fp32_to_fp16_row(mask.data(), half.data(), static_cast<int64_t>(mask.size()));
    ggml_backend_tensor_set(g.mask_in, half.data(), 0, ggml_nbytes(g.mask_in));
  } else {
    ggml_backend_tensor_set(g.mask_in, mask.data(), 0, ggml_nbytes(g.mask_in));
  }
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const auto start = Clock::now();
  if (ggml_backend_sched_graph_compute(session.scratch_sched, g.graph) != GGML_STATUS_SUCCESS)
    return ZELCOR_ERR_BACKEND;
  encode_us += us_since(start);
  const size_t width = static_cast<size_t>(g.out->ne[0]);
  for (size_t i = 0; i < count; ++i) {
    if (!valid[i]) continue;
    embeddings[i].resize(width * static_cast<size_t>(n_audio[i]));
    ggml_backend_tensor_get(g.out, embeddings[i].data(), i * g.out->nb[2],
                            embeddings[i].size() * sizeof(float));
  }
  return ZELCOR_OK;
}

void finish_batch_item(BatchItemResult& item, const QwenAsrModel& model, std::vector<int32_t> tokens,
                       const std::vector<int32_t>* hint, int n_samples) {
  item = {};
  if (!tokens.empty() && tokens.back() == model.hp.eos_id) tokens.pop_back();
  item.raw_text = model.vocab.decode(tokens.data(), static_cast<int64_t>(tokens.size()));
  const bool forced = hint != nullptr && !hint->empty();
  ParsedAnswer answer;
  if (item.raw_text.size() >= 10) {
    answer = parse_answer(item.raw_text, forced);
  } else {
    answer.text = item.raw_text;
  }
  item.language = answer.language;
  item.full_text = answer.text;
  item.timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  SegmentResult segment;
  segment.t1_ms = static_cast<int64_t>(n_samples) * 1000 / model.hp.frontend.sample_rate;
  segment.text = std::move(answer.text);
  item.segments = {std::move(segment)};
  item.has_result = true;
  item.status = ZELCOR_OK;
}

int run_batch(zelcor_session* base, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || n_samples == nullptr || n < 1 || base->model == nullptr ||
      (base->model->backend == nullptr && base->model->backends.empty()))
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = *static_cast<QwenAsrSession*>(base);
  const auto& model = *static_cast<const QwenAsrModel*>(session.model);
  if (model.frontend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const bool dumping = debug_dump_init();
  if (n == 1 || !session.decoder_flash || dumping) return serial(session, samples, n_samples, n, params);
  const QwenAsrHparams& hp = model.hp;

  std::vector<int32_t> hint;
  const bool forced = params != nullptr && params->language != nullptr && params->language[0] != '\0';
  if (forced) {
    if (int status = language_hint_tokens(model.vocab, params->language, hint)) return status;
  }
  const int32_t n_hint = static_cast<int32_t>(hint.size());
  const int32_t context = run_context(hp.dec_max_position_embeddings, session.n_ctx);
  std::vector<int32_t> context_ids;
  if (context_prompt_tokens(model.vocab, params, std::max(context - kContextReserve - n_hint, 0),
                            context_ids) != 0)
    return serial(session, samples, n_samples, n, params);

  const auto enc_start = Clock::now();
  std::vector<uint8_t> valid;
  std::vector<std::vector<float>> embeddings;
  std::vector<int32_t> n_audio;
  int64_t mel_us = 0, encode_us = 0;
  if (int status = encode_all_batched(session, model, samples, n_samples, n, valid, embeddings, n_audio,
                                      mel_us, encode_us))
    return status;
  const int64_t enc_pass_us = us_since(enc_start);

  const size_t count = static_cast<size_t>(n);
  std::vector<int32_t> statuses(count, ZELCOR_ERR_INVALID_ARGUMENT);
  std::vector<BatchedPrompt> prompts(count);
  int32_t t_max = 0, a_max = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!valid[i]) continue;
    if (std::max(context - kContextReserve - n_hint - n_audio[i], 0) <
        static_cast<int32_t>(context_ids.size()))
      return serial(session, samples, n_samples, n, params);
    std::vector<int64_t> audio_positions;
    build_prompt(hp, model.chat, n_audio[i], context_ids, forced ? &hint : nullptr, prompts[i].ids,
                 audio_positions);
    prompts[i].prefix = audio_positions.empty() ? 0 : static_cast<int32_t>(audio_positions.front());
    const int32_t t_prompt = static_cast<int32_t>(prompts[i].ids.size());
    if (t_prompt + kOutputFloor > context) {
      log_printf(ZELCOR_LOG_ERROR,
                 "qwen3_asr run_batch: utterance %d input too long — %d audio + %d prompt tokens exceed the "
                 "%d-token context. See zelcor_capabilities.max_audio_ms.",
                 static_cast<int>(i), n_audio[i], t_prompt - n_audio[i], context);
      valid[i] = 0;
      statuses[i] = ZELCOR_ERR_INPUT_TOO_LONG;
      continue;
    }
    statuses[i] = ZELCOR_OK;
    prompts[i].active = true;
    prompts[i].audio = embeddings[i].data();
    prompts[i].n_audio = n_audio[i];
    t_max = std::max(t_max, t_prompt);
    a_max = std::max(a_max, n_audio[i]);
  }
  const int valid_count = static_cast<int>(std::count(valid.begin(), valid.end(), uint8_t{1}));
  if (valid_count == 0) {
    for (size_t i = 0; i < count; ++i) session.batch_results.push_back(status_item(statuses[i]));
    return ZELCOR_OK;
  }

  const int32_t max_new = batch_budget(model, a_max, context, t_max);
  const int32_t max_n_kv =
      std::min(round_kv_capacity(t_max + max_new, std::numeric_limits<int32_t>::max()), context);
  if (int status = prepare_batched_cache(session.kv_batched, session.batched_n, session.batched_n_ctx,
                                         model.backend, n, max_n_kv, hp.dec_head_dim, hp.dec_n_kv_heads,
                                         hp.dec_n_layers, decoder_kv_type(session.kv_cache_type), kCaller))
    return status;

  const auto prefill_start = Clock::now();
  std::vector<int32_t> first;
  BatchedPrefillSetup prefill;
  prefill.session = &session;
  prefill.weights = &model.weights.dec;
  prefill.hp = decoder_hparams(hp);
  prefill.cache = &session.kv_batched;
  prefill.flash = session.decoder_flash;
  prefill.graph_caller = "qwen3_asr";
  prefill.caller = kCaller;
  if (int status = prefill_batched(prefill, prompts, first)) return status;
  std::vector<SequenceStart> starts(count);
  for (size_t i = 0; i < count; ++i) {
    if (!valid[i]) continue;
    starts[i] = {first[i], static_cast<int32_t>(prompts[i].ids.size()), true};
  }
  const int64_t prefill_us = us_since(prefill_start);

  if (!new_compute_ctx(session, decoder_context_bytes(model.weights.dec, kStepContextBytes)))
    return refuse(ZELCOR_ERR_OUT_OF_MEMORY, "qwen3_asr run_batch: ggml_init for compute_ctx failed");
  const BatchedStepGraph step =
      build_batched_step_graph(session.scratch_ctx, model.weights.dec, decoder_hparams(hp), session.kv_batched,
                               max_n_kv, n, session.decoder_flash, "qwen3_asr");
  if (step.graph == nullptr || step.next_tokens == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, step.graph))
    return refuse(ZELCOR_ERR_OUT_OF_MEMORY,
                  "qwen3_asr run_batch: step graph allocation failed — out of memory.");
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  std::vector<std::vector<int32_t>> outputs;
  std::vector<uint8_t> reasons;
  BatchedDecodeTimings timings;
  // The first token counts against the budget; the loop appends the rest.
  if (int status = run_batched_decode_lm(&session, session.scratch_sched, step, n, max_n_kv, hp.eos_id,
                                         std::max(max_new - 1, 1), starts, outputs, &timings, &reasons))
    return status;

  const int64_t h = std::max(valid_count, 1);
  for (size_t i = 0; i < count; ++i) {
    if (!valid[i]) {
      session.batch_results.push_back(status_item(statuses[i]));
      continue;
    }
    std::vector<int32_t> tokens{first[i]};
    if (first[i] != hp.eos_id) tokens.insert(tokens.end(), outputs[i].begin(), outputs[i].end());
    BatchItemResult item;
    finish_batch_item(item, model, std::move(tokens), forced ? &hint : nullptr, n_samples[i]);
    if (first[i] != hp.eos_id) {
      if (int stopped = stopped_decode_status(session, reasons[i])) item.status = stopped;
    }
    item.mel_us = mel_us / h;
    item.encode_us = encode_us / h;
    item.decode_us = timings.elapsed_us / h;
    session.batch_results.push_back(std::move(item));
  }
  if (env_flag("ZELCOR_PERF_DEBUG")) {
    log_printf(ZELCOR_LOG_DEBUG,
               "qwen3_asr run_batch: n=%d valid=%d max_n_kv=%d steps=%d (all phases batched x%d)\n  "
               "enc_pass=%.1fms (mel=%.1f parallel + enc_compute=%.1f, 1 graph)\n  prefill_pass=%.1fms (1 "
               "batched graph: build/sched/compute/readback)\n  step_loop=%.1fms (%.2fms/step)",
               n, valid_count, max_n_kv, static_cast<int>(timings.n_steps), valid_count, ms(enc_pass_us),
               ms(mel_us), ms(encode_us), ms(prefill_us), ms(timings.elapsed_us),
               timings.n_steps > 0 ? ms(timings.elapsed_us) / static_cast<double>(timings.n_steps) : 0.0);
  }
  return ZELCOR_OK;
}

}  // namespace zelcor::qwen3_asr
