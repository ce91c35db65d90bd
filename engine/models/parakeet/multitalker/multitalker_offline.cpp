#include "models/parakeet/multitalker/multitalker_offline.h"

#include <string>

#include "core/backend/tensor_dump.h"
#include "models/parakeet/parakeet_model.h"
#include "models/parakeet/parakeet_run.h"

namespace zelcor::parakeet {

int run_multitalker_offline(ParakeetSession& session, const ParakeetModel& model, const SpeakerPass& pass,
                            std::vector<SpeakerResult>& results, PassTimes& times) {
  zelcor_run_params params;
  zelcor_run_params_init(&params);
  if (pass.params != nullptr) params = *pass.params;
  params.timestamps = ZELCOR_TIMESTAMPS_AUTO;
  for (const int32_t speaker : pass.active) {
    SpeakerContext context;
    context.supervised = pass.supervised;
    context.activity = speaker_column(pass.probabilities, speaker);
    context.background = speaker_background(pass.probabilities, pass.active, speaker);
    if (pass.supervised) {
      context.selection = gathered_frames(context.activity, speaker_chunk_frames(model));
      if (context.selection.empty()) continue;
    }
    session.clear_result();
    const std::string scope = "mt.spk" + std::to_string(speaker);
    debug_dump_push_scope(scope.c_str());
    const int status = run_one(session, model, pass.samples, pass.n_samples, &params, &context);
    debug_dump_pop_scope();
    if (status != ZELCOR_OK) return status;
    results.push_back(take_speaker_result(session, speaker));
    if (pass.supervised) map_selected_times(results.back(), context.selection, pass.frame_ms);
    times.frontend += session.mel_us;
    times.encoder += session.encode_us;
    times.decoder += session.decode_us;
  }
  return ZELCOR_OK;
}

}  // namespace zelcor::parakeet
