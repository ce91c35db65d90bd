#include "models/granite_speech5_ctc/granite5_ctc_arch.h"

#include "models/granite_speech5_ctc/granite5_ctc_batch.h"
#include "models/granite_speech5_ctc/granite5_ctc_model.h"
#include "models/granite_speech5_ctc/granite5_ctc_run.h"

namespace zelcor::granite5_ctc {
namespace {

const arch_ops kOps = {
    kArchName,
    &load_granite5_ctc,
    &init_granite5_ctc_session,
    &run,
    &run_batch,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

const arch_ops& granite5_ctc_ops() { return kOps; }

}  // namespace zelcor::granite5_ctc
