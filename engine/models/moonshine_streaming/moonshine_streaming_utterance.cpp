#include "models/moonshine_streaming/moonshine_streaming_utterance.h"

#include <cstdint>
#include <vector>

#include "core/api/log.h"
#include "models/moonshine_streaming/moonshine_streaming_encode.h"

namespace zelcor::moonshine_streaming {

int encode_utterance(MoonshineStreamingSession& session, const MoonshineStreamingModel& model,
                     const float* samples, int32_t n_samples, bool dump, const char* caller,
                     EncodedUtterance& out) {
  const MoonshineStreamingHParams& hp = model.hp;
  const std::vector<float> padded = padded_to_frames(hp, samples, n_samples);
  const int32_t frames = encoder_frames(hp, static_cast<int64_t>(padded.size())).T_enc;
  if (frames > hp.max_position_embeddings || padded.size() > INT32_MAX) {
    log_printf(ZELCOR_LOG_ERROR,
               "%s: %d samples give %d encoder frames, more than the %d positions the model covers (%lld ms)",
               caller, n_samples, frames, hp.max_position_embeddings,
               static_cast<long long>(max_audio_ms(hp)));
    return ZELCOR_ERR_INPUT_TOO_LONG;
  }
  std::vector<float> encoded;
  int32_t t_enc = 0;
  if (int status = encode_window(session, model, padded.data(), static_cast<int32_t>(padded.size()), dump,
                                 encoded, t_enc))
    return status;
  if (t_enc < 1) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (int status = run_adapter(session, model, encoded, t_enc, 0, dump, out.adapted)) return status;
  out.T_enc = t_enc;
  return ZELCOR_OK;
}

}  // namespace zelcor::moonshine_streaming
