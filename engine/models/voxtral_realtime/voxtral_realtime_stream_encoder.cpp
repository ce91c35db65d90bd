#include "models/voxtral_realtime/voxtral_realtime_stream_encoder.h"

#include <algorithm>
#include <cmath>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "models/voxtral_realtime/voxtral_realtime_encoder.h"
#include "models/voxtral_realtime/voxtral_realtime_graph_run.h"
#include "models/voxtral_realtime/voxtral_realtime_model.h"

namespace zelcor::voxtral_realtime {
namespace {

constexpr size_t kEmbedderContextBytes = 64u << 20;
constexpr size_t kEncoderChunkContextBytes = 256u << 20;
constexpr int kKvF32 = 0;

const GraphMessages kStreamGraph{"voxtral_realtime: stream graph allocation failed — out of memory.",
                                 "voxtral_realtime: stream graph compute failed", true};

// Row i (query position first_query + i), column s (key position first_key + s): open when the key
// is not later than the query and within the window.
std::vector<uint16_t> chunk_mask(int32_t n, int32_t read_len, int64_t first_query, int64_t first_key,
                                 int32_t window) {
  const uint16_t open = ggml_fp32_to_fp16(0.0f), hidden = ggml_fp32_to_fp16(-INFINITY);
  std::vector<uint16_t> mask(static_cast<size_t>(n) * static_cast<size_t>(read_len), hidden);
  for (int32_t i = 0; i < n; ++i) {
    const int64_t q = first_query + i;
    for (int32_t s = 0; s < read_len; ++s) {
      const int64_t k = first_key + s;
      if (k <= q && q - k < window)
        mask[static_cast<size_t>(i) * static_cast<size_t>(read_len) + static_cast<size_t>(s)] = open;
    }
  }
  return mask;
}

int encode_chunk(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, const float* stem,
                 int32_t n, int64_t* compute_us) {
  const VoxtralRealtimeHparams& hp = model.hp;
  StreamState& st = session.stream;
  if (st.enc_write_slot + n > st.enc_cache.n_ctx) {
    const int32_t keep = std::min(hp.enc_sliding_window, st.enc_write_slot);
    compact_encoder_cache(session, model, keep, st.enc_write_slot);
    st.enc_slots_dropped += st.enc_write_slot - keep;
    st.enc_write_slot = keep;
  }
  const int32_t read_start = std::max(0, st.enc_write_slot - hp.enc_sliding_window + 1);
  const int32_t read_len = st.enc_write_slot + n - read_start;
  if (int status = fresh_compute_ctx(session, kEncoderChunkContextBytes)) return status;
  const EncoderChunkGraph g =
      build_encoder_chunk_graph(session.scratch_ctx, model.weights, hp, st.enc_cache, n, st.enc_write_slot,
                                read_start, read_len, session.encoder_flash);
  if (g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  std::vector<int32_t> positions(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) positions[static_cast<size_t>(i)] = st.enc_next_position + i;
  const std::vector<uint16_t> mask =
      chunk_mask(n, read_len, st.enc_next_position, static_cast<int64_t>(st.enc_slots_dropped) + read_start,
                 hp.enc_sliding_window);
  auto fill = [&] {
    ggml_backend_tensor_set(g.embed_in, stem, 0, ggml_nbytes(g.embed_in));
    ggml_backend_tensor_set(g.positions, positions.data(), 0, ggml_nbytes(g.positions));
    ggml_backend_tensor_set(g.mask, mask.data(), 0, ggml_nbytes(g.mask));
  };
  int64_t us = 0;
  const int status = compute_graph(session, model, g.graph, fill, kStreamGraph, &us);
  if (compute_us != nullptr) *compute_us += us;
  if (status != ZELCOR_OK) return status;
  const size_t old_rows = st.audio_embeds.size();
  st.audio_embeds.resize(old_rows + static_cast<size_t>(ggml_nelements(g.proj_out)));
  ggml_backend_tensor_get(g.proj_out, st.audio_embeds.data() + old_rows, 0, ggml_nbytes(g.proj_out));
  st.enc_write_slot += n;
  st.enc_next_position += n;
  st.audio_tokens += g.n_tok;
  return ZELCOR_OK;
}

}  // namespace

int reset_stream_encoder(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model) {
  const VoxtralRealtimeHparams& hp = model.hp;
  StreamState& st = session.stream;
  st.enc_cache.release();
  if (!causal_lm::kv_init(st.enc_cache, model.backend, kEncoderCacheSlots, hp.enc_head_dim, hp.enc_n_heads,
                          hp.enc_n_layers, kKvF32)) {
    log_printf(ZELCOR_LOG_ERROR,
               "voxtral_realtime stream_begin: encoder KV cache allocation failed — out of memory.");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  st.enc_write_slot = 0;
  st.enc_slots_dropped = 0;
  st.enc_next_position = 0;
  st.conv0_cache.assign(static_cast<size_t>(2 * hp.num_mel_bins), 0.0f);
  st.conv1_cache.assign(static_cast<size_t>(hp.enc_d_model), 0.0f);
  st.mel_frames_embedded = 0;
  return ZELCOR_OK;
}

int embed_mel_frames(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, const float* frames,
                     int32_t n, std::vector<float>& stem, int64_t* compute_us) {
  const VoxtralRealtimeHparams& hp = model.hp;
  StreamState& st = session.stream;
  if (int status = fresh_compute_ctx(session, kEmbedderContextBytes)) return status;
  const EmbedderChunkGraph g = build_embedder_chunk_graph(session.scratch_ctx, model.weights, hp, n);
  if (g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  auto fill = [&] {
    ggml_backend_tensor_set(g.mel_in, frames, 0, ggml_nbytes(g.mel_in));
    ggml_backend_tensor_set(g.conv0_cache, st.conv0_cache.data(), 0, ggml_nbytes(g.conv0_cache));
    ggml_backend_tensor_set(g.conv1_cache, st.conv1_cache.data(), 0, ggml_nbytes(g.conv1_cache));
  };
  if (int status = compute_graph(session, model, g.graph, fill, kStreamGraph, compute_us)) return status;
  const size_t old = stem.size();
  stem.resize(old + static_cast<size_t>(ggml_nelements(g.out)));
  ggml_backend_tensor_get(g.out, stem.data() + old, 0, ggml_nbytes(g.out));
  ggml_backend_tensor_get(g.conv1_next, st.conv1_cache.data(), 0, ggml_nbytes(g.conv1_next));
  const size_t bins = static_cast<size_t>(hp.num_mel_bins);
  std::copy_n(frames + static_cast<size_t>(n - 2) * bins, 2 * bins, st.conv0_cache.begin());
  st.mel_frames_embedded += n;
  return ZELCOR_OK;
}

int encode_stem_frames(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, const float* stem,
                       int32_t n, int64_t* compute_us) {
  const size_t width = static_cast<size_t>(model.hp.enc_d_model);
  for (int32_t done = 0; done < n;) {
    if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
    const int32_t chunk = std::min(n - done, kMaxEncoderChunk);
    if (int status =
            encode_chunk(session, model, stem + static_cast<size_t>(done) * width, chunk, compute_us))
      return status;
    done += chunk;
  }
  return ZELCOR_OK;
}

void compact_encoder_cache(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, int32_t keep,
                           int32_t end) {
  KvCache& cache = session.stream.enc_cache;
  if (keep <= 0 || end - keep <= 0) return;
  const size_t es = ggml_element_size(cache.k);
  const size_t bytes = static_cast<size_t>(keep) * static_cast<size_t>(cache.row) * es;
  std::vector<uint8_t> staging(bytes);
  for (int32_t il = 0; il < model.hp.enc_n_layers; ++il) {
    const size_t layer =
        static_cast<size_t>(il) * static_cast<size_t>(cache.n_ctx) * static_cast<size_t>(cache.row) * es;
    const size_t from = layer + static_cast<size_t>(end - keep) * static_cast<size_t>(cache.row) * es;
    for (ggml_tensor* t : {cache.k, cache.v}) {
      ggml_backend_tensor_get(t, staging.data(), from, bytes);
      ggml_backend_tensor_set(t, staging.data(), layer, bytes);
    }
  }
}

}  // namespace zelcor::voxtral_realtime
