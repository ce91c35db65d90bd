#include "models/sortformer/sortformer_arch.h"

#include "models/sortformer/sortformer_model.h"
#include "models/sortformer/sortformer_run.h"

namespace zelcor::sortformer {
namespace {

const arch_ops kOps = {
    kArchName, &load_sortformer, &init_sortformer_session, &run_sortformer,
    nullptr,   nullptr,          nullptr,                  nullptr,
    nullptr,   nullptr,          &sortformer_accepts_ext,  &validate_sortformer_request,
};

}  // namespace

const arch_ops& sortformer_ops() { return kOps; }

}  // namespace zelcor::sortformer
