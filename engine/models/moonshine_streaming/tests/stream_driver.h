#pragma once

#include <cstdint>
#include <vector>

#include "zelcor.h"

// Opening and feeding a stream through the C interface, for the stream tests.
namespace zelcor::moonshine_streaming::test {

struct StreamOptions {
  bool with_record = true;   // an "MSST" record accompanies the stream options
  int32_t interval_ms = -1;  // its min_decode_interval_ms
  int32_t agreement_n = 0;   // stable_prefix_agreement_n
  int32_t commit_policy = 0;
};

zelcor_status begin_stream(zelcor_session* session, const StreamOptions& options);

// One feed of the samples; the update record is filled in either case.
zelcor_status feed_stream(zelcor_session* session, const std::vector<float>& samples,
                          zelcor_stream_update& update);

zelcor_status finalize_stream(zelcor_session* session, zelcor_stream_update& update);

}  // namespace zelcor::moonshine_streaming::test
