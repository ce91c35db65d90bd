// The architecture is registered for the whole test run: it is not among the built-in ones until
// it can run an utterance.
#include "core/model/arch_registry.h"
#include "models/moss/moss_arch.h"

namespace {

const zelcor::ArchRegistration kMoss(&zelcor::moss::moss_ops());

}  // namespace
