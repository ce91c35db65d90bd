#include "models/voxtral_realtime/voxtral_realtime_decode.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "core/lm/kv_cache.h"
#include "models/voxtral_realtime/voxtral_realtime_decoder.h"
#include "models/voxtral_realtime/voxtral_realtime_drafts.h"
#include "models/voxtral_realtime/voxtral_realtime_model.h"

namespace zelcor::voxtral_realtime {
namespace {

constexpr size_t kPrefillContextBytes = 64u << 20;
constexpr size_t kDecodeContextBytes = 128u << 20;
constexpr int32_t kSmallestCache = 2048;

const uint16_t kOpen = ggml_fp32_to_fp16(0.0f);
const uint16_t kHidden = ggml_fp32_to_fp16(-INFINITY);

const float* audio_row(const VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, int32_t p) {
  return session.audio_embeds.data() + static_cast<size_t>(p) * static_cast<size_t>(model.hp.hidden_size);
}

int32_t read_argmax(const ggml_tensor* argmax, size_t index = 0) {
  int32_t v = 0;
  ggml_backend_tensor_get(argmax, &v, index * sizeof(v), sizeof(v));
  return v;
}

}  // namespace

std::vector<int32_t> decoder_prompt(const VoxtralRealtimeModel& model, int32_t delay) {
  std::vector<int32_t> prompt(static_cast<size_t>(1 + model.left_pad_tokens + delay), model.streaming_pad_id);
  prompt[0] = model.bos_id;
  return prompt;
}

int32_t decoder_cache_capacity(int32_t n_audio, int32_t k) {
  const int64_t needed = static_cast<int64_t>(n_audio) + std::max(k, 0);
  int64_t capacity = kSmallestCache;
  while (capacity <= needed) capacity *= 2;
  return static_cast<int32_t>(std::min<int64_t>(capacity, INT32_MAX));
}

int prefill_prompt(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model,
                   const std::vector<int32_t>& prompt, const float* audio, const GraphMessages& messages,
                   int32_t& first, std::vector<float>* logits) {
  if (int status = fresh_compute_ctx(session, kPrefillContextBytes)) return status;
  const int32_t t = static_cast<int32_t>(prompt.size());
  const PrefillGraph g = build_prefill_graph(session.scratch_ctx, model.weights, model.hp, session.kv,
                                             session.ada.scale, t, session.decoder_flash, false);
  if (g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  std::vector<int32_t> positions(static_cast<size_t>(t));
  std::iota(positions.begin(), positions.end(), 0);
  std::vector<uint16_t> mask(static_cast<size_t>(t) * static_cast<size_t>(t));
  causal_lm::prefill_mask(mask.data(), t, t, 0);
  auto fill = [&] {
    ggml_backend_tensor_set(g.input_ids, prompt.data(), 0, ggml_nbytes(g.input_ids));
    ggml_backend_tensor_set(g.audio, audio, 0, ggml_nbytes(g.audio));
    ggml_backend_tensor_set(g.positions, positions.data(), 0, ggml_nbytes(g.positions));
    ggml_backend_tensor_set(g.mask, mask.data(), 0, ggml_nbytes(g.mask));
  };
  if (int status = compute_graph(session, model, g.graph, fill, messages)) return status;
  std::vector<float> values(static_cast<size_t>(ggml_nelements(g.logits)));
  ggml_backend_tensor_get(g.logits, values.data(), 0, ggml_nbytes(g.logits));
  first = static_cast<int32_t>(std::max_element(values.begin(), values.end()) - values.begin());
  if (logits != nullptr) *logits = std::move(values);
  return ZELCOR_OK;
}

int decode_plain(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, int32_t prompt_len,
                 int32_t n_audio, std::vector<int32_t>& tokens) {
  int32_t current = tokens.back();
  if (current == model.eos_id) return ZELCOR_OK;
  if (int status = fresh_compute_ctx(session, kDecodeContextBytes)) return status;
  const StepGraph g = build_step_graph(session.scratch_ctx, model.weights, model.hp, session.kv,
                                       session.ada.scale, n_audio, session.decoder_flash);
  if (g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  std::vector<uint16_t> mask(static_cast<size_t>(n_audio), kHidden);
  std::fill(mask.begin(), mask.begin() + prompt_len, kOpen);
  const GraphMessages messages{"voxtral_realtime run: step graph allocation failed — out of memory.",
                               "voxtral_realtime run: step compute failed", false};
  for (int32_t p = prompt_len; p < n_audio; ++p) {
    if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
    mask[static_cast<size_t>(p)] = kOpen;
    const int64_t slot = p;
    auto fill = [&] {
      ggml_backend_tensor_set(g.input_id, &current, 0, sizeof(current));
      ggml_backend_tensor_set(g.audio, audio_row(session, model, p), 0, ggml_nbytes(g.audio));
      ggml_backend_tensor_set(g.position, &p, 0, sizeof(p));
      ggml_backend_tensor_set(g.kv_idx, &slot, 0, sizeof(slot));
      ggml_backend_tensor_set(g.mask, mask.data(), 0, ggml_nbytes(g.mask));
    };
    // The graph is allocated once; later steps only replace its inputs.
    if (p == prompt_len) {
      if (int status = compute_graph(session, model, g.graph, fill, messages)) return status;
    } else {
      fill();
      if (ggml_backend_sched_graph_compute(session.scratch_sched, g.graph) != GGML_STATUS_SUCCESS) {
        log_printf(ZELCOR_LOG_ERROR, "%s", messages.compute);
        return ZELCOR_ERR_BACKEND;
      }
    }
    const int32_t next = read_argmax(g.argmax);
    if (next == model.eos_id) break;
    tokens.push_back(next);
    current = next;
  }
  return ZELCOR_OK;
}

int decode_speculative(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model,
                       const std::vector<int32_t>& prompt, int32_t n_audio, int32_t k,
                       std::vector<int32_t>& tokens) {
  const size_t h = static_cast<size_t>(model.hp.hidden_size);
  session.audio_embeds.resize(session.audio_embeds.size() + static_cast<size_t>(k) * h, 0.0f);
  const int32_t rows = k + 1;
  if (int status = fresh_compute_ctx(session, kDecodeContextBytes)) return status;
  const VerifyGraph g = build_verify_graph(session.scratch_ctx, model.weights, model.hp, session.kv,
                                           session.ada.scale, rows, n_audio, session.decoder_flash);
  if (g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  std::vector<int32_t> history = prompt;
  history.push_back(tokens.back());
  PromptLookup lookup(std::move(history), n_audio);
  const GraphMessages messages{"voxtral_realtime run: verify graph allocation failed — out of memory.",
                               "voxtral_realtime run: verify compute failed", false};
  std::vector<int32_t> ids(static_cast<size_t>(rows)), positions(static_cast<size_t>(rows));
  std::vector<int64_t> slots(static_cast<size_t>(rows));
  std::vector<float> audio(static_cast<size_t>(rows) * h);
  std::vector<uint16_t> mask(static_cast<size_t>(rows) * static_cast<size_t>(n_audio));
  std::vector<int32_t> predicted(static_cast<size_t>(rows));
  int32_t pos = static_cast<int32_t>(prompt.size());
  int32_t current = tokens.back();
  bool allocated = false;
  while (current != model.eos_id && pos < n_audio) {
    if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
    const std::vector<int32_t> drafts = lookup.drafts(pos, k);
    for (int32_t r = 0; r < rows; ++r) {
      const size_t ri = static_cast<size_t>(r);
      ids[ri] = r == 0 ? current : drafts[ri - 1];
      positions[ri] = pos + r;
      slots[ri] = pos + r;
      std::copy_n(audio_row(session, model, pos + r), h, audio.begin() + static_cast<ptrdiff_t>(ri * h));
      uint16_t* row = mask.data() + ri * static_cast<size_t>(n_audio);
      const int32_t last_open = std::min(pos + r, n_audio - 1);
      for (int32_t c = 0; c < n_audio; ++c) row[c] = c <= last_open ? kOpen : kHidden;
    }
    auto fill = [&] {
      ggml_backend_tensor_set(g.input_ids, ids.data(), 0, ggml_nbytes(g.input_ids));
      ggml_backend_tensor_set(g.audio, audio.data(), 0, ggml_nbytes(g.audio));
      ggml_backend_tensor_set(g.positions, positions.data(), 0, ggml_nbytes(g.positions));
      ggml_backend_tensor_set(g.kv_idx, slots.data(), 0, ggml_nbytes(g.kv_idx));
      ggml_backend_tensor_set(g.mask, mask.data(), 0, ggml_nbytes(g.mask));
    };
    if (!allocated) {
      if (int status = compute_graph(session, model, g.graph, fill, messages)) return status;
      allocated = true;
    } else {
      fill();
      if (ggml_backend_sched_graph_compute(session.scratch_sched, g.graph) != GGML_STATUS_SUCCESS) {
        log_printf(ZELCOR_LOG_ERROR, "%s", messages.compute);
        return ZELCOR_ERR_BACKEND;
      }
    }
    ggml_backend_tensor_get(g.argmax, predicted.data(), 0, ggml_nbytes(g.argmax));
    int32_t accepted = 0;
    while (accepted < k &&
           predicted[static_cast<size_t>(accepted)] == drafts[static_cast<size_t>(accepted)] &&
           pos + 2 + accepted <= n_audio)
      ++accepted;
    int32_t committed = 0;
    bool ended = false;
    for (int32_t i = 0; i <= accepted; ++i) {
      const int32_t token = predicted[static_cast<size_t>(i)];
      if (pos + 1 + i > n_audio) break;
      if (token == model.eos_id) {
        ended = true;
        break;
      }
      tokens.push_back(token);
      lookup.append(token);
      ++committed;
    }
    if (committed == 0 && !ended) {
      log_printf(ZELCOR_LOG_INFO,
                 "voxtral_realtime speculative decoding: no commit at cur_pos=%d (n_audio=%d, predicted[0]=%d) — breaking",
                 pos, n_audio, predicted[0]);
      break;
    }
    if (ended) break;
    pos = static_cast<int32_t>(lookup.history().size()) - 1;
    current = tokens.back();
  }
  return ZELCOR_OK;
}

}  // namespace zelcor::voxtral_realtime
