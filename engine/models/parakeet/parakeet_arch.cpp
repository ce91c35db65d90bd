#include "models/parakeet/parakeet_arch.h"

#include "models/parakeet/parakeet_batch.h"
#include "models/parakeet/parakeet_model.h"
#include "models/parakeet/parakeet_run.h"

namespace zelcor::parakeet {
namespace {

const arch_ops kOps = {
    kArchName, &load_parakeet, &init_parakeet_session, &run_parakeet, &run_parakeet_batch, nullptr,
    nullptr,   nullptr,        nullptr,                nullptr,       nullptr,             nullptr,
};

}  // namespace

const arch_ops& parakeet_ops() { return kOps; }

}  // namespace zelcor::parakeet
