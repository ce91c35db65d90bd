#include "models/moonshine_streaming/moonshine_streaming_stream_ext.h"

#include "core/api/log.h"
#include "models/moonshine_streaming/moonshine_streaming_stream_geometry.h"

namespace zelcor::moonshine_streaming {

int stream_interval_ms(const zelcor_stream_params* params, int32_t& interval_ms) {
  interval_ms = kDefaultDecodeIntervalMs;
  const zelcor_ext_header* ext = params != nullptr ? params->ext : nullptr;
  if (ext == nullptr) return ZELCOR_OK;
  if (zelcor_status status = zelcor_ext_check(ext, ZELCOR_MOONSHINE_STREAMING_STREAM_EXT_TAG,
                                              sizeof(zelcor_moonshine_streaming_stream_ext)))
    return status;
  const int32_t wanted =
      reinterpret_cast<const zelcor_moonshine_streaming_stream_ext*>(ext)->min_decode_interval_ms;
  if (wanted < -1) {
    log_printf(ZELCOR_LOG_ERROR,
               "moonshine_streaming stream: min_decode_interval_ms=%d is invalid; use -1 for the default of "
               "%d ms or 0 and above",
               wanted, kDefaultDecodeIntervalMs);
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  if (wanted >= 0) interval_ms = wanted;
  return ZELCOR_OK;
}

}  // namespace zelcor::moonshine_streaming
