#include "models/voxtral/voxtral_result.h"

#include <utility>

#include "core/model/session.h"
#include "core/text/prompt_text.h"
#include "models/voxtral/voxtral_model.h"
#include "zelcor.h"

namespace zelcor::voxtral {

void publish_transcript(zelcor_session& session, const VoxtralModel& model, std::vector<int32_t> tokens,
                        int64_t n_samples) {
  if (!tokens.empty() && tokens.back() == model.hp.eos_id) tokens.pop_back();
  session.raw_text = model.vocab.decode(tokens.data(), static_cast<int64_t>(tokens.size()));
  session.full_text = trim_whitespace(session.raw_text);
  session.timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  SegmentResult segment;
  segment.t1_ms = n_samples * 1000 / model.hp.sample_rate;
  segment.text = session.full_text;
  session.segments = {std::move(segment)};
  session.has_result = true;
}

}  // namespace zelcor::voxtral
