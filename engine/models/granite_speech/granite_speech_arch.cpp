#include "models/granite_speech/granite_speech_arch.h"

#include "models/granite_speech/granite_speech_model.h"

namespace zelcor::granite {
namespace {

const arch_ops kOps = {
    kArchName, &load,   &init_session, nullptr, nullptr, nullptr,
    nullptr,   nullptr, nullptr,       nullptr, nullptr, nullptr,
};

}  // namespace

const arch_ops& granite_speech_ops() { return kOps; }

}  // namespace zelcor::granite
