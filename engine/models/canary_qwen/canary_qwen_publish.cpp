#include "models/canary_qwen/canary_qwen_publish.h"

#include <utility>

#include "models/canary_qwen/canary_qwen_model.h"
#include "zelcor.h"

namespace zelcor::canary_qwen {

void publish_transcript(CanaryQwenSession& session, const CanaryQwenModel& model, std::vector<int32_t> tokens,
                        int64_t n_samples) {
  if (!tokens.empty() && tokens.back() == model.hp.eos_id) tokens.pop_back();
  std::string text = model.vocab.decode(tokens.data(), static_cast<int64_t>(tokens.size()));
  session.full_text = text;
  session.raw_text = text;
  session.timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  SegmentResult segment;
  segment.t0_ms = 0;
  segment.t1_ms = model.hp.sample_rate > 0 ? n_samples * 1000 / model.hp.sample_rate : 0;
  segment.text = std::move(text);
  session.segments = {std::move(segment)};
  session.has_result = true;
}

}  // namespace zelcor::canary_qwen
