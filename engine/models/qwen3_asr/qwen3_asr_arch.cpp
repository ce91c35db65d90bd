#include "models/qwen3_asr/qwen3_asr_arch.h"

#include "models/qwen3_asr/qwen3_asr_batch.h"
#include "models/qwen3_asr/qwen3_asr_model.h"
#include "models/qwen3_asr/qwen3_asr_run.h"

namespace zelcor::qwen3_asr {
namespace {

const arch_ops kOps = {
    kArchName, &load,   &init_session, &run,    &run_batch, nullptr,
    nullptr,   nullptr, nullptr,       nullptr, nullptr,    nullptr,
};

}  // namespace

const arch_ops& qwen3_asr_ops() { return kOps; }

}  // namespace zelcor::qwen3_asr
