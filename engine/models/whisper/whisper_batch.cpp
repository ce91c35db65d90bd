#include "models/whisper/whisper_batch.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/batch_runs.h"
#include "core/batch/batched_decode.h"
#include "core/batch/parallel_for.h"
#include "core/batch/thread_rules.h"
#include "core/frontend/frontend_status.h"
#include "models/whisper/whisper_choice.h"
#include "models/whisper/whisper_compute.h"
#include "models/whisper/whisper_graphs.h"
#include "models/whisper/whisper_model.h"
#include "models/whisper/whisper_options.h"
#include "models/whisper/whisper_perf.h"
#include "models/whisper/whisper_run.h"
#include "models/whisper/whisper_segments.h"
#include "models/whisper/whisper_self_mask.h"

namespace zelcor::whisper {
namespace {

constexpr int32_t kFramesPerWindow = 3000;
constexpr int32_t kSamplesPerWindow = 480000;
constexpr int32_t kMaxTokens = 256;
constexpr uint32_t kDefaultSeed = 1463005566u;

struct Item {
  bool done = false, serial = false, batched = false, decided = false;
  std::vector<float> mel;  // frame-major, one window
  int32_t t_enc = 0;
  std::vector<float> enc;  // [d, T_enc]
  int32_t language_token = -1;
  std::string language;
  std::vector<int32_t> prompt;
  // one tier
  std::vector<int32_t> tokens, text;
  bool finished = false, ended_on_eot = false;
  double sum = 0.0;
  int32_t count = 0;
  float no_speech = 0.0f;
  std::mt19937 gen;
  // the kept attempt
  std::vector<int32_t> kept_tokens, kept_text;
  BatchItemResult result;
};

bool aborted(WhisperSession& s) {
  if (s.abort_callback == nullptr || s.abort_callback(s.abort_user_data) == 0) return false;
  s.aborted = true;
  return true;
}

bool gpu_kind(int32_t kind) { return (kind >= ZELCOR_DEVICE_KIND_METAL && kind <= ZELCOR_DEVICE_KIND_SYCL) || kind > 7; }

int run_serial(WhisperSession& s, const float* const* samples, const int* counts, int n,
               const zelcor_run_params* params) {
  return run_batch_serial(s, samples, counts, n,
                          [&](const float* buffer, int32_t count) { return run_whisper(&s, buffer, count, params); });
}

// The batched decode of the items that are batched: cache, cross cache, tiers of the
// temperature list, each a prompt feed and up to 256 chosen tokens per row.
class BatchDecode {
 public:
  BatchDecode(WhisperSession& s, const WhisperModel& m, WhisperRunOptions& o, std::vector<Item>& items,
              int32_t t_enc_max)
      : s_(s), m_(m), o_(o), items_(items), n_(static_cast<int32_t>(items.size())), t_enc_max_(t_enc_max),
        net_{m.weights, m.hp} {}

  int run(int32_t sot_pos);
  int32_t cap() const { return cap_; }
  int32_t initial_window() const { return initial_decode_window(cap_); }

 private:
  int prepare_cache();
  int cross_cache();
  int rebuild();
  int step(int32_t position, const std::vector<int32_t>& tokens);
  int tier(float T, bool first_tier, int32_t sot_pos);
  void choose(Item& item, int32_t row, bool first_choice, float T);

  WhisperSession& s_;
  const WhisperModel& m_;
  WhisperRunOptions& o_;
  std::vector<Item>& items_;
  int32_t n_;
  int32_t t_enc_max_;
  WhisperNet net_;
  int32_t P_ = 0, cap_ = 0;
  std::vector<ggml_fp16_t> cross_mask_;
  BatchedSelfMask* mask_ = nullptr;
  BatchedStepGraph graph_;
};

int BatchDecode::prepare_cache() {
  WhisperKvCache& cache = s_.cache;
  const ggml_type type = whisper_kv_type(s_.kv_cache_type, m_.weights.dec_blocks.empty()
                                                               ? GGML_TYPE_F16
                                                               : m_.weights.dec_blocks[0].self.q_w->type);
  if (cache.allocated() && cache.batch == n_ && cache.T_enc == t_enc_max_ && cache.n_ctx == cap_ &&
      cache.type() == type) {
    ggml_backend_buffer_clear(cache.buffer, 0);
    cache.n_past = 0;
    cache.cross_ready = false;
    return ZELCOR_OK;
  }
  kv_cache_free(cache);
  if (!kv_cache_init_batched(cache, m_.backend, cap_, t_enc_max_, m_.hp.dec_d_model, m_.hp.dec_n_layers, n_, type)) {
    log_printf(ZELCOR_LOG_ERROR, "whisper run_batch: kv_cache_init_batched failed");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  return ZELCOR_OK;
}

int BatchDecode::cross_cache() {
  if (!ensure_compute_ctx(s_, 16 * kMiB)) return ZELCOR_ERR_OUT_OF_MEMORY;
  const CrossKvGraph g = build_cross_kv_graph_batched(s_.scratch_ctx, net_, s_.cache, t_enc_max_, n_);
  if (g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (!allocate_graph(s_, g.graph)) return ZELCOR_ERR_OUT_OF_MEMORY;
  const size_t d = static_cast<size_t>(m_.hp.dec_d_model);
  std::vector<float> input(d * static_cast<size_t>(t_enc_max_) * static_cast<size_t>(n_), 0.0f);
  for (int32_t i = 0; i < n_; ++i)
    if (items_[static_cast<size_t>(i)].batched)
      std::copy(items_[static_cast<size_t>(i)].enc.begin(), items_[static_cast<size_t>(i)].enc.end(),
                input.begin() + static_cast<std::ptrdiff_t>(i) * t_enc_max_ * static_cast<std::ptrdiff_t>(d));
  upload(g.encoder_out, input.data());
  if (!compute_graph(s_, g.graph)) return ZELCOR_ERR_BACKEND;
  s_.cache.cross_ready = true;
  cross_mask_.assign(static_cast<size_t>(n_) * t_enc_max_, ggml_fp32_to_fp16(-INFINITY));
  for (int32_t i = 0; i < n_; ++i) {
    const Item& item = items_[static_cast<size_t>(i)];
    const int32_t open = item.batched ? std::min(item.t_enc, t_enc_max_) : 1;
    for (int32_t t = 0; t < open; ++t) cross_mask_[static_cast<size_t>(i) * t_enc_max_ + t] = ggml_fp32_to_fp16(0.0f);
  }
  return ZELCOR_OK;
}

int BatchDecode::rebuild() {
  if (!ensure_compute_ctx(s_, 32 * kMiB)) return ZELCOR_ERR_OUT_OF_MEMORY;
  graph_ = build_step_graph_batched(s_.scratch_ctx, net_, s_.cache, mask_->width, t_enc_max_, n_, s_.decoder_flash);
  if (graph_.graph == nullptr || graph_.out == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (!allocate_graph(s_, graph_.graph)) return ZELCOR_ERR_OUT_OF_MEMORY;
  upload(graph_.cross_mask, cross_mask_.data());
  return ZELCOR_OK;
}

// One position for every row, all rows writing cache row `position`.
int BatchDecode::step(int32_t position, const std::vector<int32_t>& tokens) {
  if (mask_->grow(position)) {
    if (int status = rebuild()) return status;
  }
  mask_->open(position);
  const std::vector<int32_t> positions(static_cast<size_t>(n_), position);
  const std::vector<int64_t> rows(static_cast<size_t>(n_), position);
  upload(graph_.token_ids, tokens.data());
  upload(graph_.pos_ids, positions.data());
  upload(graph_.kv_idx, rows.data());
  upload(graph_.self_mask, mask_->values.data());
  return compute_graph(s_, graph_.graph) ? ZELCOR_OK : ZELCOR_ERR_BACKEND;
}

void BatchDecode::choose(Item& item, int32_t row, bool first_choice, float T) {
  read_row(graph_.out, row, s_.logits);
  const ChoiceRules rules{m_.hp.suppress_tokens, m_.hp.begin_suppress_tokens, o_.want_timestamps,
                          {o_.eot, o_.no_timestamps, o_.timestamp_begin, o_.n_vocab, o_.max_initial}};
  const Pick pick = choose_token(s_.logits, item.tokens, first_choice, T, rules, item.gen, s_.scratch);
  item.sum += pick.logprob;
  ++item.count;
  if (pick.index == o_.eot) {
    item.finished = true;
    item.ended_on_eot = true;
    return;
  }
  item.tokens.push_back(pick.index);
  if (is_text_token(pick.index, o_.timestamp_begin, o_.n_vocab)) item.text.push_back(pick.index);
}

int BatchDecode::tier(float T, bool first_tier, int32_t sot_pos) {
  for (Item& item : items_) {
    item.tokens.clear();
    item.text.clear();
    item.ended_on_eot = false;
    item.sum = 0.0;
    item.count = 0;
    item.finished = !(item.batched && !item.decided);
  }
  mask_->values = decode_mask(mask_->width, 0, n_);
  std::vector<int32_t> feed(static_cast<size_t>(n_));
  for (int32_t j = 0; j < P_; ++j) {
    if (aborted(s_)) return ZELCOR_ERR_ABORTED;
    for (int32_t i = 0; i < n_; ++i) {
      const Item& item = items_[static_cast<size_t>(i)];
      feed[static_cast<size_t>(i)] = item.finished ? o_.eot : item.prompt[static_cast<size_t>(j)];
    }
    if (int status = step(j, feed)) return status;
    if (first_tier && j == sot_pos && o_.no_speech >= 0 && o_.no_speech < o_.n_vocab) {
      for (int32_t i = 0; i < n_; ++i) {
        Item& item = items_[static_cast<size_t>(i)];
        if (item.finished) continue;
        read_row(graph_.out, i, s_.logits);
        item.no_speech = no_speech_probability(s_.logits, o_.no_speech);
      }
    }
  }
  for (int32_t i = 0; i < n_; ++i)
    if (!items_[static_cast<size_t>(i)].finished) choose(items_[static_cast<size_t>(i)], i, true, T);
  for (int32_t p = P_;; ++p) {
    if (aborted(s_)) return ZELCOR_ERR_ABORTED;
    const bool active = std::any_of(items_.begin(), items_.end(), [](const Item& it) { return !it.finished; });
    if (!active || p >= cap_ || p > P_ + kMaxTokens - 2) break;
    for (int32_t i = 0; i < n_; ++i) {
      const Item& item = items_[static_cast<size_t>(i)];
      feed[static_cast<size_t>(i)] = item.finished || item.tokens.empty() ? o_.eot : item.tokens.back();
    }
    if (int status = step(p, feed)) return status;
    for (int32_t i = 0; i < n_; ++i)
      if (!items_[static_cast<size_t>(i)].finished) choose(items_[static_cast<size_t>(i)], i, false, T);
  }
  return ZELCOR_OK;
}

int BatchDecode::run(int32_t sot_pos) {
  for (const Item& item : items_)
    if (item.batched) {
      P_ = static_cast<int32_t>(item.prompt.size());
      break;
    }
  cap_ = 256;
  while (cap_ < P_ + kMaxTokens) cap_ *= 2;
  cap_ = std::min(cap_, o_.n_text_ctx);
  if (P_ >= cap_) {
    log_printf(ZELCOR_LOG_ERROR, "whisper run_batch: prompt length %d exceeds decoder context %d", P_, cap_);
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  if (int status = prepare_cache()) return status;
  if (int status = cross_cache()) return status;
  BatchedSelfMask mask(initial_decode_window(cap_), cap_, n_);
  mask_ = &mask;
  if (int status = rebuild()) return status;
  const uint32_t seed = o_.ext.seed != 0 ? o_.ext.seed : kDefaultSeed;
  for (int32_t i = 0; i < n_; ++i) items_[static_cast<size_t>(i)].gen.seed(seed + static_cast<uint32_t>(i));
  for (size_t k = 0; k < o_.temperatures.size(); ++k) {
    const bool undecided = std::any_of(items_.begin(), items_.end(), [](const Item& it) { return it.batched && !it.decided; });
    if (!undecided) break;
    if (int status = tier(o_.temperatures[k], k == 0, sot_pos)) return status;
    for (Item& item : items_) {
      if (!item.batched || item.decided) continue;
      std::vector<int32_t> scored = item.tokens;
      if (item.ended_on_eot) scored.push_back(o_.eot);
      const float ratio = whisper_compression_ratio(scored, o_.n_vocab);
      const float avg = item.count > 0 ? static_cast<float>(item.sum / item.count) : -INFINITY;
      item.kept_tokens = item.tokens;
      item.kept_text = item.text;
      const AttemptVerdict v = accept_attempt(avg, ratio, item.no_speech, o_.ext.logprob_thold,
                                              o_.ext.compression_ratio_thold, o_.ext.no_speech_thold);
      if (!v.accepted) continue;
      item.decided = true;
      if (v.silence) {
        item.kept_tokens.clear();
        item.kept_text.clear();
      }
    }
  }
  for (Item& item : items_)
    if (item.batched) item.decided = true;
  return ZELCOR_OK;
}

// The batched result of a decided item, or false when its window did not end cleanly.
bool finish_item(Item& item, const WhisperModel& m, const WhisperRunOptions& o, int64_t audio_ms) {
  WindowSplit split = split_window(item.kept_tokens, m.vocab, {0, kFramesPerWindow, audio_ms}, o.want_timestamps,
                                   o.timestamp_begin, o.n_vocab);
  if (resumes_inside(split, kFramesPerWindow)) return false;
  zelcor_session scratch;
  if (o.want_timestamps) scratch.segments = std::move(split.segments);
  publish_whisper_result(scratch, m.vocab, item.kept_text, item.kept_tokens, o.want_timestamps, o.timestamp_begin);
  scratch.language = item.language;
  item.result = capture_result(scratch, ZELCOR_OK);
  return true;
}

}  // namespace

int whisper_run_batch(zelcor_session* session, const float* const* samples, const int* counts, int n,
                      const zelcor_run_params* params) {
  if (session == nullptr || samples == nullptr || counts == nullptr || n < 1 || session->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& s = static_cast<WhisperSession&>(*session);
  const auto& m = static_cast<const WhisperModel&>(*s.model);
  if (m.backend == nullptr || m.frontend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (params != nullptr) {
    if (zelcor_status status = zelcor_ext_check(params->ext, ZELCOR_WHISPER_RUN_EXT_TAG, sizeof(zelcor_whisper_run_ext)))
      return status;
  }
  zelcor_whisper_run_ext ext;
  zelcor_whisper_run_ext_init(&ext);
  if (params != nullptr && params->ext != nullptr) ext = *reinterpret_cast<const zelcor_whisper_run_ext*>(params->ext);
  // A transcript prefix conditions only the single run's first window: prefixed requests run
  // item by item so that a batch gives what single runs give.
  const bool prefixed = params != nullptr && params->prefix != nullptr && params->prefix[0] != '\0';
  const int timestamps = params != nullptr ? params->timestamps : ZELCOR_TIMESTAMPS_NONE;
  if (n == 1 || !s.decoder_flash || !gpu_kind(m.primary_kind) || debug_dump_init() ||
      timestamps == ZELCOR_TIMESTAMPS_WORD || (ext.prompt_condition == 1 && !ext.condition_on_prev_tokens) || prefixed)
    return run_serial(s, samples, counts, n, params);
  WhisperRunOptions o;
  if (resolve_run_ids(m, params, o) != ZELCOR_OK || resolve_run_prompts(m, params, o) != ZELCOR_OK)
    return run_serial(s, samples, counts, n, params);
  std::vector<int32_t> context;
  if (!o.first_prompt.empty() && o.sop >= 0) {
    context.push_back(o.sop);
    context.insert(context.end(), o.first_prompt.begin(), o.first_prompt.end());
  }
  const int32_t sot_pos = static_cast<int32_t>(context.size());

  std::vector<Item> items(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Item& item = items[static_cast<size_t>(i)];
    if (samples[i] == nullptr || counts[i] < 1) {
      item.done = true;
      item.result.status = ZELCOR_ERR_INVALID_ARGUMENT;
    } else if (counts[i] > kSamplesPerWindow) {
      item.serial = true;
    } else {
      item.batched = true;
    }
  }
  const int32_t n_mels = m.hp.num_mel_bins;
  const int64_t mel_start = now_us();
  parallel_for(n, s.n_threads >= 1 ? s.n_threads : resolve_n_threads(8), [&](int i) {
    Item& item = items[static_cast<size_t>(i)];
    if (!item.batched) return true;
    std::vector<float> padded(kSamplesPerWindow, 0.0f);
    std::copy_n(samples[i], counts[i], padded.begin());
    std::vector<float> features;
    int32_t rows = 0, frames = 0;
    if (m.frontend->compute(padded.data(), padded.size(), features, rows, frames, 1, 0) != frontend_status::ok ||
        rows != n_mels || frames != kFramesPerWindow) {
      item.batched = false;
      item.serial = true;
      return false;
    }
    item.mel.resize(features.size());
    for (int32_t b = 0; b < rows; ++b)
      for (int32_t t = 0; t < frames; ++t)
        item.mel[static_cast<size_t>(t) * rows + b] = features[static_cast<size_t>(b) * frames + t];
    return true;
  });
  const int64_t mel_us = now_us() - mel_start;

  int64_t encode_us = 0;
  int32_t t_enc_max = 0;
  for (Item& item : items) {
    if (!item.batched) continue;
    if (aborted(s)) return ZELCOR_ERR_ABORTED;
    StageTimes times;
    if (encode_window(s, m, item.mel, kFramesPerWindow, false, item.t_enc, times) != ZELCOR_OK ||
        item.t_enc < 1) {
      item.batched = false;
      item.serial = true;
      continue;
    }
    encode_us += times.compute;
    item.enc.resize(static_cast<size_t>(s.enc_out.d) * static_cast<size_t>(item.t_enc));
    ggml_backend_tensor_get(s.enc_out.tensor, item.enc.data(), 0, item.enc.size() * sizeof(float));
    t_enc_max = std::max(t_enc_max, item.t_enc);
    item.language_token = o.language_token;
    if (o.multilingual && o.language_token < 0 && !m.language_tokens.empty()) {
      if (int status = detect_language(s, m, o.sot, item.t_enc, item.language_token, item.language)) return status;
    }
    if (o.multilingual && item.language_token < 0) {
      item.batched = false;
      item.serial = true;
      continue;
    }
    item.prompt = context;
    item.prompt.push_back(o.sot);
    if (o.multilingual) {
      item.prompt.push_back(item.language_token);
      item.prompt.push_back(o.task_token);
    }
    if (!o.want_timestamps) item.prompt.push_back(o.no_timestamps);
  }

  const int32_t batched = static_cast<int32_t>(std::count_if(items.begin(), items.end(), [](const Item& it) { return it.batched; }));
  int32_t prompt_length = -1, cap = 0, window = 0;
  int64_t decode_us = 0;
  if (batched > 0 && t_enc_max > 0) {
    const int64_t start = now_us();
    BatchDecode decode(s, m, o, items, t_enc_max);
    if (int status = decode.run(sot_pos)) return status;
    decode_us = now_us() - start;
    cap = decode.cap();
    window = decode.initial_window();
    const int64_t share = std::max(batched, 1);
    for (size_t i = 0; i < items.size(); ++i) {
      Item& item = items[i];
      if (!item.batched) continue;
      prompt_length = static_cast<int32_t>(item.prompt.size());
      const int64_t audio_ms = int64_t{counts[i]} * 1000 / m.hp.fe_sample_rate;
      if (!finish_item(item, m, o, audio_ms)) {
        item.serial = true;
        continue;
      }
      item.result.mel_us = mel_us / share;
      item.result.encode_us = encode_us / share;
      item.result.decode_us = decode_us / share;
      item.done = true;
    }
  }

  int32_t serial = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    if (item.done || !item.serial) continue;
    ++serial;
    if (batched > 0 && aborted(s)) return ZELCOR_ERR_ABORTED;
    s.reset_result();
    s.mel_us = s.encode_us = s.decode_us = 0;
    const int status = run_whisper(&s, samples[i], counts[i], params);
    if (status == ZELCOR_OK) {
      item.result = capture_result(s, status);
    } else {
      item.result = BatchItemResult{};
      item.result.status = status;
    }
    item.done = true;
  }
  if (env_flag("ZELCOR_PERF_DEBUG"))
    log_printf(ZELCOR_LOG_DEBUG,
               "whisper run_batch: n=%d batched=%d serial=%d tiers=%zu want_ts=%d T_enc_max=%d kv_window=%d (cap %d) "
               "prompt=%d\n  mel=%.1fms (parallel)  enc=%.1fms (serial x%d)  decode=%.1fms (batched)",
               n, batched, serial, o.temperatures.size(), o.want_timestamps ? 1 : 0, t_enc_max, window, cap,
               prompt_length, mel_us / 1000.0,
               encode_us / 1000.0, batched, decode_us / 1000.0);
  for (Item& item : items) s.batch_results.push_back(std::move(item.result));
  return ZELCOR_OK;
}

}  // namespace zelcor::whisper
