#include "models/qwen3_asr/qwen3_asr_arch.h"

#include "models/qwen3_asr/qwen3_asr_model.h"

namespace zelcor::qwen3_asr {
namespace {

const arch_ops kOps = {
    kArchName, &load,   &init_session, nullptr, nullptr, nullptr,
    nullptr,   nullptr, nullptr,       nullptr, nullptr, nullptr,
};

}  // namespace

const arch_ops& qwen3_asr_ops() { return kOps; }

}  // namespace zelcor::qwen3_asr
