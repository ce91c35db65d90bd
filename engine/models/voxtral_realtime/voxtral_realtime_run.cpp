#include "models/voxtral_realtime/voxtral_realtime_run.h"

#include <algorithm>
#include <chrono>
#include <numeric>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/lm/kv_cache.h"
#include "core/lm/session_kv_cache.h"
#include "core/model/weight_load.h"
#include "models/voxtral_realtime/voxtral_realtime_ada.h"
#include "models/voxtral_realtime/voxtral_realtime_decode.h"
#include "models/voxtral_realtime/voxtral_realtime_decoder.h"
#include "models/voxtral_realtime/voxtral_realtime_encode.h"
#include "models/voxtral_realtime/voxtral_realtime_graph_run.h"
#include "models/voxtral_realtime/voxtral_realtime_model.h"

namespace zelcor::voxtral_realtime {
namespace {

constexpr size_t kDraftsFieldEnd = 68;
constexpr size_t kDumpContextBytes = 256u << 20;
// The token the teacher-forced dump pass pads with.
constexpr int32_t kDumpPadId = 11;
// The dump's second logits row lies this many positions after the prompt's last.
constexpr int32_t kDumpGenOffset = 8;

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int compute_mel(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model,
                const std::vector<float>& clip, int32_t& n_frames) {
  int32_t n_mels = 0;
  if (const int32_t status = model.frontend->compute(clip.data(), clip.size(), session.mel, n_mels, n_frames,
                                                     session.n_threads, 0)) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime run: mel compute failed (%s)",
               zelcor_status_string(static_cast<zelcor_status>(status)));
    return status;
  }
  if (n_mels != model.hp.num_mel_bins) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime run: mel bins %d != %d", n_mels, model.hp.num_mel_bins);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (debug_dump_enabled()) {
    const int64_t shape[] = {n_mels, n_frames};
    dump_host_f32("enc.mel.in", session.mel.data(), static_cast<int64_t>(session.mel.size()), shape, 2,
                  "frontend.mel");
  }
  return ZELCOR_OK;
}

// A cache with a slot for every position a verification writes, cleared.
int prepare_cache(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, int32_t n_audio,
                  int32_t k) {
  KvCache& kv = session.kv;
  if (kv.k == nullptr || kv.n_ctx <= n_audio + k) {
    const VoxtralRealtimeHparams& hp = model.hp;
    kv.release();
    if (!causal_lm::kv_init(kv, model.backend, decoder_cache_capacity(n_audio, k), hp.dec_head_dim,
                            hp.dec_n_kv_heads, hp.dec_n_layers, decoder_kv_type(session.kv_cache_type))) {
      log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime run: KV cache allocation failed — out of memory.");
      return ZELCOR_ERR_OUT_OF_MEMORY;
    }
  }
  ggml_backend_buffer_clear(kv.buffer, 0);
  kv.n_filled = 0;
  kv.n_aux = 0;
  return ZELCOR_OK;
}

// The prompt and the tokens, forced to n_audio ids (cut, or padded with id 11), once more through
// the prefill from an empty cache with every intermediate dumped. The result stays as it was.
int teacher_forced_dump(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model,
                        const std::vector<int32_t>& prompt, const std::vector<int32_t>& tokens,
                        int32_t n_audio) {
  std::vector<int32_t> ids = prompt;
  ids.insert(ids.end(), tokens.begin(), tokens.end());
  ids.resize(static_cast<size_t>(n_audio), kDumpPadId);
  ggml_backend_buffer_clear(session.kv.buffer, 0);
  if (int status = fresh_compute_ctx(session, kDumpContextBytes)) return status;
  const PrefillGraph g = build_prefill_graph(session.scratch_ctx, model.weights, model.hp, session.kv,
                                             session.ada.scale, n_audio, session.decoder_flash, true);
  if (g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  std::vector<int32_t> positions(static_cast<size_t>(n_audio));
  std::iota(positions.begin(), positions.end(), 0);
  std::vector<uint16_t> mask(static_cast<size_t>(n_audio) * static_cast<size_t>(n_audio));
  causal_lm::prefill_mask(mask.data(), n_audio, n_audio, 0);
  auto fill = [&] {
    ggml_backend_tensor_set(g.input_ids, ids.data(), 0, ggml_nbytes(g.input_ids));
    ggml_backend_tensor_set(g.audio, session.audio_embeds.data(), 0, ggml_nbytes(g.audio));
    ggml_backend_tensor_set(g.positions, positions.data(), 0, ggml_nbytes(g.positions));
    ggml_backend_tensor_set(g.mask, mask.data(), 0, ggml_nbytes(g.mask));
  };
  const GraphMessages messages{"voxtral_realtime run: tail-forward graph allocation failed — out of memory.",
                               "voxtral_realtime run: teacher-forced dump compute failed", false};
  if (int status = compute_graph(session, model, g.graph, fill, messages)) return status;
  dump_tensor("dec.token_emb", g.token_emb, "dec");
  dump_tensor("dec.audio_injected", g.audio_injected, "dec");
  for (int i = 0; i < g.n_blocks; ++i) dump_tensor(ggml_get_name(g.block_outs[i]), g.block_outs[i], "dec");
  dump_tensor("dec.out_before_head", g.before_head, "dec");
  std::vector<float> logits(static_cast<size_t>(ggml_nelements(g.logits)));
  ggml_backend_tensor_get(g.logits, logits.data(), 0, ggml_nbytes(g.logits));
  const int64_t vocab = g.logits->ne[0];
  const int64_t shape[] = {vocab};
  const int64_t last_prompt = static_cast<int64_t>(prompt.size()) - 1;
  dump_host_f32("dec.logits_raw", logits.data() + last_prompt * vocab, vocab, shape, 1, "dec");
  if (last_prompt + kDumpGenOffset < n_audio)
    dump_host_f32("dec.logits_raw.gen8", logits.data() + (last_prompt + kDumpGenOffset) * vocab, vocab, shape,
                  1, "dec");
  return ZELCOR_OK;
}

}  // namespace

int32_t draft_count(const zelcor_run_params* params) {
  if (params == nullptr || params->struct_size < kDraftsFieldEnd) return 1;
  const int32_t k = params->spec_k_drafts;
  if (k == 0) return 0;
  return std::clamp(k, 1, kMaxDrafts);
}

std::vector<float> padded_clip(const VoxtralRealtimeModel& model, const float* samples, int n_samples,
                               int32_t delay) {
  const int64_t spt = samples_per_token(model.hp);
  const int64_t rounded = (static_cast<int64_t>(n_samples) + spt - 1) / spt * spt;
  const int64_t lead = static_cast<int64_t>(model.left_pad_tokens) * spt;
  std::vector<float> clip(static_cast<size_t>(lead + rounded + (delay + kTrailingTokens) * spt), 0.0f);
  std::copy_n(samples, n_samples, clip.begin() + lead);
  return clip;
}

std::string detokenize(const VoxtralRealtimeModel& model, const std::vector<int32_t>& tokens) {
  std::vector<int32_t> kept;
  kept.reserve(tokens.size());
  for (int32_t id : tokens) {
    if (!model.vocab.is_control(id)) kept.push_back(id);
  }
  std::string text = model.vocab.decode(kept.data(), static_cast<int64_t>(kept.size()));
  const auto first = std::find_if_not(text.begin(), text.end(), is_ascii_space);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), is_ascii_space).base();
  return first < last ? std::string(first, last) : std::string();
}

}  // namespace zelcor::voxtral_realtime

namespace zelcor::voxtral_realtime {

int run_offline(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, const float* samples,
                int n_samples, int32_t delay, bool dump, int32_t k, std::string& text) {
  if (model.frontend == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime run: model has no MelFrontend");
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  const VoxtralRealtimeHparams& hp = model.hp;
  const auto mel_start = std::chrono::steady_clock::now();
  int32_t n_frames = 0;
  if (int status = compute_mel(session, model, padded_clip(model, samples, n_samples, delay), n_frames))
    return status;
  session.mel_us = elapsed_us(mel_start);

  const auto encode_start = std::chrono::steady_clock::now();
  int32_t n_audio = 0;
  if (int status = encode_clip(session, model, n_frames, n_audio)) return status;
  session.encode_us = elapsed_us(encode_start);
  if (int status = compute_ada_scale(session, model, delay)) return status;

  const std::vector<int32_t> prompt = decoder_prompt(model, delay);
  const int32_t t_prompt = static_cast<int32_t>(prompt.size());
  if (n_audio <= t_prompt) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral_realtime run: prompt %d >= n_audio %d (clip too short)", t_prompt,
               n_audio);
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  if (n_audio >= hp.dec_max_position_embeddings) {
    log_printf(ZELCOR_LOG_ERROR,
               "voxtral_realtime run: clip needs %d positions > model max %d (dec_max_position, ~2.9 h). See "
               "zelcor_capabilities.max_audio_ms.",
               n_audio + 1, hp.dec_max_position_embeddings);
    return ZELCOR_ERR_INPUT_TOO_LONG;
  }
  const auto decode_start = std::chrono::steady_clock::now();
  if (int status = prepare_cache(session, model, n_audio, k)) return status;
  const GraphMessages prefill{"voxtral_realtime run: prefill graph allocation failed — out of memory.",
                              "voxtral_realtime run: prefill compute failed", false};
  int32_t first = 0;
  if (int status = prefill_prompt(session, model, prompt, session.audio_embeds.data(), prefill, first))
    return status;
  std::vector<int32_t> tokens{first};
  const int status = k == 0 ? decode_plain(session, model, t_prompt, n_audio, tokens)
                            : decode_speculative(session, model, prompt, n_audio, k, tokens);
  if (status != ZELCOR_OK) return status;
  session.decode_us = elapsed_us(decode_start);
  if (dump) {
    if (int dumped = teacher_forced_dump(session, model, prompt, tokens, n_audio)) return dumped;
  }
  text = detokenize(model, tokens);
  session.raw_text = model.vocab.decode(tokens.data(), static_cast<int64_t>(tokens.size()));
  return ZELCOR_OK;
}

int run(zelcor_session* base, const float* samples, int n_samples, const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || n_samples < 1 || base->model == nullptr ||
      (base->model->backend == nullptr && base->model->backends.empty()))
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = *static_cast<VoxtralRealtimeSession*>(base);
  const auto& model = *static_cast<const VoxtralRealtimeModel*>(session.model);
  if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
  debug_dump_init();
  std::string text;
  if (int status = run_offline(session, model, samples, n_samples, kRunDelay, debug_dump_enabled(),
                               draft_count(params), text))
    return status;
  session.full_text = text;
  session.timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  session.has_result = true;
  SegmentResult segment;
  segment.t1_ms = static_cast<int64_t>(n_samples) * 1000 / model.hp.sample_rate;
  segment.text = std::move(text);
  session.segments = {std::move(segment)};
  return ZELCOR_OK;
}

}  // namespace zelcor::voxtral_realtime
