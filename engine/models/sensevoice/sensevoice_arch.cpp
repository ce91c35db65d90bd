#include "models/sensevoice/sensevoice_arch.h"

#include "models/sensevoice/sensevoice_batch.h"
#include "models/sensevoice/sensevoice_model.h"
#include "models/sensevoice/sensevoice_run.h"

namespace zelcor::sensevoice {
namespace {

const arch_ops kOps = {
    kArchName,       &load_sensevoice, &init_sensevoice_session,
    &run_sensevoice, &run_batch,       nullptr,
    nullptr,         nullptr,          nullptr,
    nullptr,         nullptr,          nullptr,
};

}  // namespace

const arch_ops& sensevoice_ops() { return kOps; }

}  // namespace zelcor::sensevoice
