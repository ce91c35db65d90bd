#include "models/medasr/medasr_arch.h"

#include "models/medasr/medasr_batch.h"
#include "models/medasr/medasr_model.h"
#include "models/medasr/medasr_run.h"

namespace zelcor::medasr {
namespace {

const arch_ops kOps = {
    kArchName, &load_medasr, &init_medasr_session,
    &run,      &run_batch,   nullptr,
    nullptr,   nullptr,      nullptr,
    nullptr,   nullptr,      nullptr,
};

}  // namespace

const arch_ops& medasr_ops() { return kOps; }

}  // namespace zelcor::medasr
