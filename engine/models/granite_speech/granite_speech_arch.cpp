#include "models/granite_speech/granite_speech_arch.h"

#include "models/granite_speech/granite_speech_batch.h"
#include "models/granite_speech/granite_speech_model.h"
#include "models/granite_speech/granite_speech_prompt.h"
#include "models/granite_speech/granite_speech_run.h"

namespace zelcor::granite {
namespace {

const arch_ops kOps = {
    kArchName, &load,   &init_session, &run,    &run_batch, nullptr,
    nullptr,   nullptr, nullptr,       nullptr, nullptr,    &validate_request,
};

}  // namespace

const arch_ops& granite_speech_ops() { return kOps; }

}  // namespace zelcor::granite
