#include "models/canary/canary_setup.h"

#include "core/api/log.h"
#include "core/encdec/enc_dec_limits.h"
#include "core/encdec/enc_dec_session.h"
#include "models/canary/canary_model.h"

namespace zelcor::canary {

EncDecDecodeSetup canary_decode_setup(CanarySession& session, const CanaryModel& model, const char* caller) {
  EncDecDecodeSetup setup;
  setup.session = &session;
  setup.model = &model;
  setup.decoder = model.decoder.get();
  setup.cache = &session.cache;
  setup.caller = caller;
  setup.model_positions = model.hp.max_position;
  setup.frame_ms = model.frame_ms;
  setup.eos = model.eos;
  setup.kv_type = enc_dec_kv_type(session.kv_cache_type);
  setup.flash = session.decoder_flash;
  setup.fixed_step_path = enc_dec_fixed_step_path(model.primary_kind);
  const EncDecKvCache* cache = &session.cache;
  setup.warn_truncated = [cache](int32_t tokens) {
    log_printf(
        ZELCOR_LOG_WARN,
        "canary run: output truncated at %d tokens — decode reached the generation budget / decoder context "
        "(%d) before end-of-stream; the transcript may be incomplete.",
        tokens, cache->n_ctx);
  };
  return setup;
}

void log_canary_prompt_too_long(int32_t needed, int32_t n_ctx) {
  log_printf(ZELCOR_LOG_ERROR,
             "canary run: a %d-token decoder prompt does not fit the %d-token decoder context; shorten the "
             "transcript prefix or raise zelcor_session_params.n_ctx",
             needed, n_ctx);
}

}  // namespace zelcor::canary
