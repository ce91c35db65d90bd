#include "models/sensevoice/sensevoice_duration.h"

#include "core/api/log.h"
#include "models/sensevoice/sensevoice_model.h"

namespace zelcor::sensevoice {

void warn_sensevoice_duration(const SenseVoiceModel& model, int64_t n_samples, int index) {
  const int32_t rate = model.hp.frontend.sample_rate;
  if (rate <= 0 || n_samples * 1000 / rate <= kMaxAudioMs) return;
  const int window_s = static_cast<int>(kMaxAudioMs / 1000);
  const double seconds = static_cast<double>(n_samples) / rate;
  if (index >= 0) {
    log_printf(
        ZELCOR_LOG_WARN,
        "sensevoice run: utterance %d: audio is %.1f s, beyond the ~%d s window this model was trained on; "
        "accuracy may degrade and memory use grows quadratically. Split long audio into <=%d s segments "
        "(e.g. with VAD). See zelcor_capabilities.max_audio_ms.",
        index, seconds, window_s, window_s);
  } else {
    log_printf(
        ZELCOR_LOG_WARN,
        "sensevoice run: audio is %.1f s, beyond the ~%d s window this model was trained on; accuracy may "
        "degrade and memory use grows quadratically. Split long audio into <=%d s segments (e.g. with "
        "VAD). See zelcor_capabilities.max_audio_ms.",
        seconds, window_s, window_s);
  }
}

}  // namespace zelcor::sensevoice
