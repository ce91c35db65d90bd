#include "stream_driver.h"

namespace zelcor::moonshine_streaming::test {

zelcor_status begin_stream(zelcor_session* session, const StreamOptions& options) {
  zelcor_moonshine_streaming_stream_ext ext;
  zelcor_moonshine_streaming_stream_ext_init(&ext);
  ext.min_decode_interval_ms = options.interval_ms;
  zelcor_stream_params params;
  zelcor_stream_params_init(&params);
  params.ext = options.with_record ? &ext.header : nullptr;
  params.stable_prefix_agreement_n = options.agreement_n;
  params.commit_policy = options.commit_policy;
  return zelcor_stream_begin(session, nullptr, &params);
}

zelcor_status feed_stream(zelcor_session* session, const std::vector<float>& samples,
                          zelcor_stream_update& update) {
  zelcor_stream_update_init(&update);
  return zelcor_stream_feed(session, samples.data(), static_cast<int>(samples.size()), &update);
}

zelcor_status finalize_stream(zelcor_session* session, zelcor_stream_update& update) {
  zelcor_stream_update_init(&update);
  return zelcor_stream_finalize(session, &update);
}

}  // namespace zelcor::moonshine_streaming::test
