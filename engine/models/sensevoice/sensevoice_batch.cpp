#include "models/sensevoice/sensevoice_batch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <vector>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/batch_encode.h"
#include "core/batch/batch_packing.h"
#include "core/batch/thread_rules.h"
#include "models/sensevoice/sensevoice_decode.h"
#include "models/sensevoice/sensevoice_duration.h"
#include "models/sensevoice/sensevoice_encoder.h"
#include "models/sensevoice/sensevoice_model.h"
#include "models/sensevoice/sensevoice_run.h"

namespace zelcor::sensevoice {
namespace {

using Clock = std::chrono::steady_clock;

// Packs, encodes and reads back the batch; `rows` receives each utterance's row count T_i + 4.
int encode_batch(SenseVoiceSession& session, const SenseVoiceModel& model, const SenseVoiceQuery& query,
                 std::span<const std::vector<float>> features, std::span<const int32_t> frames,
                 std::vector<int32_t>& rows, BatchEncodeOutput& out) {
  const int32_t n = static_cast<int32_t>(frames.size());
  const int32_t t_max = *std::max_element(frames.begin(), frames.end());
  const bool masks = std::any_of(frames.begin(), frames.end(), [&](int32_t f) { return f != t_max; });
  const int32_t width = model.hp.encoder.d_input;
  // Each utterance's frame-major rows as one run of values, zero padded to T_max rows.
  std::vector<int32_t> values(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) values[i] = frames[i] * width;
  pack_batch_features(session.features, features, values, 1, t_max * width);

  SenseVoiceGraph g;
  if (int status = prepare_sensevoice_graph(session, model, t_max, n, masks, g)) return status;
  ggml_backend_tensor_set(g.features, session.features.data(), 0, session.features.size() * sizeof(float));
  if (int status = set_sensevoice_query_inputs(session, model, g, query)) return status;
  const int32_t padded_rows = t_max + kQueryPrefixRows;
  rows.resize(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) rows[i] = frames[i] + kQueryPrefixRows;
  if (masks) {
    set_additive_pad_mask(g.attn_mask, rows, padded_rows, n);
    set_valid_frame_mask(g.conv_mask, rows, padded_rows, n);
  }

  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const auto start = Clock::now();
  if (const ggml_status status = ggml_backend_sched_graph_compute(session.scratch_sched, g.graph);
      status != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "sensevoice run_batch: graph compute failed (%d)", static_cast<int>(status));
    return ZELCOR_ERR_BACKEND;
  }
  out.encode_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  dump_sensevoice_taps(g);

  const int64_t stride = static_cast<int64_t>(padded_rows) * model.hp.vocab_size;
  session.log_probs.resize(static_cast<size_t>(n) * static_cast<size_t>(stride));
  ggml_backend_tensor_get(g.out, session.log_probs.data(), 0, session.log_probs.size() * sizeof(float));
  out.first = session.log_probs.data();
  out.stride = stride;
  return ZELCOR_OK;
}

void dump_utterance_log_probs(const float* values, int32_t rows, int32_t vocab, int index) {
  if (!debug_dump_enabled()) return;
  char name[64];
  std::snprintf(name, sizeof(name), "ctc.log_probs.b%d", index);
  const int64_t shape[2] = {rows, vocab};
  dump_host_f32(name, values, static_cast<int64_t>(rows) * vocab, shape, 2, "ctc.log_probs");
}

}  // namespace

int run_batch(zelcor_session* base, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params) {
  if (base == nullptr || base->model == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<SenseVoiceSession&>(*base);
  const auto& model = static_cast<const SenseVoiceModel&>(*base->model);
  if ((model.backends.empty() && model.backend == nullptr) || model.frontend == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;

  const SenseVoiceQuery query = sensevoice_query(model.hp, params);
  const char* language = params != nullptr ? params->language : nullptr;
  const int32_t vocab = model.hp.vocab_size;
  std::vector<int32_t> rows;

  BatchEncodeHooks hooks;
  hooks.feature_workers = session.n_threads;
  hooks.features = [&](int, const float* buffer, int count, std::vector<float>& features, int32_t& frames) {
    frames = model.frontend->compute(buffer, static_cast<uint64_t>(count), features);
    return frames > 0;
  };
  hooks.single_run = [&](const float* buffer, int count) {
    return run_sensevoice(base, buffer, count, params);
  };
  hooks.before_encode = [&](int index, int count) { warn_sensevoice_duration(model, count, index); };
  hooks.encode = [&](std::span<const std::vector<float>> features, std::span<const int32_t> frames,
                     BatchEncodeOutput& out) {
    return encode_batch(session, model, query, features, frames, rows, out);
  };
  hooks.decode = [&](int index, const float* values) {
    const int32_t count = rows[static_cast<size_t>(index)];
    dump_utterance_log_probs(values, count, vocab, index);
    return decode_sensevoice_ctc(session, model, params, values, count, vocab, language, n_samples[index]);
  };
  return run_batch_encode(session, samples, n_samples, n, hooks);
}

}  // namespace zelcor::sensevoice
