#include "models/voxtral_realtime/voxtral_realtime_stream_decoder.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"
#include "models/voxtral_realtime/voxtral_realtime_decode.h"
#include "models/voxtral_realtime/voxtral_realtime_decoder.h"
#include "models/voxtral_realtime/voxtral_realtime_graph_run.h"
#include "models/voxtral_realtime/voxtral_realtime_model.h"

namespace zelcor::voxtral_realtime {
namespace {

constexpr size_t kStepContextBytes = 64u << 20;
// The dump keeps the logits this many positions after the prompt's last.
constexpr int32_t kDumpGenOffset = 7;

const GraphMessages kPromptGraph{"voxtral_realtime: stream graph allocation failed — out of memory.",
                                 "voxtral_realtime: stream graph compute failed", true};

const float* stream_audio_row(const VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model,
                              int32_t token) {
  const StreamState& st = session.stream;
  return st.audio_embeds.data() +
         static_cast<size_t>(token - st.audio_embeds_base) * static_cast<size_t>(model.hp.hidden_size);
}

int32_t prompt_length(const VoxtralRealtimeModel& model, const StreamState& st) {
  return model.left_pad_tokens + st.num_delay_tokens + 1;
}

int run_prompt(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model) {
  StreamState& st = session.stream;
  if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
  KvCache& kv = session.kv;
  ggml_backend_buffer_clear(kv.buffer, 0);
  kv.n_filled = 0;
  kv.n_aux = 0;
  const std::vector<int32_t> prompt = decoder_prompt(model, st.num_delay_tokens);
  int32_t first = 0;
  std::vector<float> logits;
  const bool dump = debug_dump_enabled();
  if (int status = prefill_prompt(session, model, prompt, stream_audio_row(session, model, 0), kPromptGraph,
                                  first, dump ? &logits : nullptr))
    return status;
  if (dump) st.prompt_logits = std::move(logits);
  st.tokens.push_back(first);
  st.last_token = first;
  st.decode_pos = static_cast<int32_t>(prompt.size());
  st.prefilled = true;
  return ZELCOR_OK;
}

// The audio tokens the stream may decode: on a final pass at most the finalised stream's.
int32_t decodable_tokens(const StreamState& st, bool final) {
  return final && st.final_token_limit >= 0 ? std::min(st.final_token_limit, st.audio_tokens)
                                            : st.audio_tokens;
}

int run_steps(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, bool final) {
  StreamState& st = session.stream;
  KvCache& kv = session.kv;
  const int32_t n = kv.n_ctx;
  if (int status = fresh_compute_ctx(session, kStepContextBytes)) return status;
  const StepGraph g = build_step_graph(session.scratch_ctx, model.weights, model.hp, kv, session.ada.scale, n,
                                       session.decoder_flash);
  if (g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = ensure_scheduler(session, model, kArchName)) return status;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph)) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime: stream step graph allocation failed — out of memory.");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const uint16_t open = ggml_fp32_to_fp16(0.0f), hidden = ggml_fp32_to_fp16(-INFINITY);
  const int32_t window = model.hp.dec_sliding_window;
  const int32_t limit = std::min(model.hp.dec_max_position_embeddings, decodable_tokens(st, final));
  std::vector<uint16_t> mask(static_cast<size_t>(n));
  while (!st.eos_seen) {
    const int32_t p = st.decode_pos;
    if (p >= limit) break;
    if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
    std::fill(mask.begin(), mask.end(), hidden);
    for (int32_t q = std::max(p - window, -1) + 1; q <= p; ++q) mask[static_cast<size_t>(q % n)] = open;
    const int64_t slot = p % n;
    ggml_backend_tensor_set(g.input_id, &st.last_token, 0, sizeof(int32_t));
    ggml_backend_tensor_set(g.audio, stream_audio_row(session, model, p), 0, ggml_nbytes(g.audio));
    ggml_backend_tensor_set(g.position, &p, 0, sizeof(p));
    ggml_backend_tensor_set(g.kv_idx, &slot, 0, sizeof(slot));
    ggml_backend_tensor_set(g.mask, mask.data(), 0, ggml_nbytes(g.mask));
    if (ggml_backend_sched_graph_compute(session.scratch_sched, g.graph) != GGML_STATUS_SUCCESS)
      return ZELCOR_ERR_BACKEND;
    if (debug_dump_enabled() && p == prompt_length(model, st) + kDumpGenOffset) {
      st.gen8_logits.resize(static_cast<size_t>(ggml_nelements(g.logits)));
      ggml_backend_tensor_get(g.logits, st.gen8_logits.data(), 0, ggml_nbytes(g.logits));
    }
    int32_t token = 0;
    ggml_backend_tensor_get(g.argmax, &token, 0, sizeof(token));
    st.last_token = token;
    st.decode_pos = p + 1;
    if (token == model.eos_id) {
      st.eos_seen = true;
      break;
    }
    st.tokens.push_back(token);
  }
  return ZELCOR_OK;
}

}  // namespace

int stream_decode(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, bool final) {
  StreamState& st = session.stream;
  if (!st.prefilled && st.audio_tokens >= prompt_length(model, st)) {
    if (int status = run_prompt(session, model)) return status;
  }
  if (st.prefilled && !st.eos_seen && st.decode_pos < st.audio_tokens)
    return run_steps(session, model, final);
  return ZELCOR_OK;
}

void note_stream_truncation(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, bool final) {
  StreamState& st = session.stream;
  const int32_t cap = model.hp.dec_max_position_embeddings;
  const int32_t audio = decodable_tokens(st, final);
  if (st.truncation_warned || st.eos_seen || cap >= audio || st.decode_pos < cap) return;
  log_printf(
      ZELCOR_LOG_WARN,
      "voxtral_realtime: output truncated at the %d-token context cap before end-of-stream; transcript "
      "may be incomplete.",
      cap);
  st.truncation_warned = true;
  session.capped = true;
}

}  // namespace zelcor::voxtral_realtime
