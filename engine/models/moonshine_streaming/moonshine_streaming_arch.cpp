#include "models/moonshine_streaming/moonshine_streaming_arch.h"

#include "models/moonshine_streaming/moonshine_streaming_batch.h"
#include "models/moonshine_streaming/moonshine_streaming_model.h"
#include "models/moonshine_streaming/moonshine_streaming_run.h"
#include "models/moonshine_streaming/moonshine_streaming_stream.h"

namespace zelcor::moonshine_streaming {
namespace {

const arch_ops kOps = {
    kArchName,     &load,        &init_session,    &run,          &run_batch,   &stream_validate,
    &stream_begin, &stream_feed, &stream_finalize, &stream_reset, &accepts_ext, nullptr,
};

}  // namespace

const arch_ops& moonshine_streaming_ops() { return kOps; }

}  // namespace zelcor::moonshine_streaming
