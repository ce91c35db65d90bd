#include "models/cohere/cohere_batch.h"

#include <chrono>
#include <string>
#include <vector>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/batch_runs.h"
#include "core/batch/batched_decode.h"
#include "core/encdec/enc_dec_batch.h"
#include "core/encdec/enc_dec_batch_encode.h"
#include "core/encdec/enc_dec_limits.h"
#include "core/encdec/enc_dec_text.h"
#include "models/cohere/cohere_encode.h"
#include "models/cohere/cohere_model.h"
#include "models/cohere/cohere_prompt.h"
#include "models/cohere/cohere_run.h"

namespace zelcor::cohere {
namespace {

constexpr const char* kCaller = "cohere run_batch";

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int serial(CohereSession& session, const float* const* samples, const int* counts, int n,
           const zelcor_run_params* params) {
  return run_batch_serial(session, samples, counts, n, [&](const float* buffer, int32_t count) {
    return run_cohere(&session, buffer, count, params);
  });
}

}  // namespace

int run_cohere_batch(zelcor_session* base, const float* const* samples, const int* n_samples, int n,
                     const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || n_samples == nullptr || n < 1 || base->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<CohereSession&>(*base);
  const auto& model = static_cast<const CohereModel&>(*base->model);
  if (model.backend == nullptr || model.frontend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const bool gpu = enc_dec_fixed_step_path(model.primary_kind);
  const bool dumping = debug_dump_init();
  if (n == 1 || !gpu || !session.decoder_flash || dumping) return serial(session, samples, n_samples, n, params);

  std::vector<int32_t> prompt;
  std::string missing;
  if (!cohere_prompt_ids(model.vocab, params != nullptr ? params->language : nullptr, prompt, missing))
    return ZELCOR_ERR_INVALID_ARGUMENT;
  if (static_cast<int32_t>(prompt.size()) > enc_dec_n_ctx(session.n_ctx, model.hp.max_seq_len))
    return serial(session, samples, n_samples, n, params);

  EncDecBatchEncoding encoding;
  encoding.frontend = model.frontend.get();
  encoding.subsampling_factor = model.hp.subsampling_factor;
  encoding.max_frames = model.hp.pos_emb_max_len;
  encoding.max_audio_ms = model.caps.max_audio_ms;
  encoding.caller = kCaller;
  encoding.encode = [&](const std::vector<float>& mel, int32_t frames, EncDecEncoded& e, int64_t* encode_us) {
    return cohere_encode_to_host(session, model, mel, frames, e.encoded, e.T_enc, "cohere encode_one_to_host",
                                 encode_us);
  };
  EncDecBatchEncoded batch;
  if (int status = enc_dec_encode_batch(session, encoding, samples, n_samples, n, batch)) return status;
  const std::vector<EncDecEncoded>& encoded = batch.utterances;
  const int ok_count = batch.ok_count;
  const int64_t mel_us = batch.mel_us, encode_us = batch.encode_us;
  if (ok_count == 0) {
    for (int status : batch.statuses) {
      BatchItemResult item;
      item.status = status;
      session.batch_results.push_back(item);
    }
    return ZELCOR_OK;
  }

  EncDecDecodeSetup setup;
  setup.session = &session;
  setup.model = &model;
  setup.decoder = model.decoder.get();
  setup.cache = &session.cache;
  setup.caller = kCaller;
  setup.model_positions = model.hp.max_seq_len;
  setup.frame_ms = model.frame_ms;
  setup.eos = model.vocab.eos_id;
  setup.kv_type = enc_dec_kv_type(session.kv_cache_type);
  setup.flash = session.decoder_flash;
  EncDecBatchOutcome out;
  if (int status = enc_dec_decode_batch(setup, encoded, prompt, out)) return status;
  const int64_t decode_us = now_us() - out.decode_start_us;

  for (int i = 0; i < n; ++i) {
    if (!encoded[static_cast<size_t>(i)].ok) {
      BatchItemResult item;
      item.status = batch.statuses[static_cast<size_t>(i)];
      session.batch_results.push_back(item);
      continue;
    }
    BatchItemResult item = decoded_batch_item(model.vocab, out.tokens[static_cast<size_t>(i)],
                                              out.reasons[static_cast<size_t>(i)]);
    if (item.status != ZELCOR_OK) session.capped = true;
    item.mel_us = mel_us / ok_count;
    item.encode_us = encode_us / ok_count;
    item.decode_us = decode_us / ok_count;
    session.batch_results.push_back(std::move(item));
  }
  if (env_flag("ZELCOR_PERF_DEBUG")) {
    log_printf(ZELCOR_LOG_DEBUG,
               "cohere run_batch: n=%d T_enc_max=%d kv_cap=%d prompt=%d\n  mel=%.1fms (parallel)  enc=%.1fms "
               "(serial x%d)  decode=%.1fms (batched)",
               n, out.T_enc_max, out.kv_cap, static_cast<int>(prompt.size()), static_cast<double>(mel_us) / 1000.0,
               static_cast<double>(encode_us) / 1000.0, n, static_cast<double>(decode_us) / 1000.0);
  }
  return ZELCOR_OK;
}

}  // namespace zelcor::cohere
