#include "models/voxtral/voxtral_arch.h"

#include "models/voxtral/voxtral_batch.h"
#include "models/voxtral/voxtral_model.h"
#include "models/voxtral/voxtral_run.h"

namespace zelcor::voxtral {
namespace {

const arch_ops kOps = {
    kArchName, &load,   &init_session, &run,    &run_batch, nullptr,
    nullptr,   nullptr, nullptr,       nullptr, nullptr,    nullptr,
};

}  // namespace

const arch_ops& voxtral_ops() { return kOps; }

}  // namespace zelcor::voxtral
