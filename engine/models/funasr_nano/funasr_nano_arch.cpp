#include "models/funasr_nano/funasr_nano_arch.h"

#include "models/funasr_nano/funasr_nano_batch.h"
#include "models/funasr_nano/funasr_nano_model.h"
#include "models/funasr_nano/funasr_nano_run.h"

namespace zelcor::funasr_nano {
namespace {

const arch_ops kOps = {
    kArchName, &load,   &init_session, &run,    &run_batch, nullptr,
    nullptr,   nullptr, nullptr,       nullptr, nullptr,    nullptr,
};

}  // namespace

const arch_ops& funasr_nano_ops() { return kOps; }

}  // namespace zelcor::funasr_nano
