#include "models/voxtral_realtime/voxtral_realtime_batch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/batch_runs.h"
#include "core/batch/thread_rules.h"
#include "core/lm/kv_cache.h"
#include "core/lm/session_kv_cache.h"
#include "core/model/weight_load.h"
#include "models/voxtral_realtime/voxtral_realtime_ada.h"
#include "models/voxtral_realtime/voxtral_realtime_decode.h"
#include "models/voxtral_realtime/voxtral_realtime_decoder.h"
#include "models/voxtral_realtime/voxtral_realtime_encode.h"
#include "models/voxtral_realtime/voxtral_realtime_encoder.h"
#include "models/voxtral_realtime/voxtral_realtime_graph_run.h"
#include "models/voxtral_realtime/voxtral_realtime_model.h"
#include "models/voxtral_realtime/voxtral_realtime_run.h"

namespace zelcor::voxtral_realtime {
namespace {

constexpr size_t kEncoderContextBytes = 64u << 20;
constexpr size_t kPrefillContextBytes = 64u << 20;
constexpr size_t kStepContextBytes = 32u << 20;
constexpr int32_t kSmallestBatchedCache = 1024;

using Clock = std::chrono::steady_clock;

void push_empty_batch_results(zelcor_session& session, const std::vector<int32_t>& status) {
  for (int32_t s : status) {
    BatchItemResult r;
    r.status = s;
    session.batch_results.push_back(std::move(r));
  }
}

// The first of 1024, 2048, ... above `longest`, at most the position cap when there is one.
int32_t batched_capacity(int32_t longest, int32_t position_cap) {
  int64_t capacity = kSmallestBatchedCache;
  while (capacity <= longest) capacity *= 2;
  if (position_cap >= 1) capacity = std::min<int64_t>(capacity, position_cap);
  return static_cast<int32_t>(capacity);
}

struct ItemMel {
  std::vector<float> frames;  // frame-major
  int32_t n_frames = 0;
};

int encode_batch(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model,
                 const std::vector<ItemMel>& mels, int32_t longest, BatchedItems& items) {
  const VoxtralRealtimeHparams& hp = model.hp;
  const int32_t n = static_cast<int32_t>(mels.size());
  if (int status = fresh_compute_ctx(session, kEncoderContextBytes)) return status;
  const BatchedEncoderGraph g =
      build_encoder_graph_batched(session.scratch_ctx, model.weights, hp, longest, n, session.encoder_flash);
  if (g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  const size_t bins = static_cast<size_t>(hp.num_mel_bins);
  std::vector<float> input(bins * static_cast<size_t>(longest) * static_cast<size_t>(n), 0.0f);
  for (int32_t i = 0; i < n; ++i) {
    if (items.active[static_cast<size_t>(i)])
      std::copy(mels[static_cast<size_t>(i)].frames.begin(), mels[static_cast<size_t>(i)].frames.end(),
                input.begin() +
                    static_cast<ptrdiff_t>(static_cast<size_t>(i) * bins * static_cast<size_t>(longest)));
  }
  std::vector<int32_t> positions(static_cast<size_t>(g.t_enc));
  std::iota(positions.begin(), positions.end(), 0);
  const std::vector<uint16_t> mask = sliding_window_mask(g.t_enc, hp.enc_sliding_window);
  auto fill = [&] {
    ggml_backend_tensor_set(g.mel_in, input.data(), 0, ggml_nbytes(g.mel_in));
    ggml_backend_tensor_set(g.positions, positions.data(), 0, ggml_nbytes(g.positions));
    ggml_backend_tensor_set(g.mask, mask.data(), 0, ggml_nbytes(g.mask));
  };
  const GraphMessages messages{"voxtral_realtime run_batch: encoder graph allocation failed — out of memory.",
                               "voxtral_realtime run_batch: encoder compute failed", false};
  if (int status = compute_graph(session, model, g.graph, fill, messages)) return status;
  std::vector<float> out(static_cast<size_t>(ggml_nelements(g.proj_out)));
  ggml_backend_tensor_get(g.proj_out, out.data(), 0, ggml_nbytes(g.proj_out));
  const size_t h = static_cast<size_t>(hp.hidden_size);
  for (int32_t i = 0; i < n; ++i) {
    const size_t ii = static_cast<size_t>(i);
    if (!items.active[ii]) continue;
    items.tokens[ii] = std::min(audio_tokens(hp, mels[ii].n_frames), g.n_tok);
    if (items.tokens[ii] <= 0) {
      items.active[ii] = 0;
      continue;
    }
    const auto first = out.begin() + static_cast<ptrdiff_t>(ii * static_cast<size_t>(g.n_tok) * h);
    items.embeds[ii].assign(first, first + static_cast<ptrdiff_t>(static_cast<size_t>(items.tokens[ii]) * h));
  }
  return ZELCOR_OK;
}

int prepare_batched_cache(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, int32_t n,
                          int32_t capacity) {
  const VoxtralRealtimeHparams& hp = model.hp;
  KvCache& kv = session.kv_batched;
  if (kv.k == nullptr || session.batched_n != n || session.batched_n_ctx < capacity) {
    kv.release();
    if (!causal_lm::kv_init_batched(kv, model.backend, capacity, hp.dec_head_dim, hp.dec_n_kv_heads,
                                    hp.dec_n_layers, n, decoder_kv_type(session.kv_cache_type))) {
      log_printf(ZELCOR_LOG_ERROR,
                 "voxtral_realtime run_batch: batched KV cache allocation failed — out of memory.");
      session.batched_n = 0;
      session.batched_n_ctx = 0;
      return ZELCOR_ERR_OUT_OF_MEMORY;
    }
    session.batched_n = n;
    session.batched_n_ctx = capacity;
  }
  ggml_backend_buffer_clear(kv.buffer, 0);
  return ZELCOR_OK;
}

int prefill_batch(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model,
                  const std::vector<int32_t>& prompt, BatchedItems& items) {
  const int32_t n = static_cast<int32_t>(items.active.size()), t = static_cast<int32_t>(prompt.size());
  const size_t h = static_cast<size_t>(model.hp.hidden_size);
  if (int status = fresh_compute_ctx(session, kPrefillContextBytes)) return status;
  const BatchedPrefillGraph g =
      build_prefill_graph_batched(session.scratch_ctx, model.weights, model.hp, session.kv_batched,
                                  session.ada.scale, t, n, session.decoder_flash);
  if (g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  std::vector<int32_t> ids, positions;
  std::vector<int64_t> slots;
  std::vector<float> audio(static_cast<size_t>(t) * static_cast<size_t>(n) * h, 0.0f);
  for (int32_t i = 0; i < n; ++i) {
    const size_t ii = static_cast<size_t>(i);
    ids.insert(ids.end(), prompt.begin(), prompt.end());
    for (int32_t p = 0; p < t; ++p) {
      positions.push_back(p);
      slots.push_back(p);
    }
    if (items.active[ii])
      std::copy_n(items.embeds[ii].begin(), static_cast<size_t>(t) * h,
                  audio.begin() + static_cast<ptrdiff_t>(ii * static_cast<size_t>(t) * h));
  }
  std::vector<uint16_t> mask(static_cast<size_t>(t) * static_cast<size_t>(t));
  causal_lm::prefill_mask(mask.data(), t, t, 0);
  const std::vector<int32_t> last(static_cast<size_t>(n), t - 1);
  auto fill = [&] {
    ggml_backend_tensor_set(g.input_ids, ids.data(), 0, ggml_nbytes(g.input_ids));
    ggml_backend_tensor_set(g.audio, audio.data(), 0, ggml_nbytes(g.audio));
    ggml_backend_tensor_set(g.positions, positions.data(), 0, ggml_nbytes(g.positions));
    ggml_backend_tensor_set(g.mask, mask.data(), 0, ggml_nbytes(g.mask));
    ggml_backend_tensor_set(g.kv_idx, slots.data(), 0, ggml_nbytes(g.kv_idx));
    ggml_backend_tensor_set(g.last_idx, last.data(), 0, ggml_nbytes(g.last_idx));
  };
  const GraphMessages messages{"voxtral_realtime run_batch: prefill graph allocation failed — out of memory.",
                               "voxtral_realtime run_batch: prefill compute failed", false};
  if (int status = compute_graph(session, model, g.graph, fill, messages)) return status;
  std::vector<int32_t> first(static_cast<size_t>(n));
  ggml_backend_tensor_get(g.argmax, first.data(), 0, ggml_nbytes(g.argmax));
  for (int32_t i = 0; i < n; ++i) {
    const size_t ii = static_cast<size_t>(i);
    items.last[ii] = first[ii];
    items.pos[ii] = t;
    if (items.active[ii]) items.out[ii].push_back(first[ii]);
  }
  return ZELCOR_OK;
}

int decode_batch(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, int32_t max_n_kv,
                 BatchedItems& items) {
  const int32_t n = static_cast<int32_t>(items.active.size());
  if (int status = fresh_compute_ctx(session, kStepContextBytes)) return status;
  const BatchedStepGraph g =
      build_step_graph_batched(session.scratch_ctx, model.weights, model.hp, session.kv_batched,
                               session.ada.scale, max_n_kv, n, session.decoder_flash);
  if (g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph)) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime run_batch: step graph allocation failed — out of memory.");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  return decode_steps_batched(session, g, n, max_n_kv, model.eos_id, model.hp.hidden_size, items);
}

}  // namespace

int decode_steps_batched(VoxtralRealtimeSession& session, const BatchedStepGraph& g, int32_t n_batch,
                         int32_t max_n_kv, int32_t eos, int32_t hidden, BatchedItems& items) {
  const size_t n = static_cast<size_t>(n_batch), h = static_cast<size_t>(hidden),
               kv = static_cast<size_t>(max_n_kv);
  const uint16_t open = ggml_fp32_to_fp16(0.0f), closed = ggml_fp32_to_fp16(-INFINITY);
  std::vector<int32_t> ids(n), positions(n), argmax(n);
  std::vector<int64_t> slots(n);
  std::vector<float> audio(n * h);
  std::vector<uint16_t> mask(n * kv, closed);
  std::vector<uint8_t> done(n, 1);
  for (size_t i = 0; i < n; ++i) {
    if (!items.active[i]) continue;
    done[i] = items.last[i] == eos || items.pos[i] >= items.tokens[i];
    const int32_t open_to = std::min(items.pos[i], max_n_kv - 1);
    std::fill_n(mask.begin() + static_cast<ptrdiff_t>(i * kv), open_to + 1, open);
  }
  while (std::find(done.begin(), done.end(), 0) != done.end()) {
    if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
    std::fill(audio.begin(), audio.end(), 0.0f);
    for (size_t i = 0; i < n; ++i) {
      ids[i] = items.last[i];
      positions[i] = items.pos[i];
      slots[i] = items.pos[i];
      if (items.active[i] && !items.embeds[i].empty()) {
        const int32_t row = items.tokens[i] < 2 ? 0 : std::min(items.pos[i], items.tokens[i] - 1);
        std::copy_n(items.embeds[i].begin() + static_cast<ptrdiff_t>(static_cast<size_t>(row) * h), h,
                    audio.begin() + static_cast<ptrdiff_t>(i * h));
      }
    }
    ggml_backend_tensor_set(g.input_ids, ids.data(), 0, ggml_nbytes(g.input_ids));
    ggml_backend_tensor_set(g.audio, audio.data(), 0, ggml_nbytes(g.audio));
    ggml_backend_tensor_set(g.positions, positions.data(), 0, ggml_nbytes(g.positions));
    ggml_backend_tensor_set(g.kv_idx, slots.data(), 0, ggml_nbytes(g.kv_idx));
    ggml_backend_tensor_set(g.mask, mask.data(), 0, ggml_nbytes(g.mask));
    if (ggml_backend_sched_graph_compute(session.scratch_sched, g.graph) != GGML_STATUS_SUCCESS) {
      log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime run_batch: step compute failed");
      return ZELCOR_ERR_BACKEND;
    }
    ggml_backend_tensor_get(g.argmax, argmax.data(), 0, ggml_nbytes(g.argmax));
    for (size_t i = 0; i < n; ++i) {
      if (!items.active[i] || done[i]) continue;
      items.last[i] = argmax[i];
      items.pos[i] += 1;
      if (argmax[i] == eos) {
        done[i] = 1;
        continue;
      }
      items.out[i].push_back(argmax[i]);
      if (items.pos[i] < items.tokens[i]) {
        if (items.pos[i] < max_n_kv) mask[i * kv + static_cast<size_t>(items.pos[i])] = open;
      } else {
        done[i] = 1;
      }
    }
  }
  return ZELCOR_OK;
}

int run_utterances_serially(zelcor_session* session, const float* const* samples, const int* n_samples, int n,
                            const zelcor_run_params* params) {
  return run_batch_serial(*session, samples, n_samples, n, [&](const float* clip, int32_t count) {
    return run(session, clip, count, params);
  });
}

int run_batch(zelcor_session* base, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || n_samples == nullptr || n < 1 || base->model == nullptr ||
      (base->model->backend == nullptr && base->model->backends.empty()))
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = *static_cast<VoxtralRealtimeSession*>(base);
  const auto& model = *static_cast<const VoxtralRealtimeModel*>(session.model);
  if (model.frontend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  debug_dump_init();
  if (!session.decoder_flash || debug_dump_enabled() || n == 1)
    return run_utterances_serially(base, samples, n_samples, n, params);
  const VoxtralRealtimeHparams& hp = model.hp;
  const size_t items_n = static_cast<size_t>(n);
  std::vector<int32_t> status(items_n, ZELCOR_ERR_INVALID_ARGUMENT);
  BatchedItems items;
  items.active.assign(items_n, 0);
  items.embeds.resize(items_n);
  items.tokens.assign(items_n, 0);
  items.last.assign(items_n, 0);
  items.pos.assign(items_n, 0);
  items.out.resize(items_n);

  const auto mel_start = Clock::now();
  std::vector<ItemMel> mels(items_n);
  int32_t longest = 0;
  for (size_t i = 0; i < items_n; ++i) {
    if (samples[i] == nullptr || n_samples[i] < 1) continue;
    const std::vector<float> clip = padded_clip(model, samples[i], n_samples[i], kRunDelay);
    std::vector<float> mel;
    int32_t bins = 0, frames = 0;
    if (model.frontend->compute(clip.data(), clip.size(), mel, bins, frames, session.n_threads, 0) != 0 ||
        bins != hp.num_mel_bins)
      continue;
    mels[i].frames = frame_major(mel, bins, frames);
    mels[i].n_frames = frames;
    items.active[i] = 1;
    longest = std::max(longest, frames);
  }
  const int64_t mel_us = elapsed_us(mel_start);
  if (longest <= 4) {
    push_empty_batch_results(session, status);
    return ZELCOR_OK;
  }
  const auto encode_start = Clock::now();
  if (int s = encode_batch(session, model, mels, longest, items)) return s;
  const int64_t encode_us = elapsed_us(encode_start);
  if (int s = compute_ada_scale(session, model, kRunDelay)) return s;

  const std::vector<int32_t> prompt = decoder_prompt(model, kRunDelay);
  const int32_t t_prompt = static_cast<int32_t>(prompt.size());
  int32_t longest_tokens = 0;
  for (size_t i = 0; i < items_n; ++i) {
    if (!items.active[i]) continue;
    if (items.tokens[i] <= t_prompt) {
      items.active[i] = 0;
    } else if (hp.dec_max_position_embeddings >= 1 && items.tokens[i] >= hp.dec_max_position_embeddings) {
      log_printf(
          ZELCOR_LOG_ERROR,
          "voxtral_realtime run_batch: utterance %d input too long — %d audio tokens exceed the model's "
          "%d-token absolute position cap (dec_max_position, ~2.9 h). Shorten the audio. See "
          "zelcor_capabilities.max_audio_ms.",
          static_cast<int>(i), items.tokens[i], hp.dec_max_position_embeddings);
      items.active[i] = 0;
      status[i] = ZELCOR_ERR_INPUT_TOO_LONG;
    } else {
      longest_tokens = std::max(longest_tokens, items.tokens[i]);
    }
  }
  if (longest_tokens <= t_prompt) {
    push_empty_batch_results(session, status);
    return ZELCOR_OK;
  }
  const int32_t capacity = batched_capacity(longest_tokens, hp.dec_max_position_embeddings);
  const int32_t max_n_kv = std::min(capacity, longest_tokens);
  if (int s = prepare_batched_cache(session, model, n, capacity)) return s;
  const auto decode_start = Clock::now();
  if (int s = prefill_batch(session, model, prompt, items)) return s;
  if (int s = decode_batch(session, model, max_n_kv, items)) return s;
  const int64_t decode_us = elapsed_us(decode_start);

  const int64_t decoded = std::max<int64_t>(1, std::count(items.active.begin(), items.active.end(), 1));
  for (size_t i = 0; i < items_n; ++i) {
    if (!items.active[i]) {
      push_empty_batch_results(session, {status[i]});
      continue;
    }
    BatchItemResult r;
    r.full_text = detokenize(model, items.out[i]);
    r.raw_text = model.vocab.decode(items.out[i].data(), static_cast<int64_t>(items.out[i].size()));
    r.timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
    r.has_result = true;
    r.status = ZELCOR_OK;
    SegmentResult segment;
    segment.t1_ms = hp.sample_rate > 0 ? static_cast<int64_t>(n_samples[i]) * 1000 / hp.sample_rate : 0;
    segment.text = r.full_text;
    r.segments.push_back(std::move(segment));
    r.mel_us = mel_us / decoded;
    r.encode_us = encode_us / decoded;
    r.decode_us = decode_us / decoded;
    session.batch_results.push_back(std::move(r));
  }
  return ZELCOR_OK;
}

}  // namespace zelcor::voxtral_realtime
