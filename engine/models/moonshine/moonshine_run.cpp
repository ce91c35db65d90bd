#include "models/moonshine/moonshine_run.h"

#include <chrono>
#include <vector>

#include "core/backend/run_thread_pool.h"
#include "core/backend/tensor_dump.h"
#include "core/encdec/enc_dec_decode.h"
#include "core/encdec/enc_dec_session.h"
#include "core/encdec/enc_dec_text.h"
#include "models/moonshine/moonshine_decode.h"
#include "models/moonshine/moonshine_encode.h"
#include "models/moonshine/moonshine_model.h"

namespace zelcor::moonshine {
namespace {

constexpr const char* kCaller = "moonshine run";

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int run_moonshine(zelcor_session* base, const float* samples, int n_samples,
                  const zelcor_run_params* params) {
  (void)params;
  if (base == nullptr || samples == nullptr || n_samples < 1 || base->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<MoonshineSession&>(*base);
  const auto& model = static_cast<const MoonshineModel&>(*base->model);
  if (model.backend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (session.abort_callback != nullptr && session.abort_callback(session.abort_user_data) != 0) {
    session.aborted = true;
    return ZELCOR_ERR_ABORTED;
  }
  debug_dump_init();
  session.reset_result();
  session.mel_us = session.encode_us = session.decode_us = 0;
  const int64_t start = now_us();

  // One pool of CPU workers for every graph of the run, the per-token steps above all.
  if (int status = ensure_scheduler(session, model, kCaller)) return status;
  const RunThreadPool pool(session.scratch_sched, session.n_threads);
  int32_t t_enc = 0;
  if (int status = moonshine_encode_to_host(session, model, samples, n_samples, session.encoded, t_enc,
                                            kCaller, nullptr))
    return status;
  session.T_enc = t_enc;

  const std::vector<int32_t> prompt = {model.hp.decoder_start_token_id};
  EncDecDecodeOutcome out;
  const int status = enc_dec_decode_single(moonshine_decode_setup(session, model, kCaller), session.encoded,
                                           t_enc, prompt, out);
  if (status != ZELCOR_OK) return status;
  session.encode_us = out.decode_start_us - start;
  session.decode_us = now_us() - out.decode_start_us;
  publish_decoded_text(session, model.vocab, out.tokens);
  return enc_dec_decode_status(out);
}

}  // namespace zelcor::moonshine
