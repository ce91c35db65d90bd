#include "models/voxtral_realtime/voxtral_realtime_stream_options.h"

namespace zelcor::voxtral_realtime {

bool delay_conditioned(int32_t delay) { return (delay >= 1 && delay <= 15) || delay == 30; }

int read_stream_options(const zelcor_stream_params* params, StreamOptions& options) {
  options = StreamOptions{};
  const zelcor_ext_header* ext = params != nullptr ? params->ext : nullptr;
  if (ext == nullptr) return ZELCOR_OK;
  if (zelcor_status status = zelcor_ext_check(ext, ZELCOR_VOXTRAL_REALTIME_STREAM_EXT_TAG,
                                              sizeof(zelcor_voxtral_realtime_stream_ext)))
    return status;
  const auto& record = *reinterpret_cast<const zelcor_voxtral_realtime_stream_ext*>(ext);
  if ((record.num_delay_tokens != -1 && !delay_conditioned(record.num_delay_tokens)) ||
      record.min_decode_interval_ms < -1)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  options.num_delay_tokens = record.num_delay_tokens;
  options.min_decode_interval_ms = record.min_decode_interval_ms;
  return ZELCOR_OK;
}

}  // namespace zelcor::voxtral_realtime
