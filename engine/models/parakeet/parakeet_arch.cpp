#include "models/parakeet/parakeet_arch.h"

#include "models/parakeet/parakeet_batch.h"
#include "models/parakeet/parakeet_model.h"
#include "models/parakeet/parakeet_run.h"
#include "models/parakeet/stream/parakeet_stream.h"

namespace zelcor::parakeet {
namespace {

const arch_ops kOps = {
    kArchName,     &load_parakeet, &init_parakeet_session, &run_parakeet,  &run_parakeet_batch, &stream_validate,
    &stream_begin, &stream_feed,   &stream_finalize,       &stream_reset,  &accepts_ext,        nullptr,
};

}  // namespace

const arch_ops& parakeet_ops() { return kOps; }

}  // namespace zelcor::parakeet
