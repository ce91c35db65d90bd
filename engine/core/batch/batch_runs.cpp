#include "core/batch/batch_runs.h"

#include <algorithm>

#include "core/model/session.h"
#include "zelcor.h"

namespace zelcor {

BatchItemResult status_item(int status) {
  BatchItemResult item;
  item.status = status;
  return item;
}

BatchItemResult capture_result(const zelcor_session& s, int status) {
  BatchItemResult r;
  r.tokens = s.tokens;
  r.words = s.words;
  r.segments = s.segments;
  r.speaker_segments = s.speaker_segments;
  r.full_text = s.full_text;
  r.raw_text = s.raw_text;
  r.language = s.language;
  r.timestamp_kind = s.timestamp_kind;
  r.has_result = s.has_result;
  r.status = status;
  r.mel_us = s.mel_us;
  r.encode_us = s.encode_us;
  r.decode_us = s.decode_us;
  return r;
}

int run_batch_items(zelcor_session& session, int n, const float* first, int64_t stride, int64_t total_encode_us,
                    int64_t total_mel_us, const std::function<int(int, const float*)>& item) {
  const int64_t share = std::max(n, 1);
  const float* input = first;
  for (int i = 0; i < n; ++i) {
    if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
    session.reset_result();
    const int status = item(i, input);
    BatchItemResult r = capture_result(session, status);
    r.mel_us = total_mel_us / share;
    r.encode_us = total_encode_us / share;
    session.batch_results.push_back(std::move(r));
    if (input != nullptr) input += stride;
  }
  return ZELCOR_OK;
}

int run_batch_serial(zelcor_session& session, const float* const* samples, const int32_t* counts, int n,
                     const std::function<int(const float*, int32_t)>& item) {
  bool capped = false;
  for (int i = 0; i < n; ++i) {
    if (abort_requested(session)) {
      session.capped = capped;
      return ZELCOR_ERR_ABORTED;
    }
    session.reset_result();
    session.aborted = false;
    session.capped = false;
    session.mel_us = session.encode_us = session.decode_us = 0;
    const float* buffer = samples != nullptr ? samples[i] : nullptr;
    const int32_t count = counts != nullptr ? counts[i] : 0;
    const int status = buffer == nullptr || count < 1 ? ZELCOR_ERR_INVALID_ARGUMENT : item(buffer, count);
    if (status == ZELCOR_ERR_OUTPUT_TRUNCATED || status == ZELCOR_ERR_REPETITION) capped = true;
    if (status == ZELCOR_OK || session.has_result) {
      session.batch_results.push_back(capture_result(session, status));
    } else {
      BatchItemResult empty;
      empty.status = status;
      session.batch_results.push_back(std::move(empty));
    }
    if (status == ZELCOR_ERR_ABORTED) {
      session.capped = capped;
      return ZELCOR_ERR_ABORTED;
    }
  }
  session.capped = capped;
  return ZELCOR_OK;
}

}  // namespace zelcor
