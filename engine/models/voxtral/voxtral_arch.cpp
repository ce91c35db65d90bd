#include "models/voxtral/voxtral_arch.h"

#include "models/voxtral/voxtral_model.h"

namespace zelcor::voxtral {
namespace {

const arch_ops kOps = {
    kArchName, &load,   &init_session, nullptr, nullptr, nullptr,
    nullptr,   nullptr, nullptr,       nullptr, nullptr, nullptr,
};

}  // namespace

const arch_ops& voxtral_ops() { return kOps; }

}  // namespace zelcor::voxtral
