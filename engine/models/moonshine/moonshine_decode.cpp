#include "models/moonshine/moonshine_decode.h"

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/encdec/enc_dec_limits.h"

namespace zelcor::moonshine {

ggml_type moonshine_kv_type(int32_t session_kv_type) {
  return session_kv_type == 2 ? GGML_TYPE_F16 : GGML_TYPE_F32;
}

EncDecDecodeSetup moonshine_decode_setup(MoonshineSession& session, const MoonshineModel& model,
                                         const char* caller) {
  EncDecDecodeSetup s;
  s.session = &session;
  s.model = &model;
  s.decoder = model.decoder.get();
  s.cache = &session.cache;
  s.caller = caller;
  const int32_t cap = model.hp.max_position_embeddings;
  s.model_positions = cap;
  s.max_new = cap;
  s.eos = model.hp.eos_token_id;
  s.kv_type = moonshine_kv_type(session.kv_cache_type);
  s.flash = session.decoder_flash;
  s.fixed_step_path = enc_dec_fixed_step_path(model.primary_kind) && !debug_dump_enabled();
  s.first_from_logits = true;
  s.warn_truncated = [caller, cap](int32_t tokens) {
    log_printf(
        ZELCOR_LOG_WARN,
        "%s: output truncated at %d tokens — decode reached the position cap (%d) before end-of-stream; the "
        "transcript may be incomplete. This model is intended for short utterances. See "
        "zelcor_capabilities.max_audio_ms.",
        caller, tokens, cap);
  };
  return s;
}

}  // namespace zelcor::moonshine
