#include "models/canary/canary_arch.h"

#include "models/canary/canary_batch.h"
#include "models/canary/canary_model.h"
#include "models/canary/canary_run.h"

namespace zelcor::canary {
namespace {

const arch_ops kOps = {
    kArchName,   &load_canary,      &init_canary_session,
    &run_canary, &run_canary_batch, nullptr,
    nullptr,     nullptr,           nullptr,
    nullptr,     nullptr,           &validate_canary_request,
};

}  // namespace

const arch_ops& canary_ops() { return kOps; }

}  // namespace zelcor::canary
