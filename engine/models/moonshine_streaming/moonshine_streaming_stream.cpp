#include "models/moonshine_streaming/moonshine_streaming_stream.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/api/log.h"
#include "core/backend/run_thread_pool.h"
#include "core/backend/tensor_dump.h"
#include "core/encdec/enc_dec_session.h"
#include "core/model/arch_ops.h"
#include "models/moonshine_streaming/moonshine_streaming_agreement.h"
#include "models/moonshine_streaming/moonshine_streaming_commit.h"
#include "models/moonshine_streaming/moonshine_streaming_flush.h"
#include "models/moonshine_streaming/moonshine_streaming_model.h"
#include "models/moonshine_streaming/moonshine_streaming_stream_ext.h"

namespace zelcor::moonshine_streaming {
namespace {

constexpr int64_t kSampleRate = 16000;

const MoonshineStreamingModel* streaming_model(const zelcor_session* session) {
  if (session == nullptr || session->model == nullptr || session->model->backend == nullptr) return nullptr;
  return static_cast<const MoonshineStreamingModel*>(session->model);
}

int64_t samples_to_us(int64_t samples) { return samples * 1000000 / kSampleRate; }

void clear_stream(StreamState& st) {
  st.samples.clear();
  st.start = 0;
  for (auto& k : st.keys) k.clear();
  for (auto& v : st.values) v.clear();
  st.features.clear();
  st.features_start = 0;
  st.frames_done = st.frames_at_last_decode = 0;
  st.last_truncated = st.last_repetition = false;
  st.decodes.clear();
}

int64_t buffered_end(const StreamState& st) { return st.start + static_cast<int64_t>(st.samples.size()); }

int32_t complete_frames(const StreamState& st) {
  return static_cast<int32_t>(std::min<int64_t>(buffered_end(st) / st.geometry.frame_samples, INT32_MAX));
}

// Drops the audio no later slice needs.
void trim_buffer(StreamState& st) {
  const int64_t keep = first_needed_sample(st.geometry, st.frames_done);
  if (keep <= st.start || keep >= buffered_end(st)) return;
  st.samples.erase(st.samples.begin(), st.samples.begin() + static_cast<std::ptrdiff_t>(keep - st.start));
  st.start = keep;
}

void fill_update(const zelcor_session& session, bool changed, zelcor_stream_update* update) {
  if (update == nullptr) return;
  update->result_changed = changed;
  update->revision = session.stream_revision;
  update->input_received_ms = session.input_received_us / 1000;
  update->audio_committed_ms = session.audio_committed_us / 1000;
  update->buffered_ms = (session.input_received_us - session.audio_committed_us) / 1000;
}

std::vector<int32_t> token_ids_of(const zelcor_session& session) {
  std::vector<int32_t> ids;
  ids.reserve(session.tokens.size());
  for (const TokenResult& t : session.tokens) ids.push_back(t.id);
  return ids;
}

// The last decode covered every frame: it stands as the final transcript.
void warn_if_final_cut(const StreamState& st) {
  if (!st.last_truncated) return;
  log_printf(
      ZELCOR_LOG_WARN,
      "moonshine_streaming stream: the final transcript %s before end-of-stream; it may be incomplete.",
      st.last_repetition ? "stopped when the output began repeating" : "reached the generation budget");
}

}  // namespace

int stream_validate(zelcor_session* session, const zelcor_run_params*, const zelcor_stream_params* params) {
  if (streaming_model(session) == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  int32_t interval_ms = 0;
  return stream_interval_ms(params, interval_ms);
}

int stream_begin(zelcor_session* base, const zelcor_run_params*, const zelcor_stream_params* params) {
  const MoonshineStreamingModel* model = streaming_model(base);
  if (model == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  int32_t interval_ms = 0;
  if (int status = stream_interval_ms(params, interval_ms)) return status;
  debug_dump_init();
  auto& session = static_cast<MoonshineStreamingSession&>(*base);
  StreamState& st = session.stream;
  st.keys.assign(static_cast<size_t>(model->hp.dec_n_layers), {});
  st.values.assign(static_cast<size_t>(model->hp.dec_n_layers), {});
  clear_stream(st);
  st.geometry = stream_geometry(model->hp, interval_ms);
  session.cache.n_past = 0;
  session.cache.cross_ready = false;
  session.mel_us = session.encode_us = session.decode_us = 0;
  return ZELCOR_OK;
}

int stream_feed(zelcor_session* base, const float* samples, int n_samples, zelcor_stream_update* update) {
  const MoonshineStreamingModel* model = streaming_model(base);
  if (model == nullptr || samples == nullptr || n_samples <= 0) return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<MoonshineStreamingSession&>(*base);
  StreamState& st = session.stream;
  if (st.geometry.frame_samples < 1) return ZELCOR_ERR_INVALID_ARGUMENT;  // not begun
  if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
  st.samples.insert(st.samples.end(), samples, samples + n_samples);
  session.input_received_us += samples_to_us(n_samples);
  // One pool of CPU workers for every graph of the feed: the decode's per-token steps would
  // otherwise start and join the workers once a token.
  if (int status = ensure_scheduler(session, *model, "moonshine_streaming")) return status;
  const RunThreadPool pool(session.scratch_sched, session.n_threads);

  const FlushSlice slice = feed_flush(st.geometry, st.frames_done, complete_frames(st));
  if (!slice.empty()) {
    if (int status = flush(session, *model, slice)) return status;
    session.audio_committed_us = samples_to_us(st.geometry.frame_samples * st.frames_done);
    trim_buffer(st);
  }
  bool changed = false;
  const int32_t fresh = st.frames_done - st.frames_at_last_decode;
  if (fresh > 0 && fresh >= st.geometry.interval) {
    const std::string before = session.full_text;
    if (int status = cross_kv_commit(session, *model, false, true)) return status;
    session.committed_tokens = committed_tokens_after(st.decodes, session.agreement_n,
                                                      session.committed_tokens, token_ids_of(session));
    if (session.full_text != before) {
      ++session.stream_revision;
      changed = true;
    }
  }
  fill_update(session, changed, update);
  return ZELCOR_OK;
}

int stream_finalize(zelcor_session* base, zelcor_stream_update* update) {
  const MoonshineStreamingModel* model = streaming_model(base);
  if (model == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<MoonshineStreamingSession&>(*base);
  StreamState& st = session.stream;
  if (st.geometry.frame_samples < 1) return ZELCOR_ERR_INVALID_ARGUMENT;  // not begun
  if (int status = ensure_scheduler(session, *model, "moonshine_streaming")) return status;
  const RunThreadPool pool(session.scratch_sched, session.n_threads);
  if (!st.samples.empty() || st.start > 0) {
    const size_t frame = static_cast<size_t>(model->hp.frame_len);
    st.samples.resize((st.samples.size() + frame - 1) / frame * frame, 0.0f);
    const FlushSlice slice = final_flush(st.geometry, st.frames_done, complete_frames(st));
    int status = slice.empty() ? ZELCOR_OK : flush(session, *model, slice);
    if (status == ZELCOR_OK && st.frames_done > 0) {
      if (st.frames_at_last_decode < st.frames_done || !session.has_result) {
        status = cross_kv_commit(session, *model, true, false);
      } else {
        warn_if_final_cut(st);
      }
      if (status == ZELCOR_OK) {
        session.audio_committed_us = session.input_received_us;
        session.committed_tokens = static_cast<int32_t>(session.tokens.size());
        session.committed_words = static_cast<int32_t>(session.words.size());
        session.committed_segments = static_cast<int32_t>(session.segments.size());
        st.decodes.clear();
        ++session.stream_revision;
        fill_update(session, session.has_result, update);
        return ZELCOR_OK;
      }
    }
    if (status != ZELCOR_OK) {
      fill_update(session, session.has_result, update);
      return status;
    }
  }
  session.audio_committed_us = session.input_received_us;
  ++session.stream_revision;
  fill_update(session, false, update);
  return ZELCOR_OK;
}

void stream_reset(zelcor_session* base) {
  if (base == nullptr) return;
  clear_stream(static_cast<MoonshineStreamingSession&>(*base).stream);
}

bool accepts_ext(const zelcor_model*, int kind, uint32_t tag) {
  return kind == kExtKindStream && tag == ZELCOR_MOONSHINE_STREAMING_STREAM_EXT_TAG;
}

}  // namespace zelcor::moonshine_streaming
