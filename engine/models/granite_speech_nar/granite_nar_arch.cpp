#include "models/granite_speech_nar/granite_nar_arch.h"

#include "models/granite_speech_nar/granite_nar_model.h"
#include "models/granite_speech_nar/granite_nar_run.h"

namespace zelcor::granite_nar {
namespace {

const arch_ops kOps = {
    kArchName, &load,   &init_session, &run,    nullptr, nullptr, nullptr,
    nullptr,   nullptr, nullptr,       nullptr, nullptr,
};

}  // namespace

const arch_ops& granite_nar_ops() { return kOps; }

}  // namespace zelcor::granite_nar
