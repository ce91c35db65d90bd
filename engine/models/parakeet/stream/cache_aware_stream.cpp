#include "models/parakeet/stream/cache_aware_stream.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/thread_rules.h"
#include "core/conformer/aligned_chunks.h"
#include "core/conformer/fastconformer_encoder.h"
#include "core/encdec/enc_dec_session.h"
#include "core/model/session.h"
#include "models/parakeet/decode/transducer_decode.h"
#include "models/parakeet/parakeet_model.h"
#include "models/parakeet/parakeet_result.h"
#include "models/parakeet/parakeet_run.h"
#include "models/parakeet/stream/stream_caches.h"
#include "models/parakeet/stream/stream_encoder.h"
#include "models/parakeet/stream/stream_report.h"

namespace zelcor::parakeet {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCaller = "parakeet stream";

int64_t elapsed_us(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

AlignedChunks chunking(const StreamGeometry& g) {
  return {g.first_chunk, g.later_chunk, g.pre_cache, g.later_drop};
}

// Features of the whole sample buffer into state.mel: the front end's status (1: no frame yet).
int buffer_features(ParakeetSession& session, const ParakeetModel& model, int32_t& frames) {
  ParakeetStreamState& st = session.stream;
  const auto start = Clock::now();
  int32_t mels = 0;
  frames = 0;
  const int32_t status = model.frontend->compute(st.samples.data(), st.samples.size(), st.mel, mels, frames,
                                                 session.n_threads, 0);
  session.mel_us += elapsed_us(start);
  return status;
}

// The chunk's mel input: n_mels rows of the frames [begin, end) counted from the stream's start,
// taken from the buffer whose first frame is `offset`; frames before the stream read as zeros.
void gather_chunk(ParakeetStreamState& st, int32_t n_mels, int32_t buffer_frames, int32_t offset, int32_t begin,
                  int32_t end) {
  const auto width = static_cast<size_t>(end - begin);
  st.chunk.assign(static_cast<size_t>(n_mels) * width, 0.0f);
  for (int32_t frame = std::max(begin, 0); frame < end; ++frame) {
    const int32_t local = frame - offset;
    if (local < 0 || local >= buffer_frames) continue;
    for (int32_t r = 0; r < n_mels; ++r) {
      st.chunk[static_cast<size_t>(r) * width + static_cast<size_t>(frame - begin)] =
          st.mel[static_cast<size_t>(r) * static_cast<size_t>(buffer_frames) + static_cast<size_t>(local)];
    }
  }
}

int run_chunk(ParakeetSession& session, const ParakeetModel& model, int32_t buffer_frames, int32_t new_frames) {
  ParakeetStreamState& st = session.stream;
  const int32_t offset = static_cast<int32_t>(st.dropped / model.hp.hop_length);
  ChunkSpan span = aligned_chunk_span(chunking(st.geometry), st.consumed, st.first_chunk);
  span.end = st.consumed + new_frames;
  gather_chunk(st, model.hp.num_mels, buffer_frames, offset, span.begin, span.end);
  st.first_chunk = false;
  return stream_step(session, model, st.chunk.data(), span.end - span.begin, span.drop, new_frames);
}

// Copies a layer's next cache into the session's; false when the graph has none.
bool carry(ggml_tensor* out, ggml_tensor* cache) {
  if (out == nullptr || out->buffer == nullptr || cache == nullptr) return false;
  ggml_backend_tensor_copy(out, cache);
  return true;
}

int carry_caches(const StreamEncoderGraph& g, StreamCaches& caches, int32_t right) {
  for (size_t i = 0; i < caches.time.size(); ++i) {
    bool ok = carry(i < g.time_out.size() ? g.time_out[i] : nullptr, caches.time[i]);
    if (g.key_out.empty()) {
      ok = ok && carry(i < g.channel_out.size() ? g.channel_out[i] : nullptr, caches.channel[i]);
    } else {
      ok = ok && carry(i < g.key_out.size() ? g.key_out[i] : nullptr, caches.keys[i]) &&
           carry(i < g.value_out.size() ? g.value_out[i] : nullptr, caches.values[i]);
    }
    if (!ok) {
      log_printf(ZELCOR_LOG_ERROR, "parakeet stream: cache_out unallocated at layer %d (att_context_right=%d) — builder bug",
                 static_cast<int>(i), right);
      return ZELCOR_ERR_BACKEND;
    }
  }
  return ZELCOR_OK;
}

// A chunk's mask of `frames` values: `fill`, the first min(count, frames) from `values`.
void upload_stream_mask(ggml_tensor* t, const float* values, int32_t count, float fill) {
  if (t == nullptr) return;
  const auto frames = static_cast<int32_t>(ggml_nelements(t));
  std::vector<float> mask(static_cast<size_t>(frames), fill);
  std::copy_n(values, std::min(count, frames), mask.begin());
  ggml_backend_tensor_set(t, mask.data(), 0, ggml_nbytes(t));
}

}  // namespace

void stream_reset_decoder(ParakeetSession& session, const ParakeetModel& model) {
  ParakeetStreamState& st = session.stream;
  st.decoder = make_lstm_state(model.hp.pred_n_layers, model.hp.pred_hidden);
  st.last_token = -1;
  st.decoded = 0;
}

int cache_aware_begin(ParakeetSession& session, const ParakeetModel& model, int32_t left, int32_t right) {
  ParakeetStreamState& st = session.stream;
  if (st.caches.ctx == nullptr) {
    if (int status = stream_init_caches(st.caches, model)) return status;
  }
  ggml_backend_buffer_clear(st.caches.buffer, 0);
  st.kv_caching = !debug_dump_enabled();
  st.dropped = 0;
  st.consumed = 0;
  st.fill = 0;
  st.geometry = stream_geometry(model.hp, left, right);
  st.first_chunk = true;
  st.chunks = 0;
  return ZELCOR_OK;
}

int stream_step(ParakeetSession& session, const ParakeetModel& model, const float* chunk, int32_t P, int32_t drop,
                int32_t N, const StreamSpeakerMasks& masks) {
  ParakeetStreamState& st = session.stream;
  const ParakeetHParams& hp = model.hp;
  if (!new_compute_ctx(session, encoder_context_bytes(hp))) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet stream: ggml_init compute_ctx failed");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  StreamChunkRequest request;
  request.mel_frames = P;
  request.drop = drop;
  request.kv_caching = st.kv_caching;
  request.kv_type = session.kv_cache_type;
  request.backend_name = model.backend_name.c_str();
  request.supervised = masks.speaker != nullptr && masks.background != nullptr && masks.count >= 1;
  const StreamEncoderGraph g =
      build_stream_encoder_graph(session.scratch_ctx, model.weights, hp, st.caches, st.memo, request);
  if (g.out == nullptr || g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = ensure_scheduler(session, model, kCaller)) return status;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph)) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet stream: alloc_graph failed");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  ggml_backend_tensor_set(g.mel_in, chunk, 0, ggml_nbytes(g.mel_in));
  if (request.supervised) {
    upload_stream_mask(g.masks.speaker, masks.speaker, masks.count, 1.0f);
    upload_stream_mask(g.masks.background, masks.background, masks.count, 0.0f);
  }
  std::vector<float> table;
  if (g.pos_emb != nullptr) {
    table = rel_pos_table(g.pos_len, g.cache_len + g.frames - 1, hp.d_model);
    ggml_backend_tensor_set(g.pos_emb, table.data(), 0, ggml_nbytes(g.pos_emb));
  }
  const std::vector<float> mask = stream_chunked_mask(g.frames, g.cache_len, st.caches.t_cache, st.fill,
                                                      st.geometry.left, st.geometry.right);
  ggml_backend_tensor_set(g.chunked_mask, mask.data(), 0, ggml_nbytes(g.chunked_mask));
  if (int status = fill_prompt(session, model, g.prompt_one_hot, &st.params, kCaller)) return status;

  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const auto start = Clock::now();
  if (const ggml_status status = ggml_backend_sched_graph_compute(session.scratch_sched, g.graph);
      status != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet stream: graph_compute failed (%d)", static_cast<int>(status));
    return ZELCOR_ERR_BACKEND;
  }
  session.encode_us += elapsed_us(start);
  const int32_t d = g.frames, D = hp.d_model;
  st.frames.resize(static_cast<size_t>(d) * static_cast<size_t>(D));
  ggml_backend_tensor_get(g.out, st.frames.data(), 0, st.frames.size() * sizeof(float));
  if (int status = carry_caches(g, st.caches, st.geometry.right)) return status;
  st.fill = std::min(st.fill + d, st.caches.t_cache);
  if (g.pos_emb != nullptr && g.pos_len != st.memo.length) {
    if (const int status = fill_pos_proj_cache(session, model, st.memo, table, g.pos_len)) {
      log_printf(ZELCOR_LOG_WARN, "parakeet stream: pos_proj cache fill failed (%s) — continuing without memoization",
                 zelcor_status_string(static_cast<zelcor_status>(status)));
    }
  }
  ++st.chunks;
  const auto decode_start = Clock::now();
  const int status = decode_rnnt_stream(model.decoder, st.frames.data(), d, D, st.decoder, st.last_token, st.decoded,
                                        session.n_threads, session.emitted);
  session.decode_us += elapsed_us(decode_start);
  if (status != ZELCOR_OK) return status;
  st.decoded += d;
  st.consumed += N;
  return ZELCOR_OK;
}

int cache_aware_feed(ParakeetSession& session, const ParakeetModel& model, zelcor_stream_update* update) {
  ParakeetStreamState& st = session.stream;
  const ParakeetHParams& hp = model.hp;
  const size_t before = session.emitted.size();
  int32_t frames = 0;
  if (const int status = buffer_features(session, model, frames)) {
    if (status != ZELCOR_ERR_INVALID_ARGUMENT) return status;
    report_feed(session, update, false);
    return ZELCOR_OK;
  }
  const int32_t look_ahead = stream_look_ahead(hp);
  for (;;) {
    if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
    const int32_t offset = static_cast<int32_t>(st.dropped / hp.hop_length);
    const int32_t N = st.first_chunk ? st.geometry.first_chunk : st.geometry.later_chunk;
    if (offset + frames - st.consumed < N + look_ahead) break;
    if (int status = run_chunk(session, model, frames, N)) return status;
  }
  const bool changed = session.emitted.size() != before;
  if (changed) {
    rebuild_stream_result(session, model.vocab, session.emitted,
                          frame_ms(hp.subsampling_factor, hp.hop_length, hp.sample_rate), st.params.keep_special_tags,
                          -1);
    session.committed_tokens = static_cast<int32_t>(session.tokens.size());
    ++session.stream_revision;
  }
  const int64_t reach = int64_t{hp.hop_length} * (st.consumed - st.geometry.pre_cache) - hp.n_fft / 2;
  if (st.dropped < reach) {
    const int64_t cut = int64_t{hp.hop_length} * ((reach - st.dropped) / hp.hop_length);
    if (cut > 0 && static_cast<size_t>(cut) <= st.samples.size()) {
      st.samples.erase(st.samples.begin(), st.samples.begin() + cut);
      st.dropped += cut;
    }
  }
  session.audio_committed_us = int64_t{st.consumed} * 1000000 * hp.hop_length / hp.sample_rate;
  report_feed(session, update, changed);
  return ZELCOR_OK;
}

int cache_aware_finalize(ParakeetSession& session, const ParakeetModel& model, zelcor_stream_update* update) {
  ParakeetStreamState& st = session.stream;
  const ParakeetHParams& hp = model.hp;
  const size_t before = session.emitted.size();
  int32_t frames = 0;
  const int status = st.samples.empty() ? ZELCOR_ERR_INVALID_ARGUMENT : buffer_features(session, model, frames);
  if (status != ZELCOR_OK && status != ZELCOR_ERR_INVALID_ARGUMENT) return status;
  if (status == ZELCOR_OK) {
    const int32_t rest = static_cast<int32_t>(st.dropped / hp.hop_length) + frames - st.consumed;
    if (rest > 0) {
      if (int s = run_chunk(session, model, frames, rest)) return s;
    }
  }
  if (session.emitted.size() != before || !session.has_result) {
    rebuild_stream_result(session, model.vocab, session.emitted,
                          frame_ms(hp.subsampling_factor, hp.hop_length, hp.sample_rate), st.params.keep_special_tags,
                          -1);
  }
  report_final(session, update);
  return ZELCOR_OK;
}

}  // namespace zelcor::parakeet
