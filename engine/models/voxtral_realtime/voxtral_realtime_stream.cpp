#include "models/voxtral_realtime/voxtral_realtime_stream.h"

#include <algorithm>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/lm/session_kv_cache.h"
#include "core/model/arch_ops.h"
#include "models/voxtral_realtime/voxtral_realtime_ada.h"
#include "models/voxtral_realtime/voxtral_realtime_model.h"
#include "models/voxtral_realtime/voxtral_realtime_stream_encoder.h"
#include "models/voxtral_realtime/voxtral_realtime_stream_options.h"
#include "models/voxtral_realtime/voxtral_realtime_stream_pass.h"

namespace zelcor::voxtral_realtime {
namespace {

VoxtralRealtimeSession* streaming_session(zelcor_session* session) {
  if (session == nullptr || session->model == nullptr ||
      (session->model->backend == nullptr && session->model->backends.empty()))
    return nullptr;
  return static_cast<VoxtralRealtimeSession*>(session);
}

const VoxtralRealtimeModel& model_of(const VoxtralRealtimeSession& session) {
  return *static_cast<const VoxtralRealtimeModel*>(session.model);
}

int64_t sample_rate(const VoxtralRealtimeModel& model) { return std::max<int64_t>(model.hp.sample_rate, 1); }

void clear_stream(StreamState& st) {
  st.pcm.clear();
  st.pcm_dropped = 0;
  st.pcm_at_last_pass = 0;
  st.audio_embeds.clear();
  st.audio_embeds_base = 0;
  st.audio_tokens = 0;
  st.prefilled = false;
  st.eos_seen = false;
  st.truncation_warned = false;
  st.decode_pos = 0;
  st.last_token = 0;
  st.tokens.clear();
  st.final_token_limit = -1;
  st.prompt_logits.clear();
  st.gen8_logits.clear();
}

// The decoder cache of a stream: at least the decoder window's positions, cleared.
int prepare_stream_cache(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model) {
  const VoxtralRealtimeHparams& hp = model.hp;
  KvCache& kv = session.kv;
  if (kv.k == nullptr || kv.n_ctx < hp.dec_sliding_window) {
    kv.release();
    if (!causal_lm::kv_init(kv, model.backend, hp.dec_sliding_window, hp.dec_head_dim, hp.dec_n_kv_heads,
                            hp.dec_n_layers, decoder_kv_type(session.kv_cache_type))) {
      log_printf(ZELCOR_LOG_ERROR,
                 "voxtral_realtime stream_begin: decoder KV cache allocation failed — out of memory.");
      return ZELCOR_ERR_OUT_OF_MEMORY;
    }
  }
  ggml_backend_buffer_clear(kv.buffer, 0);
  kv.n_filled = 0;
  kv.n_aux = 0;
  return ZELCOR_OK;
}

}  // namespace

int stream_validate(zelcor_session* base, const zelcor_run_params*, const zelcor_stream_params* params) {
  if (streaming_session(base) == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  StreamOptions options;
  return read_stream_options(params, options);
}

int stream_begin(zelcor_session* base, const zelcor_run_params*, const zelcor_stream_params* params) {
  VoxtralRealtimeSession* found = streaming_session(base);
  if (found == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  VoxtralRealtimeSession& session = *found;
  const VoxtralRealtimeModel& model = model_of(session);
  StreamOptions options;
  if (int status = read_stream_options(params, options)) return status;
  // Compaction keeps the window, so a larger one would leave no room for a chunk once the cache fills.
  if (model.hp.enc_sliding_window > kMaxEncoderWindow) {
    log_printf(ZELCOR_LOG_ERROR,
               "voxtral_realtime stream_begin: encoder sliding window %d exceeds the %d positions a stream's "
               "encoder cache can keep.",
               model.hp.enc_sliding_window, kMaxEncoderWindow);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  StreamState& st = session.stream;
  st.num_delay_tokens =
      options.num_delay_tokens >= 0 ? options.num_delay_tokens : model.hp.default_num_delay_tokens;
  st.min_decode_interval_ms =
      options.min_decode_interval_ms >= 0 ? options.min_decode_interval_ms : kDefaultDecodeIntervalMs;
  clear_stream(st);
  st.timers = StreamTimers{};
  if (int status = reset_stream_encoder(session, model)) return status;
  if (int status = prepare_stream_cache(session, model)) return status;
  if (int status = compute_ada_scale(session, model, st.num_delay_tokens)) return status;
  debug_dump_init();
  return ZELCOR_OK;
}

int stream_feed(zelcor_session* base, const float* samples, int n_samples, zelcor_stream_update* update) {
  VoxtralRealtimeSession* found = streaming_session(base);
  if (found == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  VoxtralRealtimeSession& session = *found;
  const VoxtralRealtimeModel& model = model_of(session);
  if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
  StreamState& st = session.stream;
  if (samples != nullptr && n_samples > 0) st.pcm.insert(st.pcm.end(), samples, samples + n_samples);
  session.input_received_us = received_samples(st) * 1000000 / sample_rate(model);
  bool changed = false;
  const int64_t fresh = static_cast<int64_t>(st.pcm.size()) - st.pcm_at_last_pass;
  if (fresh >= sample_rate(model) * st.min_decode_interval_ms / 1000) {
    if (int status = stream_process(session, model, false, changed)) return status;
    st.pcm_at_last_pass = static_cast<int64_t>(st.pcm.size());
  }
  if (update != nullptr) {
    update->result_changed = changed;
    update->revision = session.stream_revision;
    update->input_received_ms = session.input_received_us / 1000;
    update->audio_committed_ms = session.audio_committed_us / 1000;
    update->buffered_ms = 0;
  }
  return ZELCOR_OK;
}

int stream_finalize(zelcor_session* base, zelcor_stream_update* update) {
  VoxtralRealtimeSession* found = streaming_session(base);
  if (found == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  VoxtralRealtimeSession& session = *found;
  const VoxtralRealtimeModel& model = model_of(session);
  if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
  bool changed = false;
  if (int status = stream_process(session, model, true, changed)) return status;
  if (update != nullptr) {
    const int64_t received_ms = received_samples(session.stream) * 1000 / sample_rate(model);
    update->result_changed = true;
    update->revision = session.stream_revision;
    update->input_received_ms = received_ms;
    update->audio_committed_ms = received_ms;
    update->buffered_ms = 0;
  }
  return ZELCOR_OK;
}

void stream_reset(zelcor_session* base) {
  if (base == nullptr) return;
  auto& session = static_cast<VoxtralRealtimeSession&>(*base);
  StreamState& st = session.stream;
  clear_stream(st);
  st.num_delay_tokens = -1;
  st.enc_cache.release();
  st.enc_write_slot = 0;
  st.enc_slots_dropped = 0;
  st.enc_next_position = 0;
  st.conv0_cache.clear();
  st.conv1_cache.clear();
  st.mel_frames_embedded = 0;
}

bool accepts_ext(const zelcor_model*, int kind, uint32_t tag) {
  return kind == kExtKindStream && tag == ZELCOR_VOXTRAL_REALTIME_STREAM_EXT_TAG;
}

}  // namespace zelcor::voxtral_realtime
