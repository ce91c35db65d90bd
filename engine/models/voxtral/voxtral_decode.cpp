#include "models/voxtral/voxtral_decode.h"

#include "core/lm/session_kv_cache.h"
#include "models/voxtral/voxtral_model.h"

namespace zelcor::voxtral {

SingleDecodeSetup decode_setup(VoxtralSession& session, const VoxtralModel& model, int32_t context,
                               int32_t budget, int32_t reserve) {
  SingleDecodeSetup setup;
  setup.session = &session;
  setup.model = &model;
  setup.weights = &model.weights.decoder;
  setup.hp = decoder_hparams(model.hp);
  setup.cache = &session.cache;
  setup.kv_type = decoder_kv_type(session.kv_cache_type);
  setup.context = context;
  setup.max_new = budget;
  setup.reserve_new = reserve;
  setup.abort_after_step = true;
  setup.eos = model.hp.eos_id;
  setup.flash = session.decoder_flash;
  setup.caller = "voxtral run";
  setup.graph_caller = "voxtral decoder";
  setup.step_caller = "voxtral step";
  return setup;
}

}  // namespace zelcor::voxtral
