// The architecture is registered for the whole test run: it is not among the built-in ones until
// it can run an utterance.
#include "core/model/arch_registry.h"
#include "models/canary_qwen/canary_qwen_arch.h"

namespace {

const zelcor::ArchRegistration kCanaryQwen(&zelcor::canary_qwen::canary_qwen_ops());

}  // namespace
