#include "models/whisper/whisper_arch.h"

#include "models/whisper/whisper_model.h"

namespace zelcor::whisper {
namespace {

const arch_ops kOps = {
    kArchName, &load_whisper, &init_whisper_session, nullptr, nullptr, nullptr,
    nullptr,   nullptr,       nullptr,               nullptr, nullptr, nullptr,
};

}  // namespace

const arch_ops& whisper_ops() { return kOps; }

}  // namespace zelcor::whisper
