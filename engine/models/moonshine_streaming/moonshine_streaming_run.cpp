#include "models/moonshine_streaming/moonshine_streaming_run.h"

#include "core/backend/tensor_dump.h"
#include "models/moonshine_streaming/moonshine_streaming_decode.h"
#include "models/moonshine_streaming/moonshine_streaming_encode.h"
#include "models/moonshine_streaming/moonshine_streaming_model.h"
#include "models/moonshine_streaming/moonshine_streaming_utterance.h"

namespace zelcor::moonshine_streaming {
namespace {

constexpr const char* kCaller = "moonshine_streaming run";

}  // namespace

int run(zelcor_session* base, const float* samples, int n_samples, const zelcor_run_params* params) {
  (void)params;
  if (base == nullptr || samples == nullptr || n_samples < 1 || base->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<MoonshineStreamingSession&>(*base);
  const auto& model = static_cast<const MoonshineStreamingModel&>(*base->model);
  if (model.backend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  session.reset_result();
  if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
  debug_dump_init();
  session.mel_us = session.encode_us = session.decode_us = 0;

  EncodedUtterance u;
  if (int status = encode_utterance(session, model, samples, n_samples, true, kCaller, u)) return status;
  if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
  const EncDecDecodeSetup setup =
      decode_setup(session, model, kCaller, decode_budget(model.hp, u.T_enc), true, false);
  return greedy_decode(setup, model, u.adapted, u.T_enc);
}

}  // namespace zelcor::moonshine_streaming
