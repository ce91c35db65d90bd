#include "models/whisper/whisper_arch.h"

#include "models/whisper/whisper_batch.h"
#include "models/whisper/whisper_model.h"
#include "models/whisper/whisper_options.h"
#include "models/whisper/whisper_run.h"

namespace zelcor::whisper {
namespace {

const arch_ops kOps = {
    kArchName, &load_whisper, &init_whisper_session, &run_whisper, &whisper_run_batch,
    nullptr,   nullptr,       nullptr,               nullptr,      nullptr,
    &whisper_accepts_ext,     &whisper_validate_request,
};

}  // namespace

const arch_ops& whisper_ops() { return kOps; }

}  // namespace zelcor::whisper
