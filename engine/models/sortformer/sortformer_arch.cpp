#include "models/sortformer/sortformer_arch.h"

#include "models/sortformer/sortformer_model.h"

namespace zelcor::sortformer {
namespace {

const arch_ops kOps = {
    kArchName, &load_sortformer, &init_sortformer_session, nullptr, nullptr, nullptr,
    nullptr,   nullptr,          nullptr,                  nullptr, nullptr, nullptr,
};

}  // namespace

const arch_ops& sortformer_ops() { return kOps; }

}  // namespace zelcor::sortformer
