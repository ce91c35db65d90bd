#include "models/voxtral_realtime/voxtral_realtime_arch.h"

#include "models/voxtral_realtime/voxtral_realtime_batch.h"
#include "models/voxtral_realtime/voxtral_realtime_model.h"
#include "models/voxtral_realtime/voxtral_realtime_run.h"
#include "models/voxtral_realtime/voxtral_realtime_stream.h"

namespace zelcor::voxtral_realtime {
namespace {

const arch_ops kOps = {
    kArchName,     &load,        &init_session,    &run,          &run_batch,   &stream_validate,
    &stream_begin, &stream_feed, &stream_finalize, &stream_reset, &accepts_ext, nullptr,
};

}  // namespace

const arch_ops& voxtral_realtime_ops() { return kOps; }

}  // namespace zelcor::voxtral_realtime
