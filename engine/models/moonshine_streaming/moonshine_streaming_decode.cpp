#include "models/moonshine_streaming/moonshine_streaming_decode.h"

#include "core/api/log.h"
#include "models/moonshine_streaming/moonshine_streaming_cache.h"

namespace zelcor::moonshine_streaming {

int32_t decode_budget(const MoonshineStreamingHParams& hp, int32_t T_enc) {
  const int64_t budget = static_cast<int64_t>(T_enc) * hp.frame_len * 13 / 8000 + 24;
  const int32_t cap = hp.max_position_embeddings;
  if (budget < 1 || (cap > 0 && budget >= cap)) return cap;
  return static_cast<int32_t>(budget);
}

EncDecDecodeSetup decode_setup(MoonshineStreamingSession& session, const MoonshineStreamingModel& model,
                               const char* caller, int32_t budget) {
  EncDecDecodeSetup s;
  s.session = &session;
  s.model = &model;
  s.decoder = model.decoder.get();
  s.cache = &session.cache;
  s.caller = caller;
  s.model_positions = model.hp.max_position_embeddings;
  s.max_new = budget;
  s.eos = model.hp.eos_token_id;
  s.kv_type = cache_type(session.kv_cache_type);
  s.flash = session.decoder_flash;
  s.fixed_step_path = false;
  const int32_t cap = model.hp.max_position_embeddings;
  s.warn_truncated = [budget, cap](int32_t tokens) {
    log_printf(
        ZELCOR_LOG_WARN,
        "moonshine run: output truncated at %d tokens — decode reached the %s (%d) before end-of-stream; the "
        "transcript may be incomplete. See zelcor_capabilities.max_audio_ms.",
        tokens, cap > 0 && budget == cap ? "position cap" : "generation budget", budget);
  };
  return s;
}

}  // namespace zelcor::moonshine_streaming
