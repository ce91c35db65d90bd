#pragma once

#include <cstdint>

#include "zelcor.h"

namespace zelcor::moonshine_streaming {

// The decode interval in milliseconds a stream's options ask for: the "MSST" record's
// min_decode_interval_ms when it is 0 or more, else 240 (also without options or record). 0; 14
// for a record shorter than its 24 bytes; 1 for another tag or an interval of -2 and below.
int stream_interval_ms(const zelcor_stream_params* params, int32_t& interval_ms);

}  // namespace zelcor::moonshine_streaming
