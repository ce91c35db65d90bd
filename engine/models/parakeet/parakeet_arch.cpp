#include "models/parakeet/parakeet_arch.h"

#include "models/parakeet/parakeet_model.h"

namespace zelcor::parakeet {
namespace {

const arch_ops kOps = {
    kArchName, &load_parakeet, &init_parakeet_session, nullptr, nullptr, nullptr,
    nullptr,   nullptr,        nullptr,                nullptr, nullptr, nullptr,
};

}  // namespace

const arch_ops& parakeet_ops() { return kOps; }

}  // namespace zelcor::parakeet
