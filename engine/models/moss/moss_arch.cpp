#include "models/moss/moss_arch.h"

#include "models/moss/moss_batch.h"
#include "models/moss/moss_model.h"
#include "models/moss/moss_run.h"

namespace zelcor::moss {
namespace {

const arch_ops kOps = {
    kArchName, &load,   &init_session, &run,    &run_batch, nullptr,
    nullptr,   nullptr, nullptr,       nullptr, nullptr, nullptr,
};

}  // namespace

const arch_ops& moss_ops() { return kOps; }

}  // namespace zelcor::moss
