#include "models/cohere/cohere_arch.h"

#include "models/cohere/cohere_batch.h"
#include "models/cohere/cohere_model.h"
#include "models/cohere/cohere_run.h"

namespace zelcor::cohere {
namespace {

const arch_ops kOps = {
    kArchName, &load_cohere, &init_cohere_session, &run_cohere, &run_cohere_batch, nullptr,
    nullptr,   nullptr,      nullptr,              nullptr, nullptr, nullptr,
};

}  // namespace

const arch_ops& cohere_ops() { return kOps; }

}  // namespace zelcor::cohere
