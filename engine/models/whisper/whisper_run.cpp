#include "models/whisper/whisper_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/op_profile.h"
#include "core/backend/run_thread_pool.h"
#include "core/backend/tensor_dump.h"
#include "core/encdec/enc_dec_session.h"
#include "core/frontend/frontend_status.h"
#include "models/whisper/whisper_choice.h"
#include "models/whisper/whisper_compute.h"
#include "models/whisper/whisper_graphs.h"
#include "models/whisper/whisper_model.h"
#include "models/whisper/whisper_options.h"
#include "models/whisper/whisper_perf.h"
#include "models/whisper/whisper_segments.h"

namespace zelcor::whisper {
namespace {

constexpr int32_t kMaxSteps = 256;

int fail(int status, const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return status;
}

bool aborted(WhisperSession& s) {
  if (s.abort_callback == nullptr || s.abort_callback(s.abort_user_data) == 0) return false;
  s.aborted = true;
  return true;
}

void dump_prompt_taps(const DecoderKvGraph& g) {
  const DecoderTaps& t = g.taps;
  dump_tensor("dec.token_emb", t.token_emb, "decoder.embedding");
  dump_tensor("dec.pos_emb", t.pos_emb, "decoder.position_embedding");
  dump_tensor("dec.embed_sum", t.embed_sum, "decoder.embed_sum");
  char stage[48];
  for (size_t i = 0; i < t.blocks.size(); ++i) {
    std::snprintf(stage, sizeof(stage), "decoder.block%zu.out", i);
    dump_tensor(ggml_get_name(t.blocks[i]), t.blocks[i], stage);
  }
  dump_tensor("dec.out_before_head", t.out_before_head, "decoder.output_before_head");
  dump_tensor("dec.logits_raw", t.logits_raw, "decoder.logits_raw");
  if (g.logits != nullptr) dump_tensor("dec.logits", g.logits, "decoder.logits");
}

struct Attempt {
  std::vector<int32_t> tokens;  // timestamps included
  std::vector<int32_t> text;
  bool ended_on_eot = false;
  double sum = 0.0;
  int32_t count = 0;
  float temperature = 0.0f;
  float compression = 0.0f;
  float avg = 0.0f;
  AttemptVerdict verdict;
  int32_t index = 0;
};

class WhisperRun {
 public:
  WhisperRun(WhisperSession& s, const WhisperModel& m, WhisperRunOptions& o, bool profile_steps)
      : s_(s), m_(m), o_(o), net_{m.weights, m.hp}, profile_steps_(profile_steps) {}

  int run_windows(int32_t total_frames, int32_t frames_per_window, int64_t audio_ms);

  std::vector<int32_t> text_tokens, all_tokens;
  bool encoded = false;

 private:
  int encode(int32_t seek, int32_t frames, int32_t frames_per_window, int32_t& t_enc);
  std::vector<int32_t> decoder_prompt(bool first_window, int32_t& sot_pos) const;
  int cross_cache(int32_t t_enc);
  // `dump` writes the prompt pass's taps and the 20th step's logits.
  int attempt(const std::vector<int32_t>& prompt, int32_t sot_pos, int32_t t_enc, int32_t k, bool dump,
              float& no_speech, Attempt& out);
  // `probs`, when given, holds the step's suppressed softmax for a greedy choice.
  void choose(Attempt& a, bool first_choice, const SuppressedProbs* probs = nullptr);

  WhisperSession& s_;
  const WhisperModel& m_;
  WhisperRunOptions& o_;
  WhisperNet net_;
  bool profile_steps_;
  std::vector<std::vector<int32_t>> history_;
  bool condition_ = false;
};

int WhisperRun::encode(int32_t seek, int32_t frames, int32_t frames_per_window, int32_t& t_enc) {
  const int32_t n_mels = m_.hp.num_mel_bins;
  s_.window_mel.assign(static_cast<size_t>(n_mels) * static_cast<size_t>(frames_per_window), 0.0f);
  std::copy_n(s_.mel.begin() + static_cast<std::ptrdiff_t>(seek) * n_mels, static_cast<size_t>(frames) * n_mels,
              s_.window_mel.begin());
  const int64_t start = now_us();
  if (int status = encode_window(s_, m_, s_.window_mel, frames_per_window, !encoded, t_enc, s_.perf.enc)) return status;
  ++s_.perf.encs;
  if (!encoded) s_.encode_us = now_us() - start;
  return ZELCOR_OK;
}

std::vector<int32_t> WhisperRun::decoder_prompt(bool first_window, int32_t& sot_pos) const {
  const std::vector<int32_t>& window_prompt = first_window ? o_.first_prompt : o_.later_prompt;
  const int32_t condition = o_.ext.prompt_condition;
  std::vector<int32_t> p;
  if (!condition_ || history_.empty() || o_.sop < 0) {
    if (!window_prompt.empty() && o_.sop >= 0 && (first_window || condition == 1)) {
      p.push_back(o_.sop);
      p.insert(p.end(), window_prompt.begin(), window_prompt.end());
    }
  } else {
    p.push_back(o_.sop);
    if (condition == 1) p.insert(p.end(), window_prompt.begin(), window_prompt.end());
    std::vector<int32_t> context;
    for (const std::vector<int32_t>& h : history_) {
      const bool trailing = h.size() >= 3 && h[h.size() - 2] >= o_.timestamp_begin && h[h.size() - 2] < o_.n_vocab;
      context.insert(context.end(), h.begin(), trailing ? h.end() - 1 : h.end());
    }
    const size_t keep = std::min(context.size(), static_cast<size_t>(std::max(o_.budget, 0)));
    p.insert(p.end(), context.end() - static_cast<std::ptrdiff_t>(keep), context.end());
  }
  sot_pos = static_cast<int32_t>(p.size());
  p.push_back(o_.sot);
  if (o_.multilingual) {
    p.push_back(o_.language_token);
    p.push_back(o_.task_token);
  }
  if (!o_.want_timestamps) p.push_back(o_.no_timestamps);
  if (first_window) p.insert(p.end(), o_.prefix.begin(), o_.prefix.end());
  return p;
}

int WhisperRun::cross_cache(int32_t t_enc) {
  WhisperKvCache& cache = s_.cache;
  if (cache.self_k == nullptr || cache.batch != 1 || cache.n_ctx != o_.n_text_ctx || cache.T_enc != t_enc) {
    kv_cache_free(cache);
    const ggml_type type =
        whisper_kv_type(s_.kv_cache_type, m_.weights.dec_blocks.empty() ? GGML_TYPE_F16
                                                                         : m_.weights.dec_blocks[0].self.q_w->type);
    if (!kv_cache_init(cache, m_.backend, o_.n_text_ctx, t_enc, m_.hp.dec_d_model, m_.hp.dec_n_layers, type))
      return fail(ZELCOR_ERR_OUT_OF_MEMORY, "whisper run: KV cache init failed");
  }
  StageTimes& times = s_.perf.cross;
  Stopwatch watch;
  if (!ensure_compute_ctx(s_, 8 * kMiB)) return fail(ZELCOR_ERR_OUT_OF_MEMORY, "whisper run: ggml_init for cross_kv failed");
  const CrossKvGraph g = build_cross_kv_graph(s_.scratch_ctx, net_, cache, s_.enc_out.tensor, t_enc);
  if (g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  times.build += watch.lap();
  if (!allocate_graph(s_, g.graph)) return fail(ZELCOR_ERR_OUT_OF_MEMORY, "whisper run: alloc_graph failed (cross_kv)");
  times.alloc += watch.lap();
  if (ggml_status status = ggml_backend_sched_graph_compute(s_.scratch_sched, g.graph); status != GGML_STATUS_SUCCESS)
    return fail(ZELCOR_ERR_BACKEND, "whisper run: cross_kv compute failed (%d)", static_cast<int>(status));
  times.compute += watch.lap();
  ++s_.perf.crosses;
  cache.cross_ready = true;
  return ZELCOR_OK;
}

void WhisperRun::choose(Attempt& a, bool first_choice, const SuppressedProbs* probs) {
  const ChoiceRules rules{m_.hp.suppress_tokens, m_.hp.begin_suppress_tokens, o_.want_timestamps,
                          {o_.eot, o_.no_timestamps, o_.timestamp_begin, o_.n_vocab, o_.max_initial}};
  ChoiceTimes& times = first_choice ? s_.perf.prompt_choice : s_.perf.step_choice;
  SuppressedProbabilities from_graph;
  if (probs != nullptr) {
    from_graph.at = [probs](int32_t index) {
      float p = 0.0f;
      ggml_backend_tensor_get(probs->probs, &p, static_cast<size_t>(index) * sizeof(float), sizeof(float));
      return p;
    };
    from_graph.row = [this, probs]() -> std::span<const float> {
      read_row(probs->probs, 0, s_.probs);
      return s_.probs;
    };
  }
  const Pick pick =
      probs != nullptr
          ? choose_greedy_with_probabilities(s_.logits, a.tokens, rules, from_graph, &times)
          : choose_token(s_.logits, a.tokens, first_choice, a.temperature, rules, o_.gen, s_.scratch, &times);
  a.sum += pick.logprob;
  ++a.count;
  a.tokens.push_back(pick.index);  // provisional: the step loop decides whether it stays
}

int WhisperRun::attempt(const std::vector<int32_t>& prompt, int32_t sot_pos, int32_t t_enc, int32_t k,
                        bool dump, float& no_speech, Attempt& a) {
  WhisperKvCache& cache = s_.cache;
  WhisperPerf& perf = s_.perf;
  const int32_t P = static_cast<int32_t>(prompt.size());
  const int32_t t_cross = cache.T_cross;
  cache.n_past = 0;
  a.temperature = o_.temperatures[static_cast<size_t>(k)];
  a.index = k;
  Stopwatch watch;
  if (!ensure_compute_ctx(s_, 16 * kMiB)) return ZELCOR_ERR_OUT_OF_MEMORY;
  const int32_t kv_pad = (m_.primary_kind == ZELCOR_DEVICE_KIND_METAL && s_.decoder_flash) ? 32 : 1;
  const DecoderKvGraph g = build_decoder_graph_kv(s_.scratch_ctx, net_, cache, P, 0, t_enc, kv_pad,
                                                  decoder_flash_flag(s_.decoder_flash));
  if (g.graph == nullptr || g.out == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  perf.prompt.build += watch.lap();
  if (!allocate_graph(s_, g.graph)) return fail(ZELCOR_ERR_OUT_OF_MEMORY, "whisper run: alloc_graph failed (prompt)");
  std::vector<int32_t> positions(static_cast<size_t>(P));
  for (int32_t i = 0; i < P; ++i) positions[static_cast<size_t>(i)] = i;
  upload(g.token_ids, prompt.data());
  upload(g.pos_ids, positions.data());
  if (g.causal_mask != nullptr) upload(g.causal_mask, causal_rows(P, 0, g.n_att).data());
  if (g.cross_mask != nullptr) upload(g.cross_mask, cross_rows(P, t_enc, t_cross).data());
  perf.prompt.alloc += watch.lap();
  if (!compute_graph(s_, g.graph)) return ZELCOR_ERR_BACKEND;
  perf.prompt.compute += watch.lap();
  ++perf.prompts;
  cache.n_past = P;
  if (dump) dump_prompt_taps(g);
  if (k == 0) {
    read_row(g.out, sot_pos, s_.logits);
    perf.prompt.tget += watch.lap();
    no_speech = (o_.no_timestamps >= 1 && o_.no_timestamps <= o_.n_vocab)
                    ? no_speech_probability(s_.logits, o_.no_speech)
                    : 0.0f;
    perf.prompt.cpu += watch.lap();
  }
  read_row(g.out, P - 1, s_.logits);
  perf.prompt.tget += watch.lap();
  choose(a, true);
  perf.prompt.cpu += watch.lap();

  // One step graph, built and allocated once, serves every step; only the tensor dump rebuilds a
  // one-token graph per step, so that each step's tensors can be written out.
  const bool fixed = !debug_dump_enabled();
  // A greedy attempt takes its log-probabilities from the step graph.
  const bool device_probs = fixed && a.temperature <= 0.0f;
  StepGraph step;
  SuppressedProbs probs;
  std::vector<ggml_fp16_t> step_mask;
  int32_t W = 0;
  if (fixed) {
    W = 256;
    while (W < P + kMaxSteps) W *= 2;
    W = std::min(W, o_.n_text_ctx);
    if (!ensure_compute_ctx(s_, 8 * kMiB)) return ZELCOR_ERR_OUT_OF_MEMORY;
    step = build_step_graph(s_.scratch_ctx, net_, cache, W, t_enc, s_.decoder_flash);
    if (step.graph == nullptr || step.out == nullptr) return fail(ZELCOR_ERR_GGUF_LOAD, "whisper run: build_step_graph failed");
    if (device_probs) probs = add_suppressed_probs(s_.scratch_ctx, step.graph, step.out);
    perf.step.build += watch.lap();
    if (!allocate_graph(s_, step.graph)) return fail(ZELCOR_ERR_OUT_OF_MEMORY, "whisper run: sched_alloc_graph failed (step)");
    step_mask.assign(static_cast<size_t>(W), ggml_fp32_to_fp16(-INFINITY));
    for (int32_t i = 0; i < P && i < W; ++i) step_mask[static_cast<size_t>(i)] = ggml_fp32_to_fp16(0.0f);
    if (step.cross_mask != nullptr) upload(step.cross_mask, cross_rows(1, t_enc, t_cross).data());
    if (probs.suppress_mask != nullptr)
      upload(probs.suppress_mask,
             suppress_row(static_cast<int32_t>(step.out->ne[0]), m_.hp.suppress_tokens).data());
    perf.step.alloc += watch.lap();
  }
  for (int32_t i = 0;; ++i) {
    const int32_t last = a.tokens.back();
    if (last == o_.eot) {
      a.tokens.pop_back();
      a.ended_on_eot = true;
      break;
    }
    if (i >= kMaxSteps) {
      a.tokens.pop_back();  // counted in the scores, not kept
      break;
    }
    if (aborted(s_)) {
      a.tokens.pop_back();
      return ZELCOR_ERR_ABORTED;
    }
    if (is_text_token(last, o_.timestamp_begin, o_.n_vocab)) a.text.push_back(last);
    const int32_t n_past = P + i;
    if (n_past >= o_.n_text_ctx) break;
    ggml_tensor* out = nullptr;
    watch.lap();
    if (fixed) {
      if (n_past >= W) {
        log_printf(ZELCOR_LOG_INFO, "whisper run: hit max_n_kv=%d at n_past=%d", W, n_past);
        break;
      }
      const int64_t row = n_past;
      step_mask[static_cast<size_t>(n_past)] = ggml_fp32_to_fp16(0.0f);
      upload(step.token_id, &last);
      upload(step.pos_id, &n_past);
      upload(step.kv_idx, &row);
      upload(step.mask, step_mask.data());
      perf.step.alloc += watch.lap();
      std::optional<ScopedOpProfile> ops;
      if (profile_steps_) ops.emplace(s_.scratch_sched, perf.step_ops);
      if (!compute_graph(s_, step.graph)) return ZELCOR_ERR_BACKEND;
      out = step.out;
    } else {
      if (!ensure_compute_ctx(s_, 4 * kMiB)) return ZELCOR_ERR_OUT_OF_MEMORY;
      const DecoderKvGraph sg = build_decoder_graph_kv(s_.scratch_ctx, net_, cache, 1, n_past, t_enc, kv_pad,
                                                       kDecoderRawLogits | decoder_flash_flag(s_.decoder_flash));
      if (sg.graph == nullptr || sg.out == nullptr) return ZELCOR_ERR_GGUF_LOAD;
      perf.step.build += watch.lap();
      if (!allocate_graph(s_, sg.graph)) return ZELCOR_ERR_OUT_OF_MEMORY;
      upload(sg.token_ids, &last);
      upload(sg.pos_ids, &n_past);
      if (sg.causal_mask != nullptr) upload(sg.causal_mask, causal_rows(1, n_past, sg.n_att).data());
      if (sg.cross_mask != nullptr) upload(sg.cross_mask, cross_rows(1, t_enc, t_cross).data());
      perf.step.alloc += watch.lap();
      if (!compute_graph(s_, sg.graph)) return ZELCOR_ERR_BACKEND;
      out = sg.out;
      if (dump && i == 19) dump_tensor("dec.logits_raw.gen20", out, "decoder.logits_raw.gen20");
    }
    perf.step.compute += watch.lap();
    ++perf.steps;
    cache.n_past = n_past + 1;
    read_row(out, 0, s_.logits);
    perf.step.tget += watch.lap();
    choose(a, false, probs.probs != nullptr ? &probs : nullptr);
    perf.step.cpu += watch.lap();
  }
  std::vector<int32_t> scored = a.tokens;
  if (a.ended_on_eot) scored.push_back(o_.eot);
  a.compression = whisper_compression_ratio(scored, o_.n_vocab);
  a.avg = a.count > 0 ? static_cast<float>(a.sum / a.count) : -INFINITY;
  a.verdict = accept_attempt(a.avg, a.compression, no_speech, o_.ext.logprob_thold, o_.ext.compression_ratio_thold,
                             o_.ext.no_speech_thold);
  return ZELCOR_OK;
}

int WhisperRun::run_windows(int32_t total_frames, int32_t frames_per_window, int64_t audio_ms) {
  condition_ = o_.ext.condition_on_prev_tokens;
  if (o_.ext.prompt_condition == 0 && !o_.first_prompt.empty()) history_.push_back(o_.first_prompt);
  int32_t seek = 0;
  while (seek < total_frames) {
    const int32_t F = std::min(total_frames - seek, frames_per_window);
    if (F <= 0) break;
    if (aborted(s_)) return ZELCOR_ERR_ABORTED;
    ++s_.perf.chunks;
    const bool first_window = seek == 0;
    int32_t t_enc = 0;
    if (int status = encode(seek, F, frames_per_window, t_enc)) return status;
    if (!encoded) {
      encoded = true;
      s_.decode_us = -now_us();
    }
    if (first_window && o_.multilingual && o_.language_token < 0 && !m_.language_tokens.empty()) {
      if (int status = detect_language(s_, m_, o_.sot, t_enc, o_.language_token, s_.language)) return status;
    }
    if (o_.multilingual && o_.language_token < 0)
      return fail(ZELCOR_ERR_GGUF_LOAD, "whisper run: could not resolve a decoder language token");
    int32_t sot_pos = 0;
    const std::vector<int32_t> prompt = decoder_prompt(first_window, sot_pos);
    if (static_cast<int32_t>(prompt.size()) >= o_.n_text_ctx)
      return fail(ZELCOR_ERR_INVALID_ARGUMENT, "whisper run: prefix length %d exceeds decoder context %lld",
                  static_cast<int>(prompt.size()), static_cast<long long>(o_.n_text_ctx));
    if (int status = cross_cache(t_enc)) return status;
    float no_speech = 0.0f;
    Attempt kept;
    for (int32_t k = 0; k < static_cast<int32_t>(o_.temperatures.size()); ++k) {
      Attempt a;
      const bool dump = first_window && k == 0 && debug_dump_enabled();
      if (int status = attempt(prompt, sot_pos, t_enc, k, dump, no_speech, a)) return status;
      kept = std::move(a);
      if (kept.verdict.accepted) break;
    }
    const bool silence = kept.verdict.silence;
    if (silence) {
      kept.tokens.clear();
      kept.text.clear();
    }
    zelcor_whisper_chunk_trace trace;
    zelcor_whisper_chunk_trace_init(&trace);
    trace.t0_ms = int64_t{seek} * 10;
    trace.t1_ms = int64_t{seek + F} * 10;
    trace.temperature = kept.temperature;
    trace.compression_ratio = kept.compression;
    trace.avg_logprob = kept.avg;
    trace.no_speech_prob = no_speech;
    trace.no_speech_skip = silence;
    trace.fallback_index = kept.index;
    s_.traces.push_back(trace);
    condition_ = kept.temperature >= 0.5f ? false : o_.ext.condition_on_prev_tokens;
    WindowSplit split = split_window(kept.tokens, m_.vocab, {int64_t{seek} * 10, F, audio_ms}, o_.want_timestamps,
                                     o_.timestamp_begin, o_.n_vocab);
    for (SegmentResult& seg : split.segments) s_.segments.push_back(std::move(seg));
    keep_window_tokens(split, F, o_.timestamp_begin, o_.n_vocab, kept.tokens, kept.text);
    if (!silence)
      for (std::vector<int32_t>& slice : split.slices) history_.push_back(std::move(slice));
    text_tokens.insert(text_tokens.end(), kept.text.begin(), kept.text.end());
    all_tokens.insert(all_tokens.end(), kept.tokens.begin(), kept.tokens.end());
    seek += (split.advance < 1 || silence) ? F : split.advance;
  }
  return ZELCOR_OK;
}

}  // namespace

int run_whisper(zelcor_session* session, const float* samples, int n_samples, const zelcor_run_params* params) {
  if (session == nullptr || samples == nullptr || n_samples < 1) return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& s = static_cast<WhisperSession&>(*session);
  if (s.model == nullptr || s.model->backend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto& m = static_cast<const WhisperModel&>(*s.model);
  if (aborted(s)) return ZELCOR_ERR_ABORTED;
  debug_dump_init();
  s.perf = {};
  const int32_t frames_per_window = m.hp.fe_nb_max_frames > 0 ? m.hp.fe_nb_max_frames : 3000;
  const int32_t samples_per_window = m.hp.fe_n_samples > 0 ? m.hp.fe_n_samples : 480000;
  const int32_t n_mels = m.hp.num_mel_bins;
  const int64_t mel_start = now_us();
  if (m.frontend == nullptr) return fail(ZELCOR_ERR_GGUF_LOAD, "whisper run: model has no MelFrontend (load skipped?)");
  const bool short_form = n_samples <= samples_per_window;
  std::vector<float> padded;
  if (short_form) {
    padded.assign(static_cast<size_t>(samples_per_window), 0.0f);
    std::copy_n(samples, n_samples, padded.begin());
  }
  std::vector<float> features;
  int32_t rows = 0, frames = 0;
  const int32_t fe = m.frontend->compute(short_form ? padded.data() : samples,
                                         short_form ? padded.size() : static_cast<uint64_t>(n_samples), features, rows,
                                         frames, 0, 0);
  if (fe != frontend_status::ok) return fail(fe, "whisper run: MelFrontend::compute failed (%d)", fe);
  if (rows != n_mels) return fail(ZELCOR_ERR_GGUF_LOAD, "whisper run: mel n_mels %d != expected %d", rows, n_mels);
  if (short_form && frames != frames_per_window)
    return fail(ZELCOR_ERR_GGUF_LOAD, "whisper run: short-form mel has %d frames, expected %d", frames,
                frames_per_window);
  if (frames < 1) return ZELCOR_ERR_GGUF_LOAD;
  s.mel.resize(features.size());
  for (int32_t b = 0; b < rows; ++b)
    for (int32_t t = 0; t < frames; ++t)
      s.mel[static_cast<size_t>(t) * rows + b] = features[static_cast<size_t>(b) * frames + t];
  s.mel_us = now_us() - mel_start;

  WhisperRunOptions o;
  if (int status = resolve_run_ids(m, params, o)) return status;
  s.reset_result();
  s.traces.clear();
  s.logits.resize(static_cast<size_t>(o.n_vocab));
  if (int status = resolve_run_prompts(m, params, o)) return status;

  // One pool of CPU workers for every graph of the run, the per-token steps above all.
  if (s.scratch_sched == nullptr && ensure_scheduler(s, m, "whisper run") != ZELCOR_OK) return ZELCOR_ERR_BACKEND;
  const RunThreadPool pool(s.scratch_sched, s.n_threads);
  const bool perf = env_flag("ZELCOR_PERF_DEBUG");
  const std::string perf_mode = perf ? getenv_nonempty("ZELCOR_PERF_DEBUG").value_or("") : "";
  WhisperRun run(s, m, o, perf && wants_step_ops(perf_mode));
  run.all_tokens = o.prefix;
  const int64_t audio_ms = int64_t{n_samples} * 1000 / m.hp.fe_sample_rate;
  const int status = run.run_windows(frames, frames_per_window, audio_ms);
  if (status != ZELCOR_OK && status != ZELCOR_ERR_ABORTED) return status;
  if (run.encoded) s.decode_us += now_us();
  publish_whisper_result(s, m.vocab, run.text_tokens, run.all_tokens, o.want_timestamps, o.timestamp_begin);
  if (perf) log_whisper_perf(s.perf, perf_mode);
  return status;
}

}  // namespace zelcor::whisper
