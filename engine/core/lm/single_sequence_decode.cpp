#include "core/lm/single_sequence_decode.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/repetition_guard.h"
#include "core/encdec/enc_dec_session.h"
#include "core/lm/decoder_graph_budget.h"
#include "core/lm/single_sequence_graphs.h"
#include "core/model/model.h"
#include "core/model/session.h"

namespace zelcor {
namespace {

constexpr size_t kPrefillContextBytes = 16u << 20;
constexpr size_t kStepContextBytes = 8u << 20;

using Clock = std::chrono::steady_clock;

int64_t us_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

// A cache of at least `capacity` positions, cleared: the old one when it is large enough.
int prepare_cache(const SingleDecodeSetup& s, int32_t capacity) {
  KvCache& cache = *s.cache;
  if (cache.k != nullptr && cache.n_ctx >= capacity) {
    ggml_backend_buffer_clear(cache.buffer, 0);
    cache.n_filled = 0;
    cache.n_aux = 0;
    return ZELCOR_OK;
  }
  cache.release();
  if (causal_lm::kv_init(cache, s.model->backend, capacity, s.hp.head_dim, s.hp.n_head_kv,
                         static_cast<int32_t>(s.weights->layers.size()), s.kv_type))
    return ZELCOR_OK;
  log_printf(
      ZELCOR_LOG_ERROR,
      "%s: KV cache allocation failed (n_ctx=%d, %d kv-heads x %d head-dim x %d layers) — out of memory. "
      "Lower zelcor_session_params.n_ctx or shorten the audio.",
      s.caller, capacity, s.hp.n_head_kv, s.hp.head_dim, static_cast<int>(s.weights->layers.size()));
  return ZELCOR_ERR_OUT_OF_MEMORY;
}

void dump_prefill(const PrefillGraph& g) {
  if (!debug_dump_enabled()) return;
  for (ggml_tensor* tap : {g.token_emb, g.audio_injected, g.block0_out, g.block_last_out, g.before_head})
    dump_tensor(ggml_get_name(tap), tap, "decoder.prefill");
  dump_tensor("dec.logits_raw", g.logits, "decoder.prefill");
}

// A prompt's audio rows: at prefix .. prefix + t_enc - 1, or at `positions` when given.
struct AudioRows {
  const float* data = nullptr;
  int32_t t_enc = 0;
  int32_t prefix = 0;
  std::span<const int32_t> positions;

  bool scattered() const { return !positions.empty(); }
  // For every prompt row the audio row it takes, or -1.
  std::vector<int32_t> row_of(int32_t t_prompt) const {
    std::vector<int32_t> rows(static_cast<size_t>(t_prompt), -1);
    for (int32_t j = 0; j < t_enc; ++j) {
      const int32_t p = scattered() ? positions[static_cast<size_t>(j)] : prefix + j;
      if (p >= 0 && p < t_prompt) rows[static_cast<size_t>(p)] = j;
    }
    return rows;
  }
};

// Rows `first` .. `first + count - 1` of the prompt as audio rows at their placeholders (0
// elsewhere) and the matching keep mask (0 at the placeholders, 1 elsewhere).
void dense_audio_rows(const AudioRows& a, const std::vector<int32_t>& row_of, int32_t first, int32_t count,
                      int64_t hidden, std::vector<float>& audio, std::vector<float>& keep) {
  const size_t width = static_cast<size_t>(hidden);
  audio.assign(static_cast<size_t>(count) * width, 0.0f);
  keep.assign(static_cast<size_t>(count), 1.0f);
  for (int32_t j = 0; j < count; ++j) {
    const int32_t row = row_of[static_cast<size_t>(first + j)];
    if (row < 0) continue;
    std::copy_n(a.data + static_cast<size_t>(row) * width, width,
                audio.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(j) * width));
    keep[static_cast<size_t>(j)] = 0.0f;
  }
}

// The first index of the largest value.
int32_t host_argmax(const std::vector<float>& logits) {
  return static_cast<int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
}

// The prefill: the first generated token, or a status.
int prefill(const SingleDecodeSetup& s, std::span<const int32_t> prompt, const AudioRows& a, int32_t& first,
            SingleDecodeTimings& timings, Clock::time_point build_start) {
  zelcor_session& session = *s.session;
  if (!new_compute_ctx(session, decoder_context_bytes(*s.weights, kPrefillContextBytes))) {
    log_printf(ZELCOR_LOG_ERROR, "%s: ggml_init for compute_ctx failed", s.caller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  const int32_t t_prompt = static_cast<int32_t>(prompt.size());
  const PrefillShape shape{t_prompt, a.t_enc, a.prefix, t_prompt - a.prefix - a.t_enc, a.scattered()};
  const PrefillGraph g = build_prefill_graph(session.scratch_ctx, *s.weights, s.hp, *s.cache, shape, s.flash,
                                             s.last_row_only && !debug_dump_enabled(), s.graph_caller);
  if (g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = ensure_scheduler(session, *s.model, s.caller)) return status;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph)) {
    log_printf(ZELCOR_LOG_ERROR,
               "%s: prefill graph allocation failed (T_prompt=%d) — out of memory. Lower "
               "zelcor_session_params.n_ctx or shorten the audio.",
               s.caller, t_prompt);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  std::vector<int32_t> positions(static_cast<size_t>(t_prompt));
  for (int32_t i = 0; i < t_prompt; ++i) positions[static_cast<size_t>(i)] = i;
  std::vector<uint16_t> mask(static_cast<size_t>(t_prompt) * static_cast<size_t>(t_prompt));
  causal_lm::prefill_mask(mask.data(), t_prompt, t_prompt, 0);
  ggml_backend_tensor_set(g.input_ids, prompt.data(), 0, ggml_nbytes(g.input_ids));
  if (a.scattered()) {
    std::vector<float> audio, keep;
    dense_audio_rows(a, a.row_of(t_prompt), 0, t_prompt, g.audio->ne[0], audio, keep);
    ggml_backend_tensor_set(g.audio, audio.data(), 0, ggml_nbytes(g.audio));
    ggml_backend_tensor_set(g.keep, keep.data(), 0, ggml_nbytes(g.keep));
  } else {
    ggml_backend_tensor_set(g.audio, a.data, 0, ggml_nbytes(g.audio));
  }
  ggml_backend_tensor_set(g.positions, positions.data(), 0, ggml_nbytes(g.positions));
  ggml_backend_tensor_set(g.mask, mask.data(), 0, ggml_nbytes(g.mask));
  timings.prefill_build_us = us_since(build_start);
  const auto compute_start = Clock::now();
  const ggml_status status = ggml_backend_sched_graph_compute(session.scratch_sched, g.graph);
  timings.prefill_compute_us = us_since(compute_start);
  if (status != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "%s: prefill graph compute failed (%d)", s.caller, static_cast<int>(status));
    return ZELCOR_ERR_BACKEND;
  }
  s.cache->n_filled = t_prompt;
  dump_prefill(g);
  const auto logits_start = Clock::now();
  std::vector<float> logits(static_cast<size_t>(ggml_nelements(g.logits)));
  ggml_backend_tensor_get(g.logits, logits.data(), 0, ggml_nbytes(g.logits));
  first = host_argmax(logits);
  timings.logits_us = us_since(logits_start);
  return ZELCOR_OK;
}

// The prefill in chunks of `chunk` rows, each over the rows before it: the first generated token
// from the last chunk's logits, or a status.
int prefill_chunked(const SingleDecodeSetup& s, std::span<const int32_t> prompt, const AudioRows& a,
                    int32_t chunk, int32_t& first, SingleDecodeTimings& timings,
                    Clock::time_point build_start) {
  zelcor_session& session = *s.session;
  if (int status = ensure_scheduler(session, *s.model, s.caller)) return status;
  if (debug_dump_enabled())
    log_printf(ZELCOR_LOG_WARN,
               "%s: T_prompt=%zu exceeds the %d-token prefill chunk — only dec.logits_raw is dumped",
               s.caller, prompt.size(), chunk);
  const int32_t t_prompt = static_cast<int32_t>(prompt.size());
  const int64_t hidden = s.weights->token_embd->ne[0];
  const int32_t n_chunks = (t_prompt + chunk - 1) / chunk;
  const std::vector<int32_t> row_of = a.row_of(t_prompt);
  log_printf(ZELCOR_LOG_DEBUG, "%s: %d tokens in %d chunks of %d", s.caller, t_prompt, n_chunks, chunk);
  timings.prefill_build_us = us_since(build_start);
  for (int32_t c = 0; c < n_chunks; ++c) {
    const auto chunk_start = Clock::now();
    const int32_t n_past = c * chunk, t_chunk = std::min(chunk, t_prompt - n_past);
    const bool last = c + 1 == n_chunks;
    if (!new_compute_ctx(session, decoder_context_bytes(*s.weights, kPrefillContextBytes))) {
      log_printf(ZELCOR_LOG_ERROR, "%s: ggml_init for compute_ctx failed", s.caller);
      return ZELCOR_ERR_OUT_OF_MEMORY;
    }
    const PrefillChunkGraph g = build_prefill_chunk_graph(session.scratch_ctx, *s.weights, s.hp, *s.cache,
                                                          t_chunk, n_past, last, s.flash, s.graph_caller);
    if (g.graph == nullptr || (last && g.logits == nullptr)) return ZELCOR_ERR_GGUF_LOAD;
    ggml_backend_sched_reset(session.scratch_sched);
    if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph)) {
      log_printf(ZELCOR_LOG_ERROR, "%s: prefill chunk %d/%d graph allocation failed — out of memory.",
                 s.caller, c + 1, n_chunks);
      return ZELCOR_ERR_OUT_OF_MEMORY;
    }
    std::vector<int32_t> positions(static_cast<size_t>(t_chunk));
    std::vector<int64_t> rows(static_cast<size_t>(t_chunk));
    for (int32_t j = 0; j < t_chunk; ++j) {
      positions[static_cast<size_t>(j)] = n_past + j;
      rows[static_cast<size_t>(j)] = n_past + j;
    }
    std::vector<float> audio_rows, keep;
    dense_audio_rows(a, row_of, n_past, t_chunk, hidden, audio_rows, keep);
    std::vector<uint16_t> mask(static_cast<size_t>(n_past + t_chunk) * static_cast<size_t>(t_chunk));
    causal_lm::prefill_mask(mask.data(), n_past + t_chunk, t_chunk, n_past);
    ggml_backend_tensor_set(g.input_ids, prompt.data() + n_past, 0, ggml_nbytes(g.input_ids));
    ggml_backend_tensor_set(g.audio, audio_rows.data(), 0, ggml_nbytes(g.audio));
    ggml_backend_tensor_set(g.keep, keep.data(), 0, ggml_nbytes(g.keep));
    ggml_backend_tensor_set(g.positions, positions.data(), 0, ggml_nbytes(g.positions));
    ggml_backend_tensor_set(g.kv_idx, rows.data(), 0, ggml_nbytes(g.kv_idx));
    ggml_backend_tensor_set(g.mask, mask.data(), 0, ggml_nbytes(g.mask));
    timings.prefill_build_us += us_since(chunk_start);
    const auto compute_start = Clock::now();
    const ggml_status status = ggml_backend_sched_graph_compute(session.scratch_sched, g.graph);
    timings.prefill_compute_us += us_since(compute_start);
    if (status != GGML_STATUS_SUCCESS) {
      log_printf(ZELCOR_LOG_ERROR, "%s: prefill chunk %d/%d compute failed (%d)", s.caller, c + 1, n_chunks,
                 static_cast<int>(status));
      return ZELCOR_ERR_BACKEND;
    }
    s.cache->n_filled = n_past + t_chunk;
    if (last) {
      if (debug_dump_enabled()) dump_tensor("dec.logits_raw", g.logits, "decoder.prefill");
      const auto logits_start = Clock::now();
      std::vector<float> logits(static_cast<size_t>(ggml_nelements(g.logits)));
      ggml_backend_tensor_get(g.logits, logits.data(), 0, ggml_nbytes(g.logits));
      first = host_argmax(logits);
      timings.logits_us = us_since(logits_start);
    }
  }
  return ZELCOR_OK;
}

void profile_step_graph(const StepGraph& g, SingleDecodeProfile& profile) {
  const int n_nodes = ggml_graph_n_nodes(g.graph);
  profile.step_nodes = n_nodes;
  profile.max_n_kv = g.max_n_kv;
  profile.op_counts.assign(GGML_OP_COUNT, 0);
  for (int i = 0; i < n_nodes; ++i) ++profile.op_counts[static_cast<size_t>(ggml_graph_node(g.graph, i)->op)];
}

// A step graph over max_n_kv cache rows, allocated: 0, or its status.
int prepare_step_graph(const SingleDecodeSetup& s, int32_t max_n_kv, StepGraph& g) {
  zelcor_session& session = *s.session;
  if (!new_compute_ctx(session, decoder_context_bytes(*s.weights, kStepContextBytes))) {
    log_printf(ZELCOR_LOG_ERROR, "%s: compute context allocation failed — out of memory.", s.step_caller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  g = build_step_graph(session.scratch_ctx, *s.weights, s.hp, *s.cache, max_n_kv, s.flash, s.step_caller);
  if (g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph)) {
    log_printf(ZELCOR_LOG_ERROR,
               "%s: decode graph allocation failed — out of memory. Lower zelcor_session_params.n_ctx or "
               "shorten the audio.",
               s.step_caller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  return ZELCOR_OK;
}

// Doubles the step graph's rows up to the context, the cache grown first when it is smaller: 0, or
// 7 when the cache cannot grow, or the new graph's status.
int grow_step_graph(const SingleDecodeSetup& s, StepGraph& g) {
  const int32_t rows = static_cast<int32_t>(std::min<int64_t>(2 * static_cast<int64_t>(g.max_n_kv), s.context));
  KvCache& cache = *s.cache;
  if (cache.n_ctx < rows &&
      !causal_lm::kv_reserve(cache, s.model->backend, round_kv_capacity(rows, s.context), s.hp.head_dim,
                             s.hp.n_head_kv, static_cast<int32_t>(s.weights->layers.size()))) {
    log_printf(ZELCOR_LOG_ERROR,
               "%s: KV cache growth to %d positions failed — out of memory. Lower zelcor_session_params.n_ctx.",
               s.caller, rows);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  return prepare_step_graph(s, rows, g);
}

// The step loop after the first token: one graph built for max_n_kv rows and replayed, rebuilt
// for twice the rows when the decode reaches them.
int step_loop(const SingleDecodeSetup& s, int32_t t_prompt, int32_t max_n_kv, SingleDecodeOutcome& out) {
  zelcor_session& session = *s.session;
  SingleDecodeTimings& timings = out.timings;
  const auto setup_start = Clock::now();
  StepGraph g;
  if (int status = prepare_step_graph(s, max_n_kv, g)) return status;
  timings.step_setup_us = us_since(setup_start);
  if (s.profile != nullptr) profile_step_graph(g, *s.profile);
  const uint16_t hidden = ggml_fp32_to_fp16(-std::numeric_limits<float>::infinity());
  const uint16_t open = ggml_fp32_to_fp16(0.0f);
  std::vector<uint16_t> mask(static_cast<size_t>(max_n_kv), hidden);
  std::fill(mask.begin(), mask.begin() + std::min(t_prompt, max_n_kv), open);
  const auto loop_start = Clock::now();
  for (int32_t p = t_prompt; static_cast<int32_t>(out.tokens.size()) < s.max_new; ++p) {
    if (p >= g.max_n_kv) {
      if (g.max_n_kv >= s.context) break;
      const auto grow_start = Clock::now();
      if (int status = grow_step_graph(s, g)) return status;
      timings.step_setup_us += us_since(grow_start);
      mask.resize(static_cast<size_t>(g.max_n_kv), hidden);
    }
    const int32_t token = out.tokens.back();
    const int64_t row = p;
    mask[static_cast<size_t>(p)] = open;
    auto t0 = Clock::now();
    ggml_backend_tensor_set(g.input_id, &token, 0, sizeof(token));
    ggml_backend_tensor_set(g.position, &p, 0, sizeof(p));
    ggml_backend_tensor_set(g.kv_idx, &row, 0, sizeof(row));
    ggml_backend_tensor_set(g.mask, mask.data(), 0, ggml_nbytes(g.mask));
    timings.step_set_us += us_since(t0);
    t0 = Clock::now();
    const ggml_status status = ggml_backend_sched_graph_compute(session.scratch_sched, g.graph);
    const int64_t compute_us = us_since(t0);
    timings.step_compute_us += compute_us;
    if (s.profile != nullptr) s.profile->step_compute_us.push_back(compute_us);
    if (status != GGML_STATUS_SUCCESS) {
      log_printf(ZELCOR_LOG_ERROR, "%s: graph compute failed (%d)", s.step_caller, static_cast<int>(status));
      return ZELCOR_ERR_BACKEND;
    }
    s.cache->n_filled = p + 1;
    t0 = Clock::now();
    int32_t next = 0;
    ggml_backend_tensor_get(g.argmax, &next, 0, sizeof(next));
    timings.step_get_us += us_since(t0);
    out.tokens.push_back(next);
    if (next != s.eos && repetition_guard_stop(out.tokens, s.caller, ZELCOR_LOG_WARN)) {
      out.truncated = true;
      out.repetition = true;
      break;
    }
    if (s.abort_after_step && abort_requested(session)) return ZELCOR_ERR_ABORTED;
    if (next == s.eos) break;
  }
  timings.loop_us = us_since(loop_start);
  return ZELCOR_OK;
}

int32_t step_rows(int32_t needed, int32_t cache_rows) {
  return std::min(round_kv_capacity(needed, std::numeric_limits<int32_t>::max()), cache_rows);
}

int decode(const SingleDecodeSetup& s, std::span<const int32_t> prompt, const AudioRows& audio,
           SingleDecodeOutcome& out) {
  out = SingleDecodeOutcome{};
  if (s.profile != nullptr) *s.profile = SingleDecodeProfile{};
  const auto build_start = Clock::now();
  const int32_t t_prompt = static_cast<int32_t>(prompt.size());
  const int32_t reserved = s.reserve_new > 0 ? std::min(s.reserve_new, s.max_new) : s.max_new;
  const int32_t needed = t_prompt + reserved;
  if (int status = prepare_cache(s, round_kv_capacity(needed, s.context))) return status;
  int32_t first = 0;
  const int32_t chunk = prefill_chunk_size();
  if (int status = t_prompt > chunk ? prefill_chunked(s, prompt, audio, chunk, first, out.timings, build_start)
                                    : prefill(s, prompt, audio, first, out.timings, build_start))
    return status;
  out.tokens.push_back(first);
  if (first != s.eos) {
    if (int status = step_loop(s, t_prompt, step_rows(needed, s.cache->n_ctx), out)) return status;
  }
  if (out.tokens.back() != s.eos && !out.repetition) {
    out.truncated = true;
    log_printf(
        ZELCOR_LOG_WARN,
        "%s: output truncated at %d tokens — decode reached the generation budget before end-of-stream; "
        "the transcript may be incomplete.",
        s.caller, static_cast<int>(out.tokens.size()));
    repetition_guard_trim(out.tokens, s.caller, ZELCOR_LOG_WARN);
  }
  return ZELCOR_OK;
}

}  // namespace

int decode_single_sequence(const SingleDecodeSetup& s, std::span<const int32_t> prompt, int32_t prefix,
                           const float* audio, int32_t t_enc, SingleDecodeOutcome& out) {
  return decode(s, prompt, AudioRows{audio, t_enc, prefix, {}}, out);
}

int decode_single_sequence(const SingleDecodeSetup& s, std::span<const int32_t> prompt,
                           std::span<const int32_t> audio_positions, const float* audio,
                           SingleDecodeOutcome& out) {
  return decode(s, prompt, AudioRows{audio, static_cast<int32_t>(audio_positions.size()), 0, audio_positions},
                out);
}

int single_decode_status(const SingleDecodeOutcome& out) {
  if (out.repetition) return ZELCOR_ERR_REPETITION;
  if (out.truncated) return ZELCOR_ERR_OUTPUT_TRUNCATED;
  return ZELCOR_OK;
}

}  // namespace zelcor
