#include "models/granite_speech5_ctc/granite5_ctc_batch.h"

#include <algorithm>
#include <span>
#include <vector>

#include <ggml-backend.h>

#include "core/batch/batch_encode.h"
#include "core/batch/batch_packing.h"
#include "core/batch/batch_runs.h"
#include "core/batch/thread_rules.h"
#include "models/granite_speech5_ctc/granite5_ctc_decode.h"
#include "models/granite_speech5_ctc/granite5_ctc_encoder.h"
#include "models/granite_speech5_ctc/granite5_ctc_features.h"
#include "models/granite_speech5_ctc/granite5_ctc_model.h"
#include "models/granite_speech5_ctc/granite5_ctc_run.h"

namespace zelcor::granite5_ctc {
namespace {

// Packs, encodes and reads back the batch; `enc_lengths` receives each utterance's encoder frames.
int encode_batch(Granite5CtcSession& session, const Granite5CtcModel& model,
                 std::span<const std::vector<float>> features, std::span<const int32_t> frames,
                 std::vector<int64_t>& enc_lengths, int64_t& t_enc, BatchEncodeOutput& out) {
  const int32_t width = model.hp.input_dim;
  const int32_t t_max = *std::max_element(frames.begin(), frames.end());
  // Each utterance's frame-major rows as one run of values, zero padded to t_max rows.
  std::vector<int32_t> values(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) values[i] = frames[i] * width;
  pack_batch_features(session.features, features, values, 1, t_max * width);

  Granite5CtcGraph g;
  if (const int status = run_granite5_ctc_encoder(session, model, t_max,
                                                  std::vector<int64_t>(frames.begin(), frames.end()), g))
    return status;
  enc_lengths = g.lengths;
  t_enc = g.t_enc;
  const int64_t stride = g.t_enc * model.hp.output_dim;
  session.logits.resize(static_cast<size_t>(stride) * frames.size());
  ggml_backend_tensor_get(g.logits, session.logits.data(), 0, session.logits.size() * sizeof(float));
  out.first = session.logits.data();
  out.stride = stride;
  out.encode_us = session.encode_us;
  return ZELCOR_OK;
}

}  // namespace

int run_batch(zelcor_session* base, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params) {
  if (base == nullptr || base->model == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<Granite5CtcSession&>(*base);
  const auto& model = static_cast<const Granite5CtcModel&>(*base->model);
  if (model.backend == nullptr || !model.frontend.has_value()) return ZELCOR_ERR_INVALID_ARGUMENT;

  // The front ends share the session's threads.
  const int threads = session.n_threads >= 1 ? session.n_threads : resolve_n_threads(8);
  const int workers = std::max(1, std::min(threads, n));
  const int threads_each = std::max(1, threads / workers);

  std::vector<int64_t> enc_lengths;
  int64_t t_enc = 0;
  bool encoder_failed = false;
  const auto single_run = [&](const float* buffer, int count) { return run(base, buffer, count, params); };
  BatchEncodeHooks hooks;
  hooks.feature_workers = workers;
  hooks.features = [&](int, const float* buffer, int count, std::vector<float>& features, int32_t& frames) {
    return compute_granite5_features(*model.frontend, model.hp, buffer, count, threads_each, features,
                                     frames) == ZELCOR_OK;
  };
  hooks.single_run = single_run;
  hooks.encode = [&](std::span<const std::vector<float>> features, std::span<const int32_t> frames,
                     BatchEncodeOutput& out) {
    const int status = encode_batch(session, model, features, frames, enc_lengths, t_enc, out);
    encoder_failed = status != ZELCOR_OK;
    return status;
  };
  hooks.decode = [&](int index, const float* logits) {
    const int64_t frames = std::min(t_enc, enc_lengths[static_cast<size_t>(index)]);
    decode_granite5_ctc(session, model, logits, static_cast<int32_t>(frames), model.hp.output_dim,
                        granite5_duration_ms(model, n_samples[index]), index);
    return ZELCOR_OK;
  };
  const int status = run_batch_encode(session, samples, n_samples, n, hooks);
  if (!encoder_failed) return status;
  // A batch the encoder cannot take still gives each utterance its own run and status.
  session.batch_results.clear();
  return run_batch_serial(session, samples, n_samples, n, single_run);
}

}  // namespace zelcor::granite5_ctc
