#include "models/moonshine/moonshine_arch.h"

#include "models/moonshine/moonshine_batch.h"
#include "models/moonshine/moonshine_model.h"
#include "models/moonshine/moonshine_run.h"

namespace zelcor::moonshine {
namespace {

const arch_ops kOps = {
    kArchName,
    &load_moonshine,
    &init_moonshine_session,
    &run_moonshine,
    &run_moonshine_batch,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

const arch_ops& moonshine_ops() { return kOps; }

}  // namespace zelcor::moonshine
