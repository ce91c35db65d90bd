#include "models/canary_qwen/canary_qwen_arch.h"

#include "models/canary_qwen/canary_qwen_batch.h"
#include "models/canary_qwen/canary_qwen_model.h"
#include "models/canary_qwen/canary_qwen_run.h"

namespace zelcor::canary_qwen {
namespace {

const arch_ops kOps = {
    kArchName, &load,   &init_session, &run,    &run_batch, nullptr,
    nullptr,   nullptr, nullptr,       nullptr, nullptr,    nullptr,
};

}  // namespace

const arch_ops& canary_qwen_ops() { return kOps; }

}  // namespace zelcor::canary_qwen
