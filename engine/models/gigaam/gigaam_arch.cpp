#include "models/gigaam/gigaam_arch.h"

#include "models/gigaam/gigaam_batch.h"
#include "models/gigaam/gigaam_model.h"
#include "models/gigaam/gigaam_run.h"

namespace zelcor::gigaam {
namespace {

const arch_ops kOps = {
    kArchName,   &load_gigaam, &init_gigaam_session,
    &run_gigaam, &run_batch,   nullptr,
    nullptr,     nullptr,      nullptr,
    nullptr,     nullptr,      nullptr,
};

}  // namespace

const arch_ops& gigaam_ops() { return kOps; }

}  // namespace zelcor::gigaam
